import { render, screen, act } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { installFakeBridge } from "./fakeBridge.js";
import { Composer, deriveConversation } from "../../src/conversation/index.js";
import { planSend } from "../../src/conversation/Composer.jsx";

const idle = { active: false, step: null };
const openQuestion = { id: "q7", question: "Which way?", options: ["Warmer", "Brighter"], answered: null };
const BUSY = "Brevant is still working on the last request. Try again when it's done.";
const field = () => screen.getByRole("textbox");

describe("Composer suggestions", () => {
  it("offers the five labels in order and sends one as a command, even with a question open", async () => {
    const bridge = installFakeBridge({ mxo_sendCommand: () => true });
    render(<Composer busy={idle} openQuestion={openQuestion} blockedReason={null} showSuggestions />);
    const group = screen.getByRole("group", { name: "Suggestions" });
    expect(Array.from(group.querySelectorAll("button"), (b) => b.textContent)).toEqual([
      "EQ the guitar",
      "Brighten the vocal",
      "Tame the harsh hi-hats",
      "Warm up the piano, just a bit",
      "Undo that",
    ]);

    await userEvent.type(field(), "Warmer please");
    await userEvent.click(screen.getByRole("button", { name: "Undo that" }));
    expect(bridge.calls).toEqual([{ name: "mxo_sendCommand", args: ["Undo that"] }]);
    expect(field()).toHaveValue("Warmer please");
  });

  it.each([
    ["busy", { busy: { active: true, step: "Thinking" } }],
    ["blocked", { blockedReason: "Sign in to send requests." }],
  ])("disables them while %s", (_, props) => {
    installFakeBridge();
    render(<Composer busy={idle} showSuggestions {...props} />);
    expect(screen.getByRole("button", { name: "EQ the guitar" })).toBeDisabled();
  });
});

describe("Composer field", () => {
  it("switches label, placeholder and button to answering while a question is open", async () => {
    const bridge = installFakeBridge({ mxo_answerQuestion: () => true });
    const { rerender } = render(<Composer busy={idle} />);
    expect(screen.getByLabelText("Ask Brevant")).toHaveAttribute(
      "placeholder",
      "Ask for a change: “brighten the vocal”, “tame the hi-hats”, “undo that”",
    );
    expect(field()).toHaveAttribute("name", "command");
    expect(field()).toHaveAttribute("spellcheck", "false");

    rerender(<Composer busy={{ active: true, step: "Waiting" }} openQuestion={openQuestion} />);
    expect(screen.getByLabelText("Answer Brevant")).toHaveAttribute("placeholder", "Type your answer, or pick an option above");
    await userEvent.type(field(), "  A bit warmer  ");
    await userEvent.click(screen.getByRole("button", { name: "Send answer" }));
    expect(bridge.calls).toEqual([{ name: "mxo_answerQuestion", args: ["q7", "A bit warmer"] }]);
  });

  it("sends on Enter, and Enter does nothing while sending is not possible", async () => {
    const bridge = installFakeBridge({ mxo_sendCommand: () => true });
    render(<Composer busy={idle} />);
    await userEvent.type(field(), "   {Enter}");
    expect(bridge.calls).toEqual([]);
    expect(screen.getByRole("button", { name: "Send" })).toBeDisabled();

    await userEvent.type(field(), "EQ the bass{Enter}");
    expect(bridge.calls).toEqual([{ name: "mxo_sendCommand", args: ["EQ the bass"] }]);
  });

  it("takes no 501st character", async () => {
    installFakeBridge();
    render(<Composer busy={idle} />);
    await userEvent.click(field());
    await userEvent.paste("a".repeat(499));
    await userEvent.type(field(), "bc");
    expect(field().value).toHaveLength(500);
    expect(field().value.endsWith("ab")).toBe(true);
  });

  it("is disabled in a read-only chat, with the reason as hint", () => {
    installFakeBridge();
    const state = {
      conversation: [{ id: "e1", kind: "question", question: openQuestion }],
      chat: { id: "c1", title: null, readOnly: true },
      account: { mode: "token" },
    };
    const derived = deriveConversation(state);
    render(<Composer busy={idle} {...derived} />);
    expect(screen.getByLabelText("Ask Brevant")).toBeDisabled();
    expect(screen.getByText("This chat is from another project. Start a new chat to send requests.")).toBeInTheDocument();
    expect(screen.queryByText("Enter sends")).toBeNull();
  });
});

describe("Composer foot line", () => {
  it.each([
    ["Thinking", "Thinking…"],
    ["Reading the mix...", "Reading the mix…"],
    ["Applying…", "Applying…"],
    ["", "Working…"],
    [null, "Working…"],
  ])("shows the step %j as %j", (step, shown) => {
    installFakeBridge();
    render(<Composer busy={{ active: true, step }} />);
    expect(screen.getByRole("status")).toHaveTextContent(shown);
    expect(screen.getByRole("status").querySelectorAll(".activity-bar")).toHaveLength(6);
    expect(screen.getByText("Enter sends")).toBeInTheDocument();
  });

  it("is empty while nothing runs", () => {
    installFakeBridge();
    render(<Composer busy={idle} />);
    expect(screen.getByRole("status")).toBeEmptyDOMElement();
  });
});

describe("Composer sending", () => {
  it.each([
    ["a command the plug-in takes", null, () => true, "", null],
    ["a command refused", null, () => false, "EQ it", BUSY],
    ["an answer refused", openQuestion, () => false, "EQ it", "That question is no longer open. Send it as a new request."],
    ["a failed call", null, () => Promise.reject(new Error("gone")), "EQ it", "That didn't send. Your track is untouched. Try again."],
  ])("%s", async (_, question, handler, left, notice) => {
    installFakeBridge({ mxo_sendCommand: handler, mxo_answerQuestion: handler });
    render(<Composer busy={idle} openQuestion={question} />);
    await userEvent.type(field(), "EQ it{Enter}");
    expect(field()).toHaveValue(left);
    if (notice) expect(screen.getByRole("alert")).toHaveTextContent(notice);
    else expect(screen.queryByRole("alert")).toBeNull();
  });

  it("sends nothing else while a call is out, and clears an old notice when sending again", async () => {
    let answer;
    const bridge = installFakeBridge({ mxo_sendCommand: () => false });
    render(<Composer busy={idle} showSuggestions />);
    await userEvent.type(field(), "EQ it{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent(BUSY);

    bridge.handlers.mxo_sendCommand = () => new Promise((resolve) => (answer = resolve));
    await userEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Send" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "EQ the guitar" })).toBeDisabled();

    await act(async () => answer(true));
    expect(field()).toHaveValue("");
    expect(bridge.calls).toHaveLength(2);
  });

  it.each([
    ["a command while busy", "EQ it", { fromField: true, openQuestion: null, busyActive: true }, { notice: BUSY }],
    ["a suggestion while busy and asked", "Undo that", { fromField: false, openQuestion, busyActive: true }, { notice: BUSY }],
    ["an answer while busy", " Warmer ", { fromField: true, openQuestion, busyActive: true }, { call: ["mxo_answerQuestion", "q7", "Warmer"] }],
    ["an empty text", "   ", { fromField: true, openQuestion: null, busyActive: false }, null],
  ])("plans %s", (_, text, context, expected) => {
    const plan = planSend(text, context);
    if (expected === null) expect(plan).toBeNull();
    else expect(plan).toMatchObject(expected);
  });
});
