import { useEffect, useRef, useState } from "react";
import { callNative, subscribe, withTimeout } from "../bridge/client.js";

export const BRIDGE_VERSION = 6;
export const STATE_LIMIT_MS = 8000;
export const MALFORMED_TEXT = "The Vorta sent an empty or malformed state.";
export const MISSING_FIELDS_TEXT = "The Vorta sent a state that is missing required fields.";

const absent = (value) => value === undefined || value === null || value === false;

/** What a state object from the Vorta lets the page show: { status: "ready", state },
    { status: "incompatible", version } (version null when none was sent) or
    { status: "failed", reason }. */
export function validateState(state) {
  if (typeof state !== "object" || state === null) return { status: "failed", reason: MALFORMED_TEXT };
  if (typeof state.bridgeVersion !== "number") return { status: "incompatible", version: null };
  if (state.bridgeVersion !== BRIDGE_VERSION) return { status: "incompatible", version: state.bridgeVersion };
  if (
    !Array.isArray(state.tracks) ||
    !Array.isArray(state.conversation) ||
    !Array.isArray(state.history) ||
    absent(state.busy) ||
    absent(state.proxy)
  ) {
    return { status: "failed", reason: MISSING_FIELDS_TEXT };
  }
  return { status: "ready", state };
}

const messageOf = (error) => (error instanceof Error ? error.message : String(error));

/** The page's load status: "connecting", then whatever the latest state says. The state is
    asked for once; a push that arrives first wins and the late answer is dropped. */
export function useBridgeState() {
  const [load, setLoad] = useState({ status: "connecting" });
  // Kept across the effect's re-run in strict mode, so that the state is requested only once.
  const request = useRef(null);
  const pushed = useRef(false);

  useEffect(() => {
    let live = true;
    let stop = () => {};
    try {
      stop = subscribe("mxo_state", (state) => {
        pushed.current = true;
        if (live) setLoad(validateState(state));
      });
    } catch {
      // Without a bridge the request below fails too and says so.
    }
    if (!request.current) request.current = withTimeout(callNative("mxo_getState"), STATE_LIMIT_MS, "The Vorta");
    request.current.then(
      (state) => {
        if (live && !pushed.current) setLoad(validateState(state));
      },
      (error) => {
        if (live && !pushed.current) setLoad({ status: "failed", reason: messageOf(error) });
      },
    );
    return () => {
      live = false;
      stop();
    };
  }, []);

  return load;
}
