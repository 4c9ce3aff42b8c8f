import { describe, expect, it } from "vitest";
import { moveBadge, moveLine, moveSentence, processorParts } from "../../src/proposal/moveText.js";

const M = "\u2212";
const move = (type, settings = {}, extra = {}) => ({
  index: 2,
  trackId: "t1",
  type,
  settings,
  character: null,
  module: null,
  plugin: null,
  enabled: true,
  ...extra,
});

describe("move texts", () => {
  it.each([
    ["high-pass", move("eq.highpass", { freq_hz: 80, slope_db_oct: 24 }), "HIGH-PASS", "80 Hz · 24 dB/oct", "High-pass 80 Hz 24 dB/oct"],
    ["low-pass", move("eq.lowpass", { freq_hz: 16000, slope_db_oct: 12 }), "LOW-PASS", "16 kHz · 12 dB/oct", "Low-pass 16 kHz 12 dB/oct"],
    ["bell", move("eq.bell", { freq_hz: 2500, gain_db: -3, q: 1.41 }), "BELL", `2.5 kHz · ${M}3.0 dB · Q1.4`, `Bell 2.5 kHz ${M}3.0 dB Q1.4`],
    ["low shelf", move("eq.low_shelf", { freq_hz: 120, gain_db: 1.5, q: 0.7 }), "LOW SHELF", "120 Hz · +1.5 dB", "Low shelf 120 Hz +1.5 dB"],
    ["high shelf without a frequency", move("eq.high_shelf", { gain_db: 2 }), "HIGH SHELF", "+2.0 dB", "High shelf +2.0 dB"],
    ["dynamic bell", move("eq.dynamic_bell", { freq_hz: 300, gain_db: -2.5, q: 2, threshold_db: -30 }), "DYN BELL", `300 Hz · ${M}2.5 dB · Q2.0 · above ${M}30 dBFS`, `Dynamic bell 300 Hz ${M}2.5 dB Q2.0 above ${M}30 dBFS`],
    ["trim", move("gain.trim", { gain_db: -1 }), "TRIM", `${M}1.0 dB`, `Trim ${M}1.0 dB`],
    ["input trim", move("gain.input", { gain_db: 2 }), "INPUT TRIM", "+2.0 dB", "Input trim +2.0 dB"],
    ["compressor", move("dyn.compressor", { ratio: 4, threshold_db: -18, attack_ms: 10, release_ms: 120.4, makeup_db: 0.04 }), "COMPRESSOR", `4:1 at ${M}18 dBFS · 10/120 ms`, `Compressor 4:1 at ${M}18 dBFS, 10/120 ms`],
    ["transient shaper", move("dyn.transient", { attack_pct: 20, sustain_pct: -10 }), "TRANSIENT", `attack +20% · sustain ${M}10%`, `Transient shaper attack +20%, sustain ${M}10%`],
    ["saturation", move("color.saturation", { drive_db: 6, tone_pct: -5, mix_pct: 40 }, { character: "tape" }), "SATURATION", `tape · drive 6.0 dB · tone ${M}5 · 40% mix`, `Saturation tape, drive 6.0 dB, tone ${M}5, 40% mix`],
    ["stereo width", move("stereo.width", { width_pct: 120, mono_below_hz: 150 }), "WIDTH", "120% · mono below 150 Hz", "Stereo width 120%, mono below 150 Hz"],
    ["reverb", move("space.reverb", { decay_s: 1.8, predelay_ms: 20, size_pct: 60, damping_pct: 40, low_cut_hz: 200, high_cut_hz: 8000, mix_pct: 100 }), "REVERB", "1.8 s · pre 20 ms · size 60 · damping 40 · 200 Hz–8 kHz · 100% wet", "Reverb 1.8 s, pre 20 ms, size 60, damping 40, 200 Hz–8 kHz, 100% wet"],
    ["processor off with its processor", move("module.off", {}, { module: "reverb" }), "REVERB", "off", "Reverb off"],
    ["processor off without a processor", move("module.off"), "OFF", "off", "Processor off"],
    ["plug-in set with a preset", move("plugin.set", {}, { plugin: { id: "h1", name: "Pro-Q", preset: "Warm", changes: [{ name: "Gain", from: "0 dB", to: "2 dB" }] } }), "PRO-Q", "Preset Warm · Gain 0 dB → 2 dB", "Pro-Q: Preset Warm, Gain 0 dB → 2 dB"],
    ["plug-in preset", move("plugin.preset", {}, { plugin: { id: "h1", name: "Verb", preset: "Hall", changes: [] } }), "VERB", "Preset Hall", "Verb: Preset Hall"],
    ["a processor without settings", move("dyn.transient"), "TRANSIENT", "", "Transient shaper"],
  ])("%s", (_, m, tag, text, sentence) => {
    expect(moveLine(m)).toEqual({ tag, text });
    expect(moveSentence(m)).toBe(sentence);
  });

  it.each([
    ["eq.bell", { number: true, text: "3" }],
    ["gain.input", { number: false, text: "IN" }],
    ["plugin.preset", { number: false, text: "YOURS" }],
  ])("badge of %s", (type, badge) => {
    expect(moveBadge(move(type))).toEqual(badge);
  });
});

describe("processorParts", () => {
  it.each([
    ["ratio alone", "compressor", { ratio: 2.5 }, ["2.5:1"]],
    ["threshold alone, attack alone, knee, makeup", "compressor", { threshold_db: -20, attack_ms: 3.25, knee_db: 6, makeup_db: 1.5 }, [`at ${M}20 dBFS`, "attack 3.3 ms", "knee 6 dB", "+1.5 dB makeup"]],
    ["release alone and a mix of 100", "compressor", { release_ms: 80, mix_pct: 100 }, ["release 80 ms"]],
    ["mix that rounds to 100", "saturation", { mix_pct: 99.6 }, []],
    ["no mono below at 0 Hz", "width", { width_pct: 90, mono_below_hz: 0 }, ["90%"]],
    ["one cut alone is not shown", "reverb", { low_cut_hz: 200, mix_pct: 25 }, ["25% wet"]],
    ["values that are not finite count as missing", "transient", { attack_pct: NaN, sustain_pct: null }, []],
    ["unknown processor", "phaser", { mix_pct: 20 }, []],
  ])("%s", (_, processor, settings, parts) => {
    expect(processorParts(processor, settings, null)).toEqual(parts);
  });
});
