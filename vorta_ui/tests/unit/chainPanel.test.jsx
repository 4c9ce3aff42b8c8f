import { act, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { processorParts } from "../../src/proposal/moveText.js";
import { ChainPanel } from "../../src/tracks/ChainPanel.jsx";
import { installFakeBridge } from "./fakeBridge.js";

vi.mock("../../src/proposal/moveText.js", async (importOriginal) => {
  const real = await importOriginal();
  return { ...real, processorParts: vi.fn(real.processorParts) };
});

const LABELS = ["Compressor", "Transient shaper", "Saturation", "Stereo width", "Reverb"];
const band = (index, type = "off", extra = {}) => ({
  index,
  type,
  freqHz: 1000,
  gainDb: 0,
  q: 1,
  slopeDbOct: 12,
  dynamic: false,
  thresholdDb: -20,
  owner: "ai",
  ...extra,
});
const modules = (on = {}) => ({
  compressor: { enabled: false, thresholdDb: -18, ratio: 4, attackMs: 10, releaseMs: 120, kneeDb: 6, makeupDb: 0, mixPct: 100, owner: "ai" },
  transient: { enabled: false, attackPct: 0, sustainPct: 0, owner: "ai" },
  saturation: { enabled: false, character: "tape", driveDb: 3, tonePct: 0, mixPct: 100, owner: "ai" },
  width: { enabled: false, widthPct: 100, monoBelowHz: 0, owner: "ai" },
  reverb: { enabled: false, decayS: 1.2, predelayMs: 10, sizePct: 50, dampingPct: 50, lowCutHz: 200, highCutHz: 8000, mixPct: 20, owner: "ai" },
  ...on,
});
const track = (extra = {}) => ({
  id: "t1",
  name: "Audio 3",
  label: null,
  role: "kick",
  connected: true,
  hasAudio: true,
  bypassed: false,
  inputTrimDb: 0,
  trimDb: 0,
  bands: Array.from({ length: 8 }, (_, i) => band(i)),
  modules: modules(),
  plugins: [],
  curveDb: [0, 0, 0],
  ...extra,
});
const stateWith = (tracks, extra = {}) => ({ tracks, selectedTrackId: tracks[0]?.id ?? null, conversation: [], ...extra });

let bridge;
beforeEach(() => {
  bridge = installFakeBridge({});
});
afterEach(() => {
  vi.useRealTimers();
});

const show = (t, extra) => render(<ChainPanel state={stateWith([t], extra)} curveAxis={[20, 2000, 20000]} />);

describe("chain panel", () => {
  it("shows the no-tracks note without tracks", () => {
    render(<ChainPanel state={stateWith([])} curveAxis={null} />);
    expect(screen.getByText("No tracks yet")).toBeInTheDocument();
    expect(screen.getByText(/^Put a Brevant Fenlo on each track/)).toBeInTheDocument();
  });

  it("shows a flat track with every processor off", () => {
    const { container } = show(track());
    expect(screen.getByText("Flat: all 8 bands free")).toBeInTheDocument();
    expect(container.querySelector(".eq-tag")).toHaveTextContent("Flat");
    expect(screen.getByText("All off: Compressor, Transient shaper, Saturation, Stereo width, Reverb")).toBeInTheDocument();
    expect(screen.queryByRole("list", { name: /^Processors of/ })).toBeNull();
    expect(screen.queryByRole("list", { name: "Your plugins" })).toBeNull();
  });

  it("shows the selected track's head, warnings and trims", () => {
    const other = track({ id: "t0", name: "Other" });
    const mine = track({ id: "t1", label: "Lead vox", name: "Audio 3", role: null, connected: false, bypassed: true, inputTrimDb: 3, trimDb: -1.5 });
    render(<ChainPanel state={stateWith([other, mine], { selectedTrackId: "t1" })} curveAxis={null} />);
    expect(screen.getByRole("heading", { name: "Lead vox" })).toBeInTheDocument();
    expect(screen.getByText("Instrument not detected · host name Audio 3")).toBeInTheDocument();
    expect(screen.getByText("Fenlo disconnected: changes can't reach this track")).toBeInTheDocument();
    expect(screen.getByText("Fenlo bypassed")).toBeInTheDocument();
    expect(screen.getByText("Input trim +3.0 dB · Output trim \u22121.5 dB")).toBeInTheDocument();
  });

  it("lists the active bands with their spoken labels and the free bands", () => {
    const bands = [
      band(0, "highpass", { freqHz: 80, slopeDbOct: 24 }),
      band(1),
      band(2, "bell", { freqHz: 2500, gainDb: -3, q: 1.41, dynamic: true, thresholdDb: -24, owner: "user" }),
      band(3, "high_shelf", { freqHz: 10000, gainDb: 2 }),
      ...Array.from({ length: 4 }, (_, i) => band(i + 4)),
    ];
    show(track({ bands, name: "Kick" }));
    const rows = within(screen.getByRole("list", { name: "EQ bands of Kick" })).getAllByRole("listitem");
    expect(rows.map((row) => row.querySelector(".visually-hidden").textContent)).toEqual([
      "Band 1: High-pass, 80 Hz, 24 dB/oct, set by Brevant",
      "Band 3: Dynamic bell, 2.5 kHz, \u22123.0 dB, Q1.4, above \u221224 dBFS, set by you",
      "Band 4: High shelf, 10 kHz, +2.0 dB, set by Brevant",
    ]);
    expect(rows[1]).toHaveTextContent("3Dynamic bell2.5 kHz · \u22123.0 dB · Q1.4 · above \u221224 dBFSYou");
    expect(screen.getByText("5 of 8 bands free")).toBeInTheDocument();
  });

  it("lists the enabled processors in signal order with the track's settings under the move's names", () => {
    const m = modules();
    const on = {
      reverb: { ...m.reverb, enabled: true },
      compressor: { ...m.compressor, enabled: true, owner: "user" },
      saturation: { ...m.saturation, enabled: true },
      width: { ...m.width, owner: "user" },
    };
    show(track({ name: "Kick", modules: modules(on) }));
    const rows = within(screen.getByRole("list", { name: "Processors of Kick" })).getAllByRole("listitem");
    const spoken = rows.map((row) => row.querySelector(".visually-hidden").textContent);
    expect(spoken.map((text) => text.split(":")[0])).toEqual(["Compressor", "Saturation", "Reverb"]);
    expect(spoken[0]).toMatch(/^Compressor: on, .*, set by you$/);
    expect(spoken[2]).toMatch(/^Reverb: on, .*, set by Brevant$/);
    expect(processorParts).toHaveBeenCalledWith(
      "compressor",
      { threshold_db: -18, ratio: 4, attack_ms: 10, release_ms: 120, knee_db: 6, makeup_db: 0, mix_pct: 100 },
      undefined,
    );
    expect(processorParts).toHaveBeenCalledWith("saturation", { drive_db: 3, tone_pct: 0, mix_pct: 100 }, "tape");
    expect(processorParts).toHaveBeenCalledWith(
      "reverb",
      { decay_s: 1.2, predelay_ms: 10, size_pct: 50, damping_pct: 50, low_cut_hz: 200, high_cut_hz: 8000, mix_pct: 20 },
      undefined,
    );
    const off = screen.getByText(`Off: ${LABELS[1]}, ${LABELS[3]}`);
    expect(off.parentElement).toHaveTextContent("Transient shaper: off; Stereo width: off, set by you");
  });

  it.each([
    [{ status: "loading", maker: "Acme" }, "Acme · Loading"],
    [{ status: "missing", message: "Not installed on this machine" }, "Not installed on this machine"],
    [{ status: "failed", message: null, maker: "Acme" }, "Acme · Not available"],
    [{ status: "ready", bypassed: true, latencySamples: 64 }, "Bypassed"],
    [{ status: "ready", latencySamples: 64 }, "Adds 64 samples of delay"],
    [{ status: "ready", maker: "Acme" }, "Acme · VST3"],
  ])("shows a plug-in %j as %j", (fields, status) => {
    const plugin = { id: "p1", name: "Glue", maker: null, format: "VST3", bypassed: false, status: "ready", message: null, latencySamples: 0, ...fields };
    show(track({ plugins: [plugin] }));
    const [row] = within(screen.getByRole("list", { name: "Your plugins" })).getAllByRole("listitem");
    expect(row.querySelector(".chain-row-detail")).toHaveTextContent(status);
    expect(row).toHaveTextContent(/^Glue/);
  });

  it("draws the latest open proposal's curve and legend for this track", () => {
    const proposal = {
      id: "p1",
      status: "proposed",
      auditioning: true,
      proposedCurves: { t1: [3, 3, 3] },
      moves: [
        { index: 0, trackId: "t1", type: "eq.bell", enabled: true, settings: { freq_hz: 300, gain_db: 3 } },
        { index: 1, trackId: "t1", type: "eq.bell", enabled: false, settings: { freq_hz: 600, gain_db: 3 } },
        { index: 2, trackId: "t2", type: "eq.bell", enabled: true, settings: { freq_hz: 900, gain_db: 3 } },
      ],
    };
    const older = { ...proposal, id: "p0", auditioning: false, proposedCurves: { t1: [1, 1, 1] } };
    const conversation = [
      { kind: "proposal", proposal: older },
      { kind: "proposal", proposal },
      { kind: "proposal", proposal: { ...proposal, id: "p2", status: "applied" } },
    ];
    const { container } = show(track(), { conversation });
    expect(container.querySelector(".eq-tag")).toHaveTextContent("Hearing B");
    expect(container.querySelectorAll(".eq-node-proposed")).toHaveLength(1);
    expect(screen.getByText("Suggested")).toBeInTheDocument();
  });

  it("marks the track live while its spectrum arrives, until 750 ms after the last event", () => {
    vi.useFakeTimers();
    show(track());
    const mark = () => screen.getByText(/^(Live|No signal)/);
    expect(mark()).toHaveTextContent("No signal: no audio from this track right now");
    bridge.push("mxo_spectrum", { trackId: "t1", levelsDb: [-20, -20, -20] });
    expect(mark()).toHaveTextContent("Live: spectrum is updating");
    act(() => vi.advanceTimersByTime(749));
    expect(mark()).toHaveTextContent(/^Live/);
    act(() => vi.advanceTimersByTime(1));
    expect(mark()).toHaveTextContent(/^No signal/);
  });
});
