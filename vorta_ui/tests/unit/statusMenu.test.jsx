import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { StatusMenu } from "../../src/account/StatusMenu.jsx";
import { installFakeBridge } from "./fakeBridge.js";

const TOKEN = { mode: "token" };
const signedIn = (extra = {}) => ({
  mode: "account",
  status: "signedIn",
  userCode: null,
  verificationUrl: null,
  expiresAt: null,
  message: null,
  balance: 12,
  outOfCredits: false,
  ...extra,
});
const SIGNED_OUT = signedIn({ status: "signedOut", balance: null });

const state = ({ proxy = "ok", message = null, account = TOKEN, tracks = [] } = {}) => ({
  bridgeVersion: 6,
  tier: 1,
  hostName: "Live",
  proxy: { status: proxy, message },
  account,
  tracks,
});

const button = () => screen.getByRole("button", { name: /Show status$/ });
const row = (label) => within(screen.getByRole("dialog", { name: "Status" })).getByText(label, { selector: "dt" }).nextElementSibling;

describe("status button", () => {
  it.each([
    ["token mode, service ok", "good", { proxy: "ok" }, "Live. Show status"],
    ["token mode, not set up", "warn", { proxy: "unconfigured" }, "Live · AI not set up. Show status"],
    ["token mode, unreachable", "bad", { proxy: "unreachable" }, "Live · AI unreachable. Show status"],
    ["signed in, access denied", "bad", { proxy: "unauthorized", account: signedIn() }, "Live · AI access denied. Show status"],
    ["signed in, unreachable, with credits", "bad", { proxy: "unreachable", account: signedIn() }, "Live · AI unreachable. Show status"],
    ["signed in, credits", "good", { account: signedIn() }, "Live · 12 credits. Show status"],
    ["signed in, one credit", "good", { account: signedIn({ balance: 1 }) }, "Live · 1 credit. Show status"],
    ["balance 0, not out of credits", "warn", { account: signedIn({ balance: 0 }) }, "Live · 0 credits. Show status"],
    ["out of credits, balance unknown", "warn", { account: signedIn({ balance: null, outOfCredits: true }) }, "Live. Show status"],
    ["signed out, unreachable", "good", { proxy: "unreachable", account: SIGNED_OUT }, "Live. Show status"],
  ])("%s: %s tone", (_, tone, options, name) => {
    installFakeBridge({});
    render(<StatusMenu state={state(options)} />);
    expect(button()).toHaveAccessibleName(name);
    expect(button()).toHaveClass(`tone-${tone}`);
    expect(button().querySelector(".status-dot") !== null).toBe(tone === "good");
  });
});

describe("status popover", () => {
  const open = async (options) => {
    const user = userEvent.setup();
    render(<StatusMenu state={state(options)} />);
    await user.click(button());
    return user;
  };

  it.each([
    [[], "0 tracks · 0 Fenlos connected"],
    [[{ id: "a", connected: true }], "1 track · 1 Fenlo connected"],
    [[{ id: "a", connected: true }, { id: "b", connected: false }, { id: "c", connected: true }], "3 tracks · 2 Fenlos connected"],
  ])("counts the tracks %#", async (tracks, text) => {
    installFakeBridge({});
    await open({ tracks });
    expect(button()).toHaveAttribute("aria-expanded", "true");
    expect(row("Host")).toHaveTextContent("Live · Tier 1");
    expect(row("Tracks")).toHaveTextContent(text);
  });

  it.each([
    ["ok", null, "Connected to the Brevant service.", null],
    [
      "unreachable",
      "Timed out after 8 s.",
      "Can't reach the Brevant service. Check your connection; your session is untouched. Timed out after 8 s.",
      "tone-bad",
    ],
    [
      "unconfigured",
      null,
      "The Brevant service is not configured on this computer. Typed commands that need the AI will not run.",
      "tone-warn",
    ],
  ])("describes the service %j when it is usable", async (proxy, message, text, tone) => {
    installFakeBridge({});
    await open({ proxy, message });
    expect(row("Brevant")).toHaveTextContent(text);
    expect(row("Brevant").className).toBe(tone ?? "");
  });

  it("leaves out the service and credits when signed out, and has no account buttons", async () => {
    installFakeBridge({});
    await open({ proxy: "unreachable", account: SIGNED_OUT });
    const dialog = screen.getByRole("dialog", { name: "Status" });
    expect(within(dialog).queryByText("Brevant")).toBeNull();
    expect(within(dialog).queryByText("Credits")).toBeNull();
    expect(within(dialog).queryByRole("button")).toBeNull();
  });

  it.each([
    [12, false, "12 credits", ""],
    [0, false, "0 credits", "tone-warn"],
    [5, true, "5 credits", "tone-warn"],
  ])("shows a balance of %j (out of credits %j) as %j", async (balance, outOfCredits, text, tone) => {
    installFakeBridge({});
    await open({ account: signedIn({ balance, outOfCredits }) });
    expect(row("Credits")).toHaveTextContent(text);
    expect(row("Credits").className).toBe(tone);
  });

  it.each([
    ["Buy credits", "mxo_openTopUp"],
    ["Sign out of this Vorta", "mxo_signOut"],
  ])("'%s' closes the popover, then calls %s", async (label, native) => {
    const bridge = installFakeBridge({ [native]: () => true });
    const user = await open({ account: signedIn() });
    let openWhenCalled = null;
    bridge.handlers[native] = () => {
      openWhenCalled = screen.queryByRole("dialog") !== null;
      return true;
    };
    await user.click(screen.getByRole("button", { name: label }));
    expect(bridge.calls.map((call) => call.name)).toEqual([native]);
    expect(openWhenCalled).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(button()).toHaveFocus();
  });

  it("closes on Escape with the focus back on the button, on the button and on a press outside", async () => {
    installFakeBridge({});
    const user = await open({});
    await user.click(row("Host"));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(button()).toHaveFocus();

    await user.click(button());
    await user.click(button());
    expect(screen.queryByRole("dialog")).toBeNull();

    await user.click(button());
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
