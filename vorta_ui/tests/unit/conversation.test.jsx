import { render, screen, within, act } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "./fakeBridge.js";
import { deriveConversation, MessageList } from "../../src/conversation/index.js";

const cardProps = [];
vi.mock("../../src/proposal/ProposalCard.jsx", () => ({
  ProposalCard: (props) => {
    cardProps.push(props);
    return <div data-testid="card">{props.proposal.id}</div>;
  },
}));

const user = (id, text, time = "10:02") => ({ id, kind: "user", text, time });
const assistant = (id, text) => ({ id, kind: "assistant", text, time: "10:03" });
const status = (id, text, done) => ({ id, kind: "status", text, done });
const question = (id, qid, answered = null, options = ["Warmer", "Brighter"]) => ({
  id,
  kind: "question",
  question: { id: qid, question: "Which way?", options, answered },
});

const stateOf = (conversation, { readOnly = false, account = { mode: "token" } } = {}) => ({
  conversation,
  chat: { id: "c1", title: null, readOnly },
  account,
});

describe("deriveConversation", () => {
  it.each([
    ["nothing yet", [], {}, null, [], true],
    ["newest item an answered question", [user("e1", "EQ it"), question("e2", "q1", "Warmer")], {}, null, ["q1"], false],
    ["user item after an unanswered question", [question("e1", "q1"), user("e2", "Never mind")], {}, null, ["q1"], false],
    ["open question behind a status line", [user("e1", "EQ it"), question("e2", "q1"), status("e3", "Waiting", false)], {}, "q1", [], false],
    ["newer open question after an answered one", [question("e1", "q1", "Brighter"), question("e2", "q2")], {}, "q2", ["q1"], true],
    ["read-only chat", [question("e1", "q1"), question("e2", "q2")], { readOnly: true }, null, ["q1", "q2"], true],
  ])("%s", (_, conversation, options, openId, closed, suggestions) => {
    const derived = deriveConversation(stateOf(conversation, options));
    expect(derived.openQuestion ? derived.openQuestion.id : null).toBe(openId);
    expect(Array.from(derived.closedQuestionIds).sort()).toEqual(closed);
    expect(derived.showSuggestions).toBe(suggestions);
  });

  it.each([
    ["token mode", { account: { mode: "token" } }, null],
    ["signed in", { account: { mode: "account", status: "signedIn" } }, null],
    ["signed out", { account: { mode: "account", status: "signedOut" } }, "Sign in to send requests."],
    ["waiting for approval", { account: { mode: "account", status: "waiting" } }, "Sign in to send requests."],
    [
      "read-only, even when signed out",
      { readOnly: true, account: { mode: "account", status: "signedOut" } },
      "This chat is from another project. Start a new chat to send requests.",
    ],
  ])("blocked reason: %s", (_, options, reason) => {
    expect(deriveConversation(stateOf([], options)).blockedReason).toBe(reason);
  });
});

describe("MessageList", () => {
  it("shows each kind with its hidden speaker and marks", () => {
    installFakeBridge();
    const items = [
      user("e1", "Brighten the vocal", "10:02"),
      assistant("e2", "Lifting the top end a little."),
      status("e3", "Reading the mix", false),
      status("e4", "Read the mix", true),
      { id: "e5", kind: "error", text: "The service failed.", detail: "HTTP 502" },
      { id: "e6", kind: "error", text: "No answer.", detail: null },
    ];
    render(<MessageList items={items} history={[]} readOnly={false} />);

    const log = screen.getByRole("log", { name: "Conversation" });
    expect(log).toHaveAttribute("aria-live", "polite");
    expect(log).toHaveAttribute("tabindex", "0");

    const bubble = screen.getByTitle("10:02");
    expect(bubble).toHaveTextContent("You: Brighten the vocal");
    expect(bubble).not.toHaveClass("bubble-echo");
    expect(log).toHaveTextContent("Brevant: Lifting the top end a little.");
    expect(log).toHaveTextContent("Reading the mix (working)");
    expect(log).toHaveTextContent("Read the mix (done)");
    expect(log).toHaveTextContent("Brevant: Error: The service failed.");

    const details = log.querySelectorAll("details");
    expect(details).toHaveLength(1);
    expect(details[0].open).toBe(false);
    expect(within(details[0]).getByText("Details")).toBeInTheDocument();
    expect(details[0].querySelector("pre")).toHaveTextContent("HTTP 502");
  });

  it.each([
    ["an option", "Warmer", true, false],
    ["any other text", "Somewhere in between", false, true],
  ])("a typed answer equal to %s", (_, answer, marksOption, showsLine) => {
    installFakeBridge();
    render(<MessageList items={[question("e1", "q1", answer), user("e2", answer)]} history={[]} />);
    const warmer = screen.getByRole("button", { name: "Warmer" });
    expect(warmer).toHaveAttribute("aria-pressed", String(marksOption));
    expect(warmer).toBeDisabled();
    expect(screen.getByRole("button", { name: "Brighter" })).toHaveAttribute("aria-pressed", "false");
    expect(screen.queryByText(/You answered:/) !== null).toBe(showsLine);
    if (showsLine) expect(screen.getByText(/You answered:/)).toHaveTextContent(`You answered: ${answer}`);
    // The bubble only echoes the answer.
    expect(screen.getByText(answer, { selector: ".bubble, .bubble *" }).closest(".bubble")).toHaveClass("bubble-echo");
  });

  it("leaves the options of a question the user wrote past disabled", () => {
    installFakeBridge();
    render(<MessageList items={[question("e1", "q1"), user("e2", "Just EQ it")]} history={[]} />);
    for (const name of ["Warmer", "Brighter"]) expect(screen.getByRole("button", { name })).toBeDisabled();
  });

  it("marks a clicked option at once and keeps it while the answer is taken", async () => {
    let answer;
    const bridge = installFakeBridge({ mxo_answerQuestion: () => new Promise((resolve) => (answer = resolve)) });
    render(<MessageList items={[question("e1", "q1")]} history={[]} />);
    await userEvent.click(screen.getByRole("button", { name: "Brighter" }));

    expect(bridge.calls).toEqual([{ name: "mxo_answerQuestion", args: ["q1", "Brighter"] }]);
    const brighter = screen.getByRole("button", { name: "Brighter" });
    expect(brighter).toHaveAttribute("aria-pressed", "true");
    expect(brighter).toBeDisabled();
    expect(screen.getByRole("button", { name: "Warmer" })).toBeDisabled();

    await act(async () => answer(true));
    expect(screen.getByRole("button", { name: "Brighter" })).toHaveAttribute("aria-pressed", "true");
  });

  it.each([
    ["answers false", () => false],
    ["fails", () => Promise.reject(new Error("gone"))],
  ])("unmarks the option when the call %s", async (_, handler) => {
    installFakeBridge({ mxo_answerQuestion: handler });
    render(<MessageList items={[question("e1", "q1")]} history={[]} />);
    await userEvent.click(screen.getByRole("button", { name: "Warmer" }));
    const warmer = screen.getByRole("button", { name: "Warmer" });
    expect(warmer).toHaveAttribute("aria-pressed", "false");
    expect(warmer).toBeEnabled();
  });

  it("hands a proposal its history entry, the read-only flag and the graph", () => {
    installFakeBridge();
    cardProps.length = 0;
    const graph = { tracks: [], selectedTrackId: null, axis: null };
    const history = [
      { changeId: "chg_000000000001", label: "Other" },
      { changeId: "chg_00000000000a", label: "Brighter vocal" },
    ];
    const items = [
      { id: "e1", kind: "proposal", proposal: { id: "p1", changeId: "chg_00000000000a" } },
      { id: "e2", kind: "proposal", proposal: { id: "p2", changeId: null } },
    ];
    render(<MessageList items={items} history={history} readOnly graph={graph} />);
    expect(screen.getAllByTestId("card")).toHaveLength(2);
    const [first, second] = cardProps.slice(-2);
    expect(first).toMatchObject({ historyEntry: history[1], readOnly: true, graph });
    expect(second.historyEntry).toBeNull();
  });

  it("follows new entries only while the bottom is near", () => {
    installFakeBridge();
    const { rerender } = render(<MessageList items={[assistant("e1", "One")]} history={[]} />);
    const log = screen.getByRole("log");
    Object.defineProperty(log, "scrollHeight", { configurable: true, value: 1000 });
    Object.defineProperty(log, "clientHeight", { configurable: true, value: 300 });

    rerender(<MessageList items={[assistant("e1", "One"), assistant("e2", "Two")]} history={[]} />);
    expect(log.scrollTop).toBe(1000);

    log.scrollTop = 500; // 200 px above the bottom
    log.dispatchEvent(new Event("scroll"));
    rerender(<MessageList items={[assistant("e1", "One"), assistant("e2", "Two"), assistant("e3", "Three")]} history={[]} />);
    expect(log.scrollTop).toBe(500);

    log.scrollTop = 630; // 70 px above the bottom
    log.dispatchEvent(new Event("scroll"));
    rerender(<MessageList items={[assistant("e1", "One")]} history={[]} />);
    expect(log.scrollTop).toBe(1000);
  });
});
