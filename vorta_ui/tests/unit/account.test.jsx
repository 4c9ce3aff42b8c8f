import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CreditsBanner } from "../../src/account/CreditsBanner.jsx";
import { SignInControl } from "../../src/account/SignInControl.jsx";
import { SignInSection } from "../../src/account/SignInSection.jsx";
import { installFakeBridge } from "./fakeBridge.js";

const account = (extra = {}) => ({
  mode: "account",
  status: "signedOut",
  userCode: null,
  verificationUrl: null,
  expiresAt: null,
  message: null,
  balance: null,
  outOfCredits: false,
  topUpUrl: "https://brevant.example/account",
  ...extra,
});

const waiting = (extra = {}) =>
  account({ status: "waiting", userCode: "WDJB-MJHT", verificationUrl: "https://brevant.example/device", ...extra });

const renderBoth = (value) =>
  render(
    <>
      <header>
        <SignInControl account={value} />
      </header>
      <main>
        <SignInSection account={value} />
      </main>
    </>,
  );

const names = (bridge) => bridge.calls.map((call) => call.name);

describe("sign-in control and section", () => {
  it.each([
    ["token mode", { mode: "token" }],
    ["signed in", account({ status: "signedIn", balance: 4 })],
  ])("show nothing when %s", (_, value) => {
    installFakeBridge({});
    const { container } = renderBoth(value);
    expect(container.querySelector("header")).toBeEmptyDOMElement();
    expect(container.querySelector("main")).toBeEmptyDOMElement();
  });

  it("shows the plain sign-in text while waiting without a code, and 'Signing in…' in the top bar", () => {
    installFakeBridge({});
    renderBoth(account({ status: "waiting" }));
    expect(screen.getByRole("status")).toHaveTextContent("Signing in…");
    expect(screen.getByRole("heading", { name: "Sign in to Brevant" })).toBeInTheDocument();
    expect(
      screen.getByText(
        "Requests are paid for with credits on your Brevant account. Sign in once and every project on this computer can use it.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeEnabled();
    expect(screen.getAllByRole("button")).toHaveLength(1);
  });

  it.each([
    ["signedOut", "Sign in", true],
    ["something new", "Sign in", true],
    ["failed", "Try again", true],
    ["starting", "Starting…", false],
  ])("labels the section's button for status %j", async (status, label, enabled) => {
    const bridge = installFakeBridge({ mxo_signIn: () => true });
    const user = userEvent.setup();
    render(<SignInSection account={account({ status })} />);
    const button = screen.getByRole("button", { name: label });
    expect(button.disabled).toBe(!enabled);
    await user.click(button);
    expect(names(bridge)).toEqual(enabled ? ["mxo_signIn"] : []);
  });

  it("shows the account's message as an alert", () => {
    installFakeBridge({});
    render(<SignInSection account={account({ status: "failed", message: "The website didn't answer." })} />);
    expect(screen.getByRole("alert")).toHaveTextContent("The website didn't answer.");
  });

  it.each(["starting", "waiting"])("the top bar notes 'Signing in…' while %s", (status) => {
    installFakeBridge({});
    render(<SignInControl account={account({ status, userCode: "AB12" })} />);
    expect(screen.getByRole("status")).toHaveTextContent("Signing in…");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each(["signedOut", "failed"])("the top bar offers 'Sign in' when %s", async (status) => {
    const bridge = installFakeBridge({ mxo_signIn: () => true });
    const user = userEvent.setup();
    render(<SignInControl account={account({ status })} />);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    expect(names(bridge)).toEqual(["mxo_signIn"]);
  });

  it("shows the code while waiting for approval, with buttons to reopen the page or cancel", async () => {
    const bridge = installFakeBridge({ mxo_openSignInPage: () => true, mxo_cancelSignIn: () => true });
    const user = userEvent.setup();
    render(<SignInSection account={waiting()} />);
    expect(screen.getByRole("heading", { name: "Approve this Vorta in your browser" })).toBeInTheDocument();
    expect(
      screen.getByText("Your browser opened the Brevant website. Check that it shows this code, then choose Connect this Vorta."),
    ).toBeInTheDocument();
    expect(screen.getByText("Code W D J B - M J H T")).toBeInTheDocument();
    expect(screen.getByText(/^Or go to/)).toHaveTextContent("Or go to https://brevant.example/device and enter it there.");
    await user.click(screen.getByRole("button", { name: "Open the page again" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(names(bridge)).toEqual(["mxo_openSignInPage", "mxo_cancelSignIn"]);
  });

  it("leaves out the address line without an address or an expiry time", () => {
    installFakeBridge({});
    render(<SignInSection account={waiting({ verificationUrl: null })} />);
    expect(screen.queryByText(/Or go to/)).toBeNull();
    expect(screen.queryByText(/The code works for/)).toBeNull();
  });
});

describe("sign-in countdown", () => {
  const NOW = new Date(2026, 5, 1, 12, 0, 0).getTime();

  afterEach(() => {
    vi.useRealTimers();
  });

  const countdown = () => screen.getByText(/^The code works for/);

  it.each([
    [61000, "The code works for 2 more minutes."],
    [60000, "The code works for 1 more minute."],
    [1, "The code works for 1 more minute."],
    [-30000, "The code works for 0 more minutes."],
  ])("reads %i ms left as %j", (left, text) => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    installFakeBridge({});
    render(<SignInSection account={waiting({ expiresAt: NOW + left })} />);
    expect(countdown()).toHaveTextContent(text);
  });

  it("counts down each second and stops at 0", () => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    installFakeBridge({});
    render(<SignInSection account={waiting({ expiresAt: NOW + 61000 })} />);
    expect(countdown()).toHaveTextContent("2 more minutes");
    act(() => vi.advanceTimersByTime(1000));
    expect(countdown()).toHaveTextContent("1 more minute.");
    act(() => vi.advanceTimersByTime(60000));
    expect(countdown()).toHaveTextContent("0 more minutes");
    act(() => vi.advanceTimersByTime(120000));
    expect(countdown()).toHaveTextContent("0 more minutes");
  });
});

describe("credits banner", () => {
  it.each([
    [null, "Not enough credits for that request. Top up, then send it again. Undo and A/B still work."],
    [3, "Not enough credits for that request (3 left). Top up, then send it again. Undo and A/B still work."],
    [1250, "Not enough credits for that request (1,250 left). Top up, then send it again. Undo and A/B still work."],
  ])("with balance %j reads the right text and buys credits", async (balance, text) => {
    const bridge = installFakeBridge({ mxo_openTopUp: () => true });
    const user = userEvent.setup();
    render(<CreditsBanner account={account({ status: "signedIn", outOfCredits: true, balance })} />);
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    await user.click(screen.getByRole("button", { name: "Buy credits" }));
    expect(names(bridge)).toEqual(["mxo_openTopUp"]);
  });

  it.each([
    ["credits left", account({ status: "signedIn", outOfCredits: false, balance: 0 })],
    ["signed out", account({ outOfCredits: true, balance: 0 })],
    ["token mode", { mode: "token" }],
  ])("is not shown when %s", (_, value) => {
    installFakeBridge({});
    const { container } = render(<CreditsBanner account={value} />);
    expect(container).toBeEmptyDOMElement();
  });
});
