import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "./fakeBridge.js";
import { ProposalCard } from "../../src/proposal/ProposalCard.jsx";

const plotProps = [];
vi.mock("../../src/plot/EqPlot.jsx", () => ({
  EqPlot: (props) => {
    plotProps.push(props);
    return <div data-testid="plot">{props.trackId}</div>;
  },
  PlotLegend: ({ suggested }) => <div data-testid="legend">{suggested ? "Suggested" : ""}</div>,
}));

const M = "\u2212";
const bell = (index, trackId, gain, extra = {}) => ({
  index,
  trackId,
  type: "eq.bell",
  settings: { freq_hz: 1000, gain_db: gain, q: 1 },
  character: null,
  module: null,
  plugin: null,
  enabled: true,
  why: `Why ${index}`,
  source: "library: mud",
  ...extra,
});

const proposalOf = (over = {}) => ({
  id: "p1",
  status: "proposed",
  intent: "Clear the mud",
  explain: "Less boom around 300 Hz.",
  confidence: 0.8,
  targets: [{ trackId: "t1", name: "Bass" }],
  moves: [bell(0, "t1", -3), bell(1, "t1", 2)],
  amountPercent: 100,
  auditioning: false,
  appliedFromPreview: false,
  proposedCurves: { t1: [0, -1, -2] },
  changeId: null,
  previewWarning: null,
  credits: null,
  ...over,
});

const graph = {
  tracks: [
    { id: "t1", label: "", name: "Bass", curveDb: [0, 0, 0], bands: [] },
    { id: "t2", label: "Keys", name: "Inst 2", curveDb: [1, 1, 1], bands: [] },
  ],
  selectedTrackId: "t1",
  curveAxis: [20, 1000, 20000],
};

const renderCard = (over = {}, props = {}) =>
  render(<ProposalCard proposal={proposalOf(over)} historyEntry={null} readOnly={false} graph={graph} {...props} />);

const never = () => new Promise(() => {});
// jsdom treats every element as a block, so hidden suffixes come out with a space before them.
const spoken = (text) => (name) => name.replace(/ ,/g, ",") === text;
const names = (bridge) => bridge.calls.map((c) => c.name);

describe("ProposalCard header", () => {
  it.each([
    [0.59, "59% sure · low", "Below 60% Brevant asks first", ". Brevant asks first below 60%."],
    [0.6, "60% sure", null, null],
  ])("confidence %s", (confidence, text, tooltip, hidden) => {
    const { container } = renderCard({ confidence });
    const mark = container.querySelector(".card-confidence");
    expect(mark.textContent).toBe(text + (hidden ?? ""));
    expect(mark.getAttribute("title")).toBe(tooltip);
  });

  it.each([
    [1, "· 1 credit"],
    [1250, "· 1,250 credits"],
    [null, null],
  ])("credits %s", (credits, text) => {
    const { container } = renderCard({ credits });
    expect(container.querySelector(".card-credits")?.textContent ?? null).toBe(text);
  });

  it("lists the targets, hides the joining word and names the status before the intent", () => {
    installFakeBridge();
    renderCard({ targets: [{ trackId: "t1", name: "Bass" }, { trackId: "t2", name: "Keys" }] });
    const list = screen.getByRole("list", { name: "Target tracks" });
    expect(within(list).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Bass", "+ Keys"]);
    expect(screen.getByText("for")).toHaveAttribute("aria-hidden", "true");
    expect(screen.getByRole("heading", { level: 3 })).toHaveTextContent("Suggested change: Clear the mud");
  });
});

describe("ProposalCard moves", () => {
  it("reads each move and toggles it with the opposite state", async () => {
    const bridge = installFakeBridge({ mxo_setMoveEnabled: () => true });
    renderCard({ moves: [bell(0, "t1", -3), bell(1, "t1", 2, { enabled: false, source: "user: asked" })] });
    expect(screen.getByText("1 of 2 on")).toBeInTheDocument();
    expect(screen.getByText(`Move 1: Bell 1 kHz ${M}3.0 dB Q1.0. Included.`)).toBeInTheDocument();
    expect(screen.getByText("Move 2: Bell 1 kHz +2.0 dB Q1.0. Excluded.")).toBeInTheDocument();
    expect(screen.getByText("library: mud")).toBeInTheDocument();
    expect(screen.queryByText("user: asked")).toBeNull();
    const second = screen.getByRole("switch", { name: "Include move 2, Bell 1 kHz +2.0 dB Q1.0" });
    expect(second).toHaveAttribute("aria-checked", "false");
    await userEvent.click(second);
    expect(bridge.calls).toEqual([{ name: "mxo_setMoveEnabled", args: ["p1", 1, true] }]);
  });

  it("with two targets names each move's track, marks off moves and shows the graph tabs", async () => {
    const bridge = installFakeBridge({ mxo_selectTrack: () => true });
    plotProps.length = 0;
    renderCard({
      targets: [{ trackId: "t1", name: "Bass" }, { trackId: "t2", name: "Keys" }],
      moves: [bell(0, "t1", -3), bell(1, "t2", 2), bell(2, "t1", 1, { enabled: false })],
      proposedCurves: { t1: [0, -1, -2], t2: [1, 2, 3] },
    });
    const lines = Array.from(document.querySelectorAll(".move-line")).map((el) => el.textContent);
    expect(lines).toEqual([`BELL1 kHz · ${M}3.0 dB · Q1.0Bass`, "BELL1 kHz · +2.0 dB · Q1.0Keys", "BELL1 kHz · +1.0 dB · Q1.0Bassoff"]);
    expect(screen.getByText(`Move 1: Bell 1 kHz ${M}3.0 dB Q1.0 on Bass. Included.`)).toBeInTheDocument();

    const tabs = screen.getByRole("group", { name: "Show the EQ of" });
    expect(within(tabs).getByRole("button", { name: "Bass" })).toHaveAttribute("aria-pressed", "true");
    const last = plotProps[plotProps.length - 1];
    expect(last).toMatchObject({ size: "card", trackId: "t1", trackName: "Bass", axis: graph.curveAxis, proposedCurve: [0, -1, -2], currentCurve: [0, 0, 0] });
    expect(last.moves.map((m) => m.index)).toEqual([0]);
    expect(screen.getByTestId("legend")).toHaveTextContent("Suggested");

    await userEvent.click(within(tabs).getByRole("button", { name: "Bass" }));
    await userEvent.click(within(tabs).getByRole("button", { name: "Keys" }));
    expect(bridge.calls).toEqual([{ name: "mxo_selectTrack", args: ["t2"] }]);
  });

  it("with one target shows no track names and no tabs", () => {
    installFakeBridge();
    renderCard();
    expect(document.querySelector(".move-track")).toBeNull();
    expect(screen.queryByRole("group", { name: "Show the EQ of" })).toBeNull();
    expect(screen.getByTestId("plot")).toHaveTextContent("t1");
  });

  it.each([
    ["a shown track missing from the state", { targets: [{ trackId: "gone", name: "Old" }], proposedCurves: { gone: [0] } }, {}],
    ["no proposed curve", { proposedCurves: {} }, {}],
    ["a settled card", { status: "cancelled" }, {}],
    ["a read-only chat", {}, { readOnly: true }],
  ])("draws no graph for %s", (_, over, props) => {
    installFakeBridge();
    renderCard(over, props);
    expect(screen.queryByTestId("plot")).toBeNull();
  });
});

describe("ProposalCard notes and action bar", () => {
  it.each([
    ["gains of enabled EQ moves", {}, `Largest EQ move 3.0 dB · total 5.0 dB`],
    ["an amount other than 100", { amountPercent: 120 }, "Largest EQ move 3.0 dB · total 5.0 dB · amount 120%"],
    ["plug-in moves only", { moves: [{ index: 0, trackId: "t1", type: "plugin.set", settings: {}, plugin: { name: "X", changes: [], preset: null }, enabled: true }] }, null],
  ])("notes for %s", (_, over, text) => {
    installFakeBridge();
    const { container } = renderCard(over);
    expect(container.querySelector(".card-notes")?.textContent ?? null).toBe(text);
  });

  it("with every move off says so and cannot apply", () => {
    installFakeBridge();
    renderCard({ moves: [bell(0, "t1", -3, { enabled: false })] });
    expect(screen.getByText("every change is off", { exact: false })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Apply" })).toBeDisabled();
  });

  it.each([
    [false, "Apply 2 changes", "B", ["mxo_setAudition", ["p1", true]]],
    [true, "Keep B, apply 2 changes", "A", ["mxo_setAudition", ["p1", false]]],
  ])("auditioning %s", async (auditioning, primary, other, call) => {
    const bridge = installFakeBridge({ mxo_setAudition: () => true, mxo_applyProposal: () => true });
    renderCard({ auditioning });
    const listen = screen.getByRole("group", { name: "Listen" });
    const a = within(listen).getByRole("button", { name: spoken("A Now, the current sound") });
    const b = within(listen).getByRole("button", { name: spoken("B Suggested, with these changes") });
    expect(a).toHaveAttribute("aria-pressed", String(!auditioning));
    expect(b).toHaveAttribute("aria-pressed", String(auditioning));
    await userEvent.click(auditioning ? b : a); // already pressed: nothing to do
    await userEvent.click(other === "A" ? a : b);
    await userEvent.click(screen.getByRole("button", { name: spoken(primary) }));
    expect(bridge.calls).toEqual([
      { name: call[0], args: call[1] },
      { name: "mxo_applyProposal", args: ["p1"] },
    ]);
  });

  it("sends every slider movement at once and follows the state's amount", () => {
    const bridge = installFakeBridge({ mxo_setProposalAmount: never });
    const { rerender } = renderCard();
    const slider = screen.getByRole("slider", { name: "Amount" });
    fireEvent.change(slider, { target: { value: "120" } });
    fireEvent.change(slider, { target: { value: "125" } });
    expect(bridge.calls.map((c) => c.args)).toEqual([["p1", 120], ["p1", 125]]);
    expect(slider).toHaveAttribute("aria-valuetext", "125 percent");
    expect(screen.getByText("125%")).toBeInTheDocument();
    // Not pending: the other actions stay usable.
    expect(screen.getByRole("button", { name: "Discard" })).toBeEnabled();
    rerender(<ProposalCard proposal={proposalOf({ amountPercent: 150 })} historyEntry={null} readOnly={false} graph={graph} />);
    expect(slider).toHaveValue("150");
    expect(slider).toHaveAttribute("aria-valuetext", "150 percent");
  });

  it("runs one action at a time and disables the card's controls meanwhile", async () => {
    const bridge = installFakeBridge({ mxo_cancelProposal: never });
    renderCard();
    const discard = screen.getByRole("button", { name: "Discard" });
    await userEvent.click(discard);
    expect(discard).toBeDisabled();
    for (const control of [...screen.getAllByRole("switch"), ...within(screen.getByRole("group", { name: "Listen" })).getAllByRole("button")]) {
      expect(control).toBeDisabled();
    }
    fireEvent.click(discard);
    fireEvent.click(screen.getByRole("button", { name: "Apply 2 changes" }));
    expect(names(bridge)).toEqual(["mxo_cancelProposal"]);
  });

  it("logs a failed action and becomes usable again", async () => {
    const error = new Error("no bridge");
    installFakeBridge({ mxo_applyProposal: () => Promise.reject(error) });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    renderCard();
    await userEvent.click(screen.getByRole("button", { name: "Apply 2 changes" }));
    expect(log).toHaveBeenCalledWith("mxo_applyProposal failed", error);
    expect(screen.getByRole("button", { name: "Apply 2 changes" })).toBeEnabled();
    log.mockRestore();
  });

  it("shows the preview warning as an alert", () => {
    installFakeBridge();
    renderCard({ previewWarning: "The preview is late." });
    expect(screen.getByRole("alert")).toHaveTextContent("The preview is late.");
  });
});

describe("ProposalCard footers", () => {
  it.each([
    ["applied", { status: "applied", changeId: "c9" }, { time: "14:05" }, false, "Applied 14:05 · Undo"],
    ["applied from the preview", { status: "applied", changeId: "c9", appliedFromPreview: true }, null, false, "Applied · this is what B played · Undo to go back"],
    ["applied in a read-only chat", { status: "applied", changeId: "c9" }, null, true, "Applied"],
    ["undone", { status: "undone" }, null, false, "Undone · back to the previous settings"],
    ["superseded", { status: "superseded" }, null, false, "Replaced by a newer request · nothing changed"],
    ["cancelled", { status: "cancelled" }, null, false, "Discarded · nothing changed"],
    ["proposed in a read-only chat", {}, null, true, "Not applied · proposed in another project"],
  ])("%s", (_, over, historyEntry, readOnly, text) => {
    installFakeBridge();
    const { container } = renderCard(over, { historyEntry, readOnly });
    expect(container.querySelector(".card-footer").textContent).toBe(text);
    expect(container.querySelector(".card-actions")).toBeNull();
    const acting = screen.queryAllByRole("button").filter((b) => !b.disabled && b.textContent !== "Undo");
    expect(acting).toEqual([]);
    expect(screen.queryAllByRole("switch").every((s) => s.disabled)).toBe(true);
  });

  it("undoes the change and stays disabled until the call settles", async () => {
    let settle;
    const bridge = installFakeBridge({ mxo_undo: () => new Promise((resolve) => (settle = resolve)) });
    renderCard({ status: "applied", changeId: "c9" });
    const undo = screen.getByRole("button", { name: "Undo Clear the mud" });
    await userEvent.click(undo);
    expect(bridge.calls).toEqual([{ name: "mxo_undo", args: ["c9"] }]);
    expect(undo).toBeDisabled();
    await act(async () => settle(false));
    expect(undo).toBeEnabled();
  });
});
