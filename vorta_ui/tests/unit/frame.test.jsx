import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { MainView } from "../../src/shell/MainView.jsx";
import { installFakeBridge } from "./fakeBridge.js";

// Stand-ins that show what the frame hands to the views it places.
vi.mock("../../src/conversation/index.js", () => ({
  MessageList: (props) => (
    <div data-testid="message-list" data-read-only={String(props.readOnly)} data-axis={JSON.stringify(props.graph.curveAxis)} />
  ),
  Composer: (props) => <div data-testid="composer" data-blocked={props.blockedReason ?? ""} />,
  deriveConversation: (state) => ({
    openQuestion: null,
    blockedReason: state.chat?.readOnly ? "read only" : null,
    showSuggestions: true,
  }),
}));
vi.mock("../../src/chats/ChatBar.jsx", () => ({ ChatBar: () => <div data-testid="chat-bar" /> }));
vi.mock("../../src/account/SignInSection.jsx", () => ({ SignInSection: () => <div data-testid="sign-in-section" /> }));
vi.mock("../../src/account/CreditsBanner.jsx", () => ({ CreditsBanner: () => <div data-testid="credits-banner" /> }));
vi.mock("../../src/history/HistoryPanel.jsx", () => ({
  // A view that handles Escape itself: the panel must stay open.
  HistoryPanel: () => <input aria-label="Filter" onKeyDown={(e) => e.key === "Escape" && e.preventDefault()} />,
}));
vi.mock("../../src/history/RequestView.jsx", async () => {
  const { PanelActions } = await import("../../src/shell/SidePanel.jsx");
  return {
    RequestView: () => (
      <PanelActions>
        <button type="button">Refresh</button>
      </PanelActions>
    ),
  };
});

const state = (extra = {}) => ({
  bridgeVersion: 6,
  proxy: { status: "ok" },
  account: { mode: "token" },
  hostName: "Host",
  tracks: [{ id: "t1", name: "Audio 1" }],
  selectedTrackId: "t1",
  chat: { id: "c1", title: "Vocal", readOnly: false },
  conversation: [],
  busy: { active: false, step: null },
  history: [],
  ...extra,
});

const renderView = (initial = state()) => {
  const bridge = installFakeBridge({ mxo_getCurveAxis: () => ({ frequenciesHz: [20, 20000] }) });
  const view = render(<MainView state={initial} />);
  return { bridge, ...view };
};

const panel = () => screen.queryByRole("region");
const toggle = (name) => screen.getByRole("button", { name });

describe("the frame", () => {
  it("has the top bar's panel buttons and the labelled column with its pieces in order", async () => {
    renderView();
    await act(async () => {});
    expect(toggle("Chain")).toHaveAttribute("aria-pressed", "false");
    expect(toggle("History")).toHaveAttribute("aria-expanded", "false");
    expect(toggle("Show what was sent to the AI")).toHaveAttribute("title", "Show what was sent to the AI");

    const column = screen.getByRole("main", { name: "Conversation with Brevant" });
    expect(within(column).getByRole("heading", { level: 1, name: "Brevant Vorta" })).toHaveClass("visually-hidden");
    const order = Array.from(column.querySelectorAll("[data-testid]")).map((el) => el.dataset.testid);
    expect(order).toEqual(["chat-bar", "sign-in-section", "message-list", "credits-banner", "composer"]);
    expect(screen.getByTestId("message-list")).toHaveAttribute("data-axis", "[20,20000]");
  });

  it.each([
    ["shows the no-tracks note above the messages without tracks", [], true],
    ["shows no no-tracks note with a track", [{ id: "t1", name: "Audio 1" }], false],
  ])("%s", (_, tracks, shown) => {
    renderView(state({ tracks }));
    const note = screen.queryByText(/^Put a Brevant Fenlo on each track/);
    if (shown) expect(note.closest(".no-tracks-note").nextElementSibling).toBe(screen.getByTestId("message-list"));
    else expect(note).toBeNull();
  });

  it("passes the read-only flag and what the conversation derives", () => {
    renderView(state({ chat: { id: "c1", title: null, readOnly: true } }));
    expect(screen.getByTestId("message-list")).toHaveAttribute("data-read-only", "true");
    expect(screen.getByTestId("composer")).toHaveAttribute("data-blocked", "read only");
  });
});

describe("side panels", () => {
  it("replaces the open panel, closes on its own button and gives the focus back", async () => {
    const user = userEvent.setup();
    const { rerender } = renderView();
    await user.click(toggle("Chain"));
    expect(panel()).toHaveAttribute("id", "side-panel");
    expect(screen.getByRole("heading", { name: "Chain" })).toHaveFocus();
    expect(toggle("Chain")).toHaveAttribute("aria-pressed", "true");

    await user.click(toggle("History"));
    expect(panel()).toHaveAccessibleName("History");
    expect(screen.getByRole("heading", { name: "History" })).toHaveFocus();
    expect(toggle("Chain")).toHaveAttribute("aria-pressed", "false");
    expect(toggle("History")).toHaveAttribute("aria-expanded", "true");

    // A push does not close it.
    rerender(<MainView state={state({ history: [{ changeId: "x" }] })} />);
    expect(panel()).toHaveAccessibleName("History");

    await user.click(toggle("History"));
    expect(panel()).toBeNull();
    expect(toggle("History")).toHaveFocus();
  });

  it.each([
    ["Chain", "Chain", "Escape"],
    ["Show what was sent to the AI", "Last request to the AI", "Escape"],
    ["History", "History", "the close button"],
  ])("opened by %s, the %s panel closes with %s and gives the button its focus back", async (button, title, how) => {
    const user = userEvent.setup();
    renderView();
    await user.click(toggle(button));
    expect(panel()).toHaveAccessibleName(title);
    if (how === "Escape") await user.keyboard("{Escape}");
    else await user.click(screen.getByRole("button", { name: `Close ${title}` }));
    expect(panel()).toBeNull();
    expect(toggle(button)).toHaveFocus();
  });

  it("leaves Escape to a view that handles it", async () => {
    const user = userEvent.setup();
    renderView();
    await user.click(toggle("History"));
    await user.click(screen.getByRole("textbox", { name: "Filter" }));
    await user.keyboard("{Escape}");
    expect(panel()).toHaveAccessibleName("History");
  });

  it("puts a view's actions in the panel header", async () => {
    const user = userEvent.setup();
    renderView();
    await user.click(toggle("Show what was sent to the AI"));
    const header = panel().querySelector("header");
    expect(within(header).getByRole("button", { name: "Refresh" })).toBeInTheDocument();
  });
});
