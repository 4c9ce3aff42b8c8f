import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { HistoryPanel } from "../../src/history/HistoryPanel.jsx";
import { RequestView } from "../../src/history/RequestView.jsx";
import { SidePanel } from "../../src/shell/SidePanel.jsx";
import { deferred, installFakeBridge } from "./fakeBridge.js";

const change = (changeId, label, extra = {}) => ({
  changeId,
  time: "14:05",
  label,
  trackNames: ["Kick"],
  source: "ai",
  undone: false,
  ...extra,
});
const history = [
  change("ch1", "Warmer low end", { time: "09:12", trackNames: ["Bass", "Kick"] }),
  change("ch2", "Less harsh", { time: "09:40", source: "user", undone: true }),
  change("ch3", "Brighter vocals", { time: "10:02", trackNames: ["Vox"] }),
];

describe("history panel", () => {
  it("lists the changes newest first with their lines", () => {
    installFakeBridge({});
    render(<HistoryPanel history={history} readOnly={false} />);
    const rows = within(screen.getByRole("list", { name: "Changes" })).getAllByRole("listitem");
    expect(rows.map((row) => row.querySelector(".change-time").textContent)).toEqual(["10:02", "09:40", "09:12"]);
    expect(rows.map((row) => row.querySelector(".change-line").textContent)).toEqual([
      "Vox · Brevant",
      "Kick · You · undone",
      "Bass + Kick · Brevant",
    ]);
    expect(within(rows[0]).getByRole("button", { name: "Undo Brighter vocals on Vox" })).toBeEnabled();
    expect(within(rows[2]).getByRole("button", { name: "Undo Warmer low end on Bass + Kick" })).toBeEnabled();
  });

  it("strikes an undone change through and offers no Undo for it", () => {
    installFakeBridge({});
    render(<HistoryPanel history={history} readOnly={false} />);
    const row = screen.getByText("Less harsh").closest("li");
    expect(row).toHaveClass("is-undone");
    expect(within(row).queryByRole("button")).toBeNull();
  });

  it.each([
    ["no history", []],
    ["a history that is not a list", null],
  ])("shows the empty text for %s", (_, value) => {
    installFakeBridge({});
    render(<HistoryPanel history={value} readOnly={false} />);
    expect(screen.getByText("No changes yet. Everything Brevant applies lands here with its own Undo.")).toBeInTheDocument();
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("offers no Undo in a read-only chat", () => {
    installFakeBridge({});
    render(<HistoryPanel history={history} readOnly />);
    expect(screen.getByText("Brighter vocals")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each([
    ["true", (d) => d.resolve(true)],
    ["false", (d) => d.resolve(false)],
    ["a failure", (d) => d.reject(new Error("gone"))],
  ])("Undo calls mxo_undo and stays disabled until %s", async (_, settle) => {
    const answer = deferred();
    const bridge = installFakeBridge({ mxo_undo: () => answer.promise });
    const user = userEvent.setup();
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      render(<HistoryPanel history={history} readOnly={false} />);
      const undo = screen.getByRole("button", { name: "Undo Brighter vocals on Vox" });
      await user.click(undo);
      expect(bridge.calls).toEqual([{ name: "mxo_undo", args: ["ch3"] }]);
      expect(undo).toBeDisabled();
      expect(screen.getByRole("button", { name: "Undo Warmer low end on Bass + Kick" })).toBeEnabled();
      await act(async () => settle(answer));
      expect(undo).toBeEnabled();
    } finally {
      quiet.mockRestore();
    }
  });
});

const renderView = () =>
  render(
    <SidePanel panelKey="debug" title="Last request to the AI" onClose={() => {}}>
      <RequestView />
    </SidePanel>,
  );

describe("request view", () => {
  it.each([
    ["JSON, re-indented", '{"command":"warmer","tracks":[{"name":"Kick"}]}', "Request payload, JSON",
      '{\n  "command": "warmer",\n  "tracks": [\n    {\n      "name": "Kick"\n    }\n  ]\n}'],
    ["text that is not JSON, as received", '{"command": "warmer",\n   oops', "Request payload", '{"command": "warmer",\n   oops'],
  ])("shows %s", async (_, payload, label, shown) => {
    installFakeBridge({ mxo_getLastRequestPayload: () => payload });
    renderView();
    const block = await screen.findByLabelText(label);
    expect(block.tagName).toBe("PRE");
    expect(block).toHaveAttribute("tabindex", "0");
    expect(block.textContent).toBe(shown);
    expect(
      screen.getByText(
        "Exactly what was sent: the command, track names and roles, and numeric analysis summaries. No audio ever leaves this computer.",
      ),
    ).toBeInTheDocument();
  });

  it.each([
    ["an empty text", () => "", "Nothing has been sent yet in this session."],
    ["no answer", () => null, "Nothing has been sent yet in this session."],
    ["a failure", () => Promise.reject(new Error("no session")), "Couldn't read the payload: no session"],
  ])("shows %s", async (_, answer, text) => {
    installFakeBridge({ mxo_getLastRequestPayload: answer });
    renderView();
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(document.querySelector("pre")).toBeNull();
  });

  it("puts Refresh in the panel header, which asks again and shows Loading… meanwhile", async () => {
    const second = deferred();
    const bridge = installFakeBridge({ mxo_getLastRequestPayload: () => "" });
    const user = userEvent.setup();
    renderView();
    await screen.findByText("Nothing has been sent yet in this session.");
    const header = screen.getByRole("heading", { name: "Last request to the AI" }).closest("header");
    const refresh = within(header).getByRole("button", { name: "Refresh" });

    bridge.handlers.mxo_getLastRequestPayload = () => second.promise;
    await user.click(refresh);
    expect(refresh).toHaveTextContent("Loading…");
    expect(screen.getAllByText("Loading…")).toHaveLength(2);
    await act(async () => second.resolve("[1,2]"));
    expect(screen.getByLabelText("Request payload, JSON").textContent).toBe("[\n  1,\n  2\n]");
    expect(refresh).toHaveTextContent("Refresh");
    expect(bridge.calls.map((call) => call.name)).toEqual(["mxo_getLastRequestPayload", "mxo_getLastRequestPayload"]);
  });
});
