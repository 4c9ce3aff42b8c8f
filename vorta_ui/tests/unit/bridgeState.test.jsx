import { StrictMode } from "react";
import { act, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { withTimeout } from "../../src/bridge/client.js";
import { App } from "../../src/App.jsx";
import { useCurveAxis } from "../../src/shell/useCurveAxis.js";
import { useSpectrum } from "../../src/shell/useSpectrum.js";
import { MALFORMED_TEXT, MISSING_FIELDS_TEXT, validateState } from "../../src/shell/useBridgeState.js";
import { deferred, installFakeBridge } from "./fakeBridge.js";

// The conversation is not under test here.
vi.mock("../../src/conversation/index.js", () => ({
  MessageList: () => null,
  Composer: () => null,
  deriveConversation: () => ({ openQuestion: null, blockedReason: null, showSuggestions: true }),
}));

const goodState = (extra = {}) => ({
  bridgeVersion: 6,
  tier: "free",
  proxy: { status: "ok", message: null },
  account: { mode: "token" },
  hostName: "Host",
  tracks: [],
  selectedTrackId: null,
  chat: { id: "c1", title: null, readOnly: false },
  conversation: [],
  busy: { active: false, step: null },
  history: [],
  ...extra,
});

const never = () => new Promise(() => {});

const mainView = () => screen.queryByRole("main", { name: "Conversation with Brevant" });

afterEach(() => {
  vi.useRealTimers();
});

describe("validating a state", () => {
  const withoutBusy = goodState();
  delete withoutBusy.busy;
  it.each([
    ["not an object", "state", { status: "failed", reason: MALFORMED_TEXT }],
    ["null", null, { status: "failed", reason: MALFORMED_TEXT }],
    ["no version", { tracks: [] }, { status: "incompatible", version: null }],
    ["version 5", goodState({ bridgeVersion: 5 }), { status: "incompatible", version: 5 }],
    ["version as text", goodState({ bridgeVersion: "6" }), { status: "incompatible", version: null }],
    ["busy missing", withoutBusy, { status: "failed", reason: MISSING_FIELDS_TEXT }],
    ["proxy false", goodState({ proxy: false }), { status: "failed", reason: MISSING_FIELDS_TEXT }],
    ["history not a list", goodState({ history: {} }), { status: "failed", reason: MISSING_FIELDS_TEXT }],
  ])("%s", (_, state, expected) => {
    expect(validateState(state)).toEqual(expected);
  });

  it("keeps a good state as it came", () => {
    const state = goodState();
    expect(validateState(state)).toEqual({ status: "ready", state });
  });
});

describe("loading the state", () => {
  it("connects with the eight-bar indicator while the Vorta has not answered", () => {
    installFakeBridge({ mxo_getState: never });
    const { container } = render(<App />);
    expect(screen.getByRole("heading", { name: "Connecting to the Vorta" })).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("Loading the session…");
    expect(container.querySelectorAll(".activity-bar")).toHaveLength(8);
  });

  it.each([
    ["an older bridge", { bridgeVersion: 5 }, "This Vorta window is out of date", "v5"],
    ["a version as text", { bridgeVersion: "6" }, "This Vorta window is out of date", "unknown"],
    ["missing fields", { bridgeVersion: 6, tracks: [], conversation: [], history: [], proxy: {} }, "The Vorta isn't responding", MISSING_FIELDS_TEXT],
  ])("answers with %s show an alert", async (_, state, heading, detail) => {
    installFakeBridge({ mxo_getState: () => state });
    render(<App />);
    expect(await screen.findByRole("heading", { name: heading })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(detail);
  });

  it("lists both bridge versions on the out-of-date screen", async () => {
    installFakeBridge({ mxo_getState: () => ({ bridgeVersion: 5 }) });
    render(<App />);
    const expects = await screen.findByText("Window expects bridge");
    expect(expects.nextSibling).toHaveTextContent(/^v6$/);
    expect(screen.getByText("Plugin speaks bridge").nextSibling).toHaveTextContent(/^v5$/);
  });

  it("asks for the state once, even in strict mode, and shows the main view", async () => {
    const bridge = installFakeBridge({ mxo_getState: () => goodState(), mxo_getCurveAxis: () => ({ frequenciesHz: [] }) });
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    expect(await screen.findByRole("main", { name: "Conversation with Brevant" })).toBeInTheDocument();
    expect(bridge.calls.filter((c) => c.name === "mxo_getState")).toHaveLength(1);
    expect(bridge.calls.filter((c) => c.name === "mxo_getCurveAxis")).toHaveLength(1);
    expect(bridge.listenerCount("mxo_state")).toBe(1);
  });

  it("lets a push that comes first win over the late answer, and follows later pushes", async () => {
    const reply = deferred();
    const bridge = installFakeBridge({ mxo_getState: () => reply.promise });
    render(<App />);
    bridge.push("mxo_state", goodState());
    expect(mainView()).toBeInTheDocument();

    await act(async () => {
      reply.resolve({ bridgeVersion: 5 });
      await reply.promise;
    });
    expect(mainView()).toBeInTheDocument();

    bridge.push("mxo_state", null);
    expect(screen.getByRole("alert")).toHaveTextContent(MALFORMED_TEXT);
    bridge.push("mxo_state", goodState());
    expect(mainView()).toBeInTheDocument();
  });

  it("fails after 8000 ms without an answer, and a later push still brings the main view", async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge({ mxo_getState: never });
    render(<App />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(7999);
    });
    expect(screen.getByText("Connecting to the Vorta")).toBeInTheDocument();

    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByRole("heading", { name: "The Vorta isn't responding" })).toBeInTheDocument();
    expect(screen.getByText("The Vorta did not answer within 8000 ms")).toBeInTheDocument();

    bridge.push("mxo_state", goodState());
    expect(mainView()).toBeInTheDocument();
  });
});

describe("withTimeout", () => {
  it("settles as the promise does and clears its timer", async () => {
    vi.useFakeTimers();
    await expect(withTimeout(Promise.resolve(7), 100, "X")).resolves.toBe(7);
    await expect(withTimeout(Promise.reject(new Error("no")), 100, "X")).rejects.toThrow("no");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("fails with the label after the time limit", async () => {
    vi.useFakeTimers();
    const limited = withTimeout(never(), 250, "The Vorta");
    const outcome = expect(limited).rejects.toThrow(/^The Vorta did not answer within 250 ms$/);
    await vi.advanceTimersByTimeAsync(250);
    await outcome;
  });
});

describe("useCurveAxis", () => {
  it.each([
    ["a list of frequencies", () => ({ frequenciesHz: [20, 1000, 20000] }), [20, 1000, 20000]],
    ["frequencies that are not a list", () => ({ frequenciesHz: "20,40" }), null],
    ["an answer that is no object", () => "axis", null],
    ["a failed call", () => Promise.reject(new Error("gone")), null],
  ])("takes the axis only from a list of frequencies: %s", async (_, answer, expected) => {
    installFakeBridge({ mxo_getCurveAxis: answer });
    const { result } = renderHook(() => useCurveAxis());
    await act(async () => {});
    expect(result.current).toEqual(expected);
  });
});

describe("useSpectrum", () => {
  const levels = (trackId) => ({ trackId, levelsDb: [-20, -30] });
  const countEvents = (previous) => (previous ?? 0) + 1;

  it("counts only its track's events and stays live until 750 ms after the last", () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    const { result } = renderHook(({ id }) => useSpectrum(id, countEvents), { initialProps: { id: "t1" } });
    expect(result.current).toEqual({ value: undefined, live: false });

    bridge.push("mxo_spectrum", levels("t2"));
    bridge.push("mxo_spectrum", { trackId: "t1", levelsDb: null });
    expect(result.current.live).toBe(false);

    bridge.push("mxo_spectrum", levels("t1"));
    act(() => vi.advanceTimersByTime(500));
    bridge.push("mxo_spectrum", levels("t1"));
    expect(result.current).toEqual({ value: 2, live: true });

    act(() => vi.advanceTimersByTime(749));
    expect(result.current.live).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toEqual({ value: 2, live: false });
  });

  it("drops the listener, timer and live flag when the track changes or clears", () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    const { result, rerender } = renderHook(({ id }) => useSpectrum(id, countEvents), { initialProps: { id: "t1" } });
    bridge.push("mxo_spectrum", levels("t1"));
    expect(result.current.live).toBe(true);

    rerender({ id: "t2" });
    expect(result.current).toEqual({ value: undefined, live: false });
    expect(bridge.listenerCount("mxo_spectrum")).toBe(1);
    bridge.push("mxo_spectrum", levels("t2"));
    expect(result.current).toEqual({ value: 1, live: true });

    rerender({ id: null });
    expect(result.current).toEqual({ value: undefined, live: false });
    expect(bridge.listenerCount("mxo_spectrum")).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
