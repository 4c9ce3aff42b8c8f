import { describe, expect, it } from "vitest";
import {
  curvePath,
  curveValueAt,
  dbToY,
  freqToX,
  gridOf,
  levelFraction,
  levelToY,
  pathOf,
  plotSize,
  spectrumPaths,
  spectrumReducer,
} from "../../src/plot/geometry.js";

const panel = plotSize("panel");
const card = plotSize("card");

describe("plot geometry", () => {
  it("gives each size its inner area", () => {
    expect([panel.w, panel.h, card.w, card.h, plotSize("default").w, plotSize("default").h]).toEqual([326, 190, 602, 132, 518, 218]);
  });

  it.each([
    ["10 Hz at the left edge", () => freqToX(panel, 10), 30],
    ["20 Hz at the left edge", () => freqToX(panel, 20), 30],
    ["a missing frequency at the left edge", () => freqToX(panel, NaN), 30],
    ["20 kHz at the right edge", () => freqToX(panel, 20000), 356],
    ["40 kHz held at the right edge", () => freqToX(card, 40000), 632],
    ["632.5 Hz in the middle", () => freqToX(panel, Math.sqrt(20 * 20000)), 193],
    ["+30 dB at the top of the range", () => dbToY(panel, 30), 10],
    ["−18 dB at the bottom", () => dbToY(panel, -18), 200],
    ["NaN as 0 dB", () => dbToY(panel, NaN), 105],
    ["+6 dB on a ±12 card", () => dbToY(card, 6), 41],
  ])("%s", (_, compute, expected) => {
    expect(compute()).toBeCloseTo(expected, 6);
  });

  it.each([
    [[[1.04, -0.04], [2.25, 3]], "M1,0L2.3,3"],
    [[[0, 0], [10.96, -5.55], [20, 7]], "M0,0L11,-5.5L20,7"],
    [[[3, 4]], ""],
    [[], ""],
  ])("writes the path of %j as %j", (points, expected) => {
    expect(pathOf(points)).toBe(expected);
  });

  it("draws a curve over as many points as both the axis and the values have", () => {
    expect(curvePath(panel, [20, 20000, 2000], [18, -18])).toBe("M30,10L356,200");
    expect(curvePath(panel, [20, 20000], [0])).toBe("");
    expect(curvePath(panel, null, [0, 0])).toBe("");
  });

  const axis = [100, 1000, 10000];
  const values = [0, 10, 20];
  it.each([
    ["below the axis: the first value", 50, 0],
    ["at the first point", 100, 0],
    ["half way in log frequency", Math.sqrt(100 * 1000), 5],
    ["at an inner point", 1000, 10],
    ["between points, by log frequency", 5000, 10 + (10 * Math.log(5)) / Math.log(10)],
    ["above the axis: the last value", 20000, 20],
  ])("reads a curve %s", (_, hz, expected) => {
    expect(curveValueAt(axis, values, hz)).toBeCloseTo(expected, 6);
  });

  it("reads 0 dB from a curve without an axis", () => {
    expect(curveValueAt(null, values, 1000)).toBe(0);
  });

  it("lays out the grid lines and labels", () => {
    const grid = gridOf(panel);
    expect(grid.vertical.map((line) => line.hz).slice(0, 8)).toEqual([30, 40, 50, 60, 70, 80, 90, 100]);
    expect(grid.vertical).toHaveLength(27);
    expect(grid.vertical.filter((line) => line.major).map((line) => line.hz)).toEqual([
      50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000,
    ]);
    expect(grid.horizontal.map((line) => line.db)).toEqual([-18, -15, -12, -9, -6, -3, 0, 3, 6, 9, 12, 15, 18]);
    expect(grid.dbLabels.map((label) => label.text)).toEqual(["\u221218", "\u221212", "\u22126", "0", "+6", "+12", "+18"]);
    expect(grid.dbLabels[3]).toMatchObject({ x: 24, y: 108.5 });
    expect(grid.hzLabels.map((label) => `${label.text}/${label.anchor}`)).toEqual([
      "50/middle",
      "100/middle",
      "200/middle",
      "500/middle",
      "1k/middle",
      "2k/middle",
      "5k/middle",
      "10k/middle",
      "20k/end",
    ]);
    expect(grid.hzLabels[0].y).toBe(215);
  });
});

describe("spectrum reference", () => {
  const event = (...levelsDb) => ({ trackId: "t", levelsDb });
  const run = (events) => {
    const references = [];
    let value;
    for (const e of events) {
      value = spectrumReducer(value, e);
      references.push(value.reference);
    }
    return references;
  };

  it("falls 0.25 dB per event after a 20 dB drop and jumps up at once", () => {
    const refs = run([event(-10, -20), event(-30, -40), event(-30), event(-30), event(-4, -50), event(null, null)]);
    expect(refs).toEqual([-10, -10.25, -10.5, -10.75, -4, -4]);
  });

  it("has nothing to draw before the first finite level", () => {
    const first = spectrumReducer(undefined, event(null, null));
    expect(first.reference).toBeNull();
    expect(spectrumPaths(panel, [20, 20000], first)).toBeNull();
    expect(spectrumReducer(first, event(null, -12)).reference).toBe(-12);
  });

  it.each([
    [-10, -10, 1],
    [-10, -40, 0.5],
    [-10, -90, 0],
    [-10, 5, 1],
    [-10, null, 0],
  ])("with the reference at %d, a level of %s fills %d of the height", (reference, level, fraction) => {
    expect(levelFraction(reference, level)).toBeCloseTo(fraction, 6);
  });

  it("draws levels from 18 % below the top down to the bottom, the area closed along the bottom", () => {
    expect(levelToY(panel, 1)).toBeCloseTo(10 + 0.18 * 190, 6);
    expect(levelToY(panel, 0)).toBeCloseTo(200, 6);
    const paths = spectrumPaths(panel, [20, 20000], { levels: [-10, -70], reference: -10 });
    expect(paths).toEqual({ line: "M30,44.2L356,200", area: "M30,44.2L356,200L356,200L30,200Z" });
  });
});
