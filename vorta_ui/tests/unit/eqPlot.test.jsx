import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { EqPlot, PlotLegend } from "../../src/plot/EqPlot.jsx";
import { dbToY, fillPath, freqToX, plotSize, spectrumPaths } from "../../src/plot/geometry.js";
import { installFakeBridge } from "./fakeBridge.js";

const panel = plotSize("panel");
const axis = [20, 200, 2000, 20000];
const flat = [0, 0, 0, 0];
const band = (index, type, extra = {}) => ({ index, type, freqHz: 1000, gainDb: 0, q: 1, slopeDbOct: 12, owner: "ai", ...extra });
const offBands = Array.from({ length: 8 }, (_, i) => band(i, "off"));
const bell = band(2, "bell", { gainDb: 4 });
const proposedMove = { index: 0, trackId: "t1", type: "eq.bell", enabled: true, settings: { freq_hz: 500, gain_db: -3 } };

let bridge;
beforeEach(() => {
  bridge = installFakeBridge({});
});

const renderPlot = (props) =>
  render(<EqPlot size="panel" trackId="t1" trackName="Kick" axis={axis} currentCurve={flat} bands={offBands} {...props} />);

const svg = () => screen.getByRole("img");

describe("EQ plot", () => {
  it.each([
    ["auditioned", "Hearing B", { proposedCurve: [3, 3, 3, 3], moves: [proposedMove], auditioning: true, bands: [bell] }],
    ["proposed, not auditioned", "Hearing A", { proposedCurve: [3, 3, 3, 3], moves: [proposedMove], bands: [bell] }],
    ["active bands", "Current", { bands: [bell] }],
    ["all bands off", "Flat", {}],
  ])("tags a plot with %s as %j", (_, tag, props) => {
    const { container } = renderPlot(props);
    expect(container.querySelector(".eq-tag")).toHaveTextContent(tag);
  });

  it.each([
    ["no bands", {}, "EQ of Kick over its measured spectrum. No active bands."],
    ["one band", { bands: [bell] }, "EQ of Kick over its measured spectrum. 1 active band."],
    [
      "two bands and a proposal",
      { bands: [bell, band(3, "highpass")], proposedCurve: flat },
      "EQ of Kick over its measured spectrum. 2 active bands. A proposed change is drawn dashed; you are hearing A, the current settings.",
    ],
    [
      "an auditioned proposal",
      { proposedCurve: flat, auditioning: true },
      "EQ of Kick over its measured spectrum. No active bands. A proposed change is drawn dashed; you are hearing B, the proposal.",
    ],
  ])("is titled for assistive technology with %s", (_, props, title) => {
    renderPlot(props);
    expect(svg()).toHaveAccessibleName(title);
  });

  it("fills under the proposed curve and dims the current one while auditioned", () => {
    const proposed = [6, 6, -6, -6];
    const { container } = renderPlot({ proposedCurve: proposed, moves: [proposedMove], auditioning: true, bands: [bell] });
    const fill = container.querySelector(".eq-fill");
    expect(fill.getAttribute("d")).toBe(fillPath(panel, axis, proposed));
    expect(fill).toHaveClass("is-dimmed");
    expect(container.querySelector(".eq-current")).toHaveClass("is-dimmed");
    expect(container.querySelector(".eq-nodes")).toHaveClass("is-dimmed");
    expect(container.querySelector(".eq-proposed")).not.toHaveClass("is-dimmed");
    const node = container.querySelector(".eq-node-proposed circle");
    expect(Number(node.getAttribute("cx"))).toBeCloseTo(freqToX(panel, 500), 6);
    expect(Number(node.getAttribute("cy"))).toBeCloseTo(dbToY(panel, -3), 6);
  });

  it("puts a high-pass node on the current curve at its frequency, and holds nodes inside the area", () => {
    const current = [-24, 0, 0, 0];
    const { container } = renderPlot({
      currentCurve: current,
      bands: [band(0, "highpass", { freqHz: Math.sqrt(20 * 200), gainDb: 6 }), band(1, "bell", { freqHz: 10, gainDb: 30, owner: "user" })],
    });
    const [pass, low] = container.querySelectorAll(".eq-node");
    expect(Number(pass.querySelector("circle").getAttribute("cy"))).toBeCloseTo(dbToY(panel, -12), 6);
    expect(low).toHaveClass("is-yours");
    expect(Number(low.querySelector("circle").getAttribute("cx"))).toBe(panel.left);
    expect(Number(low.querySelector("circle").getAttribute("cy"))).toBe(panel.top + 10);
    expect(low).toHaveTextContent("2");
  });

  it("keeps the grid and nodes but draws no curves without an axis", () => {
    const { container } = renderPlot({ axis: null, bands: [bell], proposedCurve: flat });
    expect(container.querySelector(".eq-current, .eq-fill, .eq-proposed")).toBeNull();
    expect(container.querySelectorAll(".eq-grid line").length).toBeGreaterThan(0);
    expect(container.querySelectorAll(".eq-node")).toHaveLength(1);
    expect(container.querySelector(".eq-tag")).toHaveTextContent("Current");
  });

  it("draws the track's spectrum from its first finite level, and starts again for another track", () => {
    const { container, rerender } = renderPlot({});
    const line = () => container.querySelector(".eq-spec-line");
    bridge.push("mxo_spectrum", { trackId: "t1", levelsDb: [null, null, null, null] });
    expect(line()).toBeNull();
    bridge.push("mxo_spectrum", { trackId: "t2", levelsDb: [-6, -6, -6, -6] });
    expect(line()).toBeNull();
    bridge.push("mxo_spectrum", { trackId: "t1", levelsDb: [-10, -40, -70, -10] });
    expect(line().getAttribute("d")).toBe(spectrumPaths(panel, axis, { levels: [-10, -40, -70, -10], reference: -10 }).line);
    rerender(<EqPlot size="panel" trackId="t2" trackName="Bass" axis={axis} currentCurve={flat} bands={offBands} />);
    expect(line()).toBeNull();
  });
});

describe("plot legend", () => {
  it.each([
    [false, ["Measured", "Current"]],
    [true, ["Measured", "Current", "Suggested"]],
  ])("with suggested %s lists %j", (suggested, entries) => {
    render(<PlotLegend suggested={suggested} />);
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual(entries);
  });
});
