import { describe, expect, it } from "vitest";
import {
  formatCount,
  formatFraction,
  formatFrequency,
  formatLevel,
  formatNumber,
  formatQ,
  formatRole,
  formatSignedDb,
  formatSignedInt,
  formatTimeOfDay,
  trackName,
} from "../../src/format/format.js";

describe("number formats", () => {
  it.each([
    ["frequency below 1 kHz", formatFrequency, [440.4], "440 Hz"],
    ["frequency rounding up to 1000 Hz", formatFrequency, [999.6], "1000 Hz"],
    ["frequency of whole kHz", formatFrequency, [1000], "1 kHz"],
    ["frequency in kHz with a decimal", formatFrequency, [2500], "2.5 kHz"],
    ["frequency rounding to whole kHz", formatFrequency, [9960], "10 kHz"],
    ["frequency not finite", formatFrequency, [NaN], "—"],
    ["signed dB zero", formatSignedDb, [0], "0.0"],
    ["signed dB rounding to zero", formatSignedDb, [-0.04], "0.0"],
    ["signed dB negative", formatSignedDb, [-3.04], "−3.0"],
    ["signed dB positive", formatSignedDb, [1.55], "+1.6"],
    ["signed dB not a number", formatSignedDb, [undefined], "—"],
    ["Q always with one decimal", formatQ, [0.7], "Q0.7"],
    ["number without trailing zeros", formatNumber, [2.5], "2.5"],
    ["number of a whole value", formatNumber, [12.01], "12"],
    ["number with more digits", formatNumber, [3.14159, 3], "3.142"],
    ["number negative", formatNumber, [-2.25, 1], "−2.3"],
    ["number rounding to zero", formatNumber, [-0.02], "0"],
    ["signed whole number positive", formatSignedInt, [2.6], "+3"],
    ["signed whole number negative", formatSignedInt, [-4], "−4"],
    ["signed whole number zero", formatSignedInt, [0.3], "0"],
    ["level", formatLevel, [-18.25], "−18.3 dBFS"],
    ["level missing", formatLevel, [null], "—"],
    ["count with separators", formatCount, [1250], "1,250"],
    ["count rounded", formatCount, [999.7], "1,000"],
    ["fraction", formatFraction, [0.724], "72%"],
    ["fraction clamped above", formatFraction, [1.7], "100%"],
    ["fraction clamped below", formatFraction, [-0.2], "0%"],
  ])("%s", (_, format, args, expected) => {
    expect(format(...args)).toBe(expected);
  });
});

describe("time of day", () => {
  const now = new Date(2026, 2, 1, 15, 30).getTime();

  it.each([
    ["earlier today", new Date(2026, 2, 1, 9, 5).getTime(), "Today 09:05"],
    ["the day before, across a month", new Date(2026, 1, 28, 23, 59).getTime(), "Yesterday 23:59"],
    ["another day this year", new Date(2026, 0, 3, 12, 0).getTime(), "3 Jan"],
    ["another year", new Date(2025, 1, 3, 8, 0).getTime(), "3 Feb 2025"],
    ["zero", 0, ""],
    ["negative", -5, ""],
    ["not a number", NaN, ""],
  ])("%s", (_, ms, expected) => {
    expect(formatTimeOfDay(ms, now)).toBe(expected);
  });
});

describe("names", () => {
  it.each([
    ["low_end", "Low end"],
    ["  lead_vocal_ ", "Lead vocal"],
    ["", ""],
    [undefined, ""],
  ])("role %j", (role, expected) => {
    expect(formatRole(role)).toBe(expected);
  });

  it.each([
    [{ label: "Lead", name: "Audio 1" }, "Lead"],
    [{ label: "   ", name: "Audio 1" }, "Audio 1"],
    [{ label: null, name: "Audio 2" }, "Audio 2"],
  ])("track name of %j", (track, expected) => {
    expect(trackName(track)).toBe(expected);
  });
});
