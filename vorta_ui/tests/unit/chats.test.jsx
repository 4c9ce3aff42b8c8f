import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { ChatBar } from "../../src/chats/ChatBar.jsx";
import { deferred, installFakeBridge } from "./fakeBridge.js";

const BUSY = "Wait for the current request to finish before switching chats.";
const START_TIP = "Start a new chat; this one stays saved";

const todayAt = (hours, minutes) => {
  const at = new Date();
  at.setHours(hours, minutes, 0, 0);
  return at.getTime();
};

const yesterdayAt = (hours, minutes) => {
  const at = new Date();
  at.setDate(at.getDate() - 1);
  at.setHours(hours, minutes, 0, 0);
  return at.getTime();
};

const row = (id, title, extra = {}) => ({ id, title, updatedAt: todayAt(9, 5), messageCount: 3, thisProject: true, open: false, ...extra });
const savedChats = [
  row("c3", "Brighter vocals", { open: true }),
  row("o1", "Old drums", { thisProject: false, updatedAt: yesterdayAt(18, 30), messageCount: 1 }),
  row("c1", "Tame the bass", { messageCount: 12 }),
];

const titled = { id: "c3", title: "Brighter vocals", readOnly: false };
const idle = { active: false, step: null };
const working = { active: true, step: "Thinking" };

const chatsButton = () => screen.getByRole("button", { name: "Chats" });
const newChatButton = () => screen.getByRole("button", { name: "New chat" });
const entry = (title) => screen.getByRole("button", { name: new RegExp(`^${title}`) });

async function openList(handlers, props = {}) {
  const bridge = installFakeBridge(handlers);
  const user = userEvent.setup();
  const view = render(<ChatBar chat={titled} busy={idle} {...props} />);
  await user.click(chatsButton());
  return { bridge, user, view };
}

describe("chat bar", () => {
  it.each([
    ["a titled chat", { title: "Mix", readOnly: false }, "Chat: Mix", false],
    ["a chat without a title", { title: null, readOnly: false }, "Chat: New chat", false],
    ["a read-only chat", { title: "Their mix", readOnly: true }, "Chat: Their mix", true],
  ])("shows %s", (_, chat, spoken, readOnly) => {
    installFakeBridge({});
    render(<ChatBar chat={chat} busy={idle} />);
    const title = screen.getByRole("heading", { name: spoken });
    expect(title).toHaveAttribute("title", spoken.replace("Chat: ", ""));
    expect(screen.queryByText("Read only") !== null).toBe(readOnly);
    const line = screen.queryByText(
      "This chat is from another project, so it's read-only here. Start a new chat to keep working.",
    );
    expect(line !== null).toBe(readOnly);
  });

  it.each([
    ["a fresh chat", { title: null, readOnly: false }, idle, true, START_TIP],
    ["a titled chat while busy", titled, working, true, BUSY],
    ["a read-only chat while busy", { title: null, readOnly: true }, working, true, BUSY],
    ["a titled chat", titled, idle, false, START_TIP],
    ["a read-only chat without a title", { title: null, readOnly: true }, idle, false, START_TIP],
  ])("New chat on %s", (_, chat, busy, disabled, tip) => {
    installFakeBridge({});
    render(<ChatBar chat={chat} busy={busy} />);
    expect(newChatButton().disabled).toBe(disabled);
    expect(newChatButton()).toHaveAttribute("title", tip);
  });

  it.each([
    ["false", () => false, BUSY],
    ["a failure", () => Promise.reject(new Error("bridge gone")), "Couldn't reach the Vorta: bridge gone"],
  ])("New chat answered with %s leaves a note, cleared by the next press", async (_, answer, note) => {
    const next = deferred();
    const bridge = installFakeBridge({ mxo_newChat: answer });
    const user = userEvent.setup();
    render(<ChatBar chat={titled} busy={idle} />);
    await user.click(newChatButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(note);
    bridge.handlers.mxo_newChat = () => next.promise;
    await user.click(newChatButton());
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => next.resolve(true));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bridge.calls.map((call) => call.name)).toEqual(["mxo_newChat", "mxo_newChat"]);
  });
});

describe("chat list", () => {
  it("loads once per opening and lists both groups in answer order", async () => {
    const answer = deferred();
    const { bridge } = await openList({ mxo_listChats: () => answer.promise });
    expect(chatsButton()).toHaveAttribute("aria-expanded", "true");
    const list = screen.getByRole("dialog", { name: "Saved chats" });
    expect(within(list).getByText("Loading…")).toBeInTheDocument();
    await act(async () => answer.resolve(savedChats));
    expect(within(list).queryByText("Loading…")).toBeNull();

    const groups = within(list).getAllByRole("group");
    expect(groups).toEqual([
      within(list).getByRole("group", { name: "This project" }),
      within(list).getByRole("group", { name: "Other projects" }),
    ]);
    const titles = (group) => within(group).getAllByRole("button").map((b) => b.querySelector(".chat-entry-title").textContent);
    expect(titles(groups[0])).toEqual(["Brighter vocals", "Tame the bass"]);
    expect(titles(groups[1])).toEqual(["Old drums"]);
    expect(bridge.calls.filter((call) => call.name === "mxo_listChats")).toHaveLength(1);
  });

  it.each([
    ["Brighter vocals", "Today 09:05 · 3 messages · open"],
    ["Tame the bass", "Today 09:05 · 12 messages"],
    ["Old drums", "Yesterday 18:30 · 1 message · read only"],
  ])("shows the line of %s", async (title, line) => {
    await openList({ mxo_listChats: () => savedChats });
    expect(within(await screen.findByRole("button", { name: new RegExp(`^${title}`) })).getByText(line)).toBeInTheDocument();
    expect(entry("Brighter vocals")).toHaveClass("is-open");
  });

  it.each([
    ["an empty list", () => [], "No saved chats yet. Chats are saved as you go."],
    ["an answer that is not a list", () => ({ chats: [] }), "No saved chats yet. Chats are saved as you go."],
    ["a failure", () => Promise.reject(new Error("disk error")), "Couldn't load your chats: disk error"],
  ])("shows %s", async (_, answer, text) => {
    await openList({ mxo_listChats: answer });
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByText(BUSY)).toBeNull();
  });

  it("while busy tells why and keeps only the open chat choosable", async () => {
    await openList({ mxo_listChats: () => savedChats }, { busy: working });
    await screen.findByText("Saved chats");
    expect(await screen.findByText(BUSY)).toBeInTheDocument();
    expect(entry("Brighter vocals")).toBeEnabled();
    expect(entry("Tame the bass")).toBeDisabled();
    expect(entry("Old drums")).toBeDisabled();
  });

  it("choosing the open chat only closes the list", async () => {
    const { bridge, user } = await openList({ mxo_listChats: () => savedChats });
    await user.click(await screen.findByRole("button", { name: /^Brighter vocals/ }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(chatsButton()).toHaveFocus();
    expect(bridge.calls.map((call) => call.name)).toEqual(["mxo_listChats"]);
  });

  it.each([
    ["true", (d) => d.resolve(true), false, null],
    ["false", (d) => d.resolve(false), false, "That chat couldn't be opened."],
    ["false once busy", (d) => d.resolve(false), true, BUSY],
    ["a failure", (d) => d.reject(new Error("no bridge")), false, "Couldn't reach the Vorta: no bridge"],
  ])("opening another chat answered with %s", async (_, settle, busyAtAnswer, message) => {
    const answer = deferred();
    const { bridge, user, view } = await openList({ mxo_listChats: () => savedChats, mxo_openChat: () => answer.promise });
    await user.click(await screen.findByRole("button", { name: /^Tame the bass/ }));
    expect(bridge.calls.at(-1)).toEqual({ name: "mxo_openChat", args: ["c1"] });
    // Nothing else can be chosen while the opening is under way.
    expect(entry("Old drums")).toBeDisabled();
    expect(entry("Brighter vocals")).toBeDisabled();
    if (busyAtAnswer) view.rerender(<ChatBar chat={titled} busy={working} />);
    await act(async () => settle(answer));
    if (message === null) {
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(chatsButton()).toHaveFocus();
    } else {
      const list = screen.getByRole("dialog");
      expect(within(list).getByRole("alert")).toHaveTextContent(message);
      if (!busyAtAnswer) expect(entry("Old drums")).toBeEnabled();
    }
  });

  it("closes on Escape with the focus back on Chats, and on a press outside", async () => {
    const { bridge, user } = await openList({ mxo_listChats: () => savedChats });
    act(() => entry("Tame the bass").focus());
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(chatsButton()).toHaveFocus();

    await user.click(chatsButton());
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.calls.map((call) => call.name)).toEqual(["mxo_listChats", "mxo_listChats"]);
  });

  it("drops the answer of an opening that was closed", async () => {
    const first = deferred();
    const { bridge, user } = await openList({ mxo_listChats: () => first.promise });
    await user.click(chatsButton());
    bridge.handlers.mxo_listChats = () => new Promise(() => {});
    await user.click(chatsButton());
    await act(async () => first.resolve(savedChats));
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(screen.queryByRole("group")).toBeNull();
  });
});
