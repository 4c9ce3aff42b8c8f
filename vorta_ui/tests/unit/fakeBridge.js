// A stand-in for window.__JUCE__ in the page's unit tests: native functions answer from a table
// of handlers (a handler may return a value, a promise, or never settle), and the test pushes
// events as the Vorta would.
import { act } from "@testing-library/react";
import { resetBindings } from "../../src/bridge/client.js";

export function installFakeBridge(handlers = {}) {
  const listeners = new Map();
  let nextId = 1;
  const calls = [];
  const bridge = {
    calls,
    handlers,
    /** Pushes an event to the page's listeners, inside React's act. */
    push(eventId, payload) {
      act(() => {
        for (const fn of Array.from((listeners.get(eventId) ?? new Map()).values())) fn(payload);
      });
    },
    listenerCount(eventId) {
      return listeners.get(eventId)?.size ?? 0;
    },
  };
  window.__JUCE__ = {
    backend: {
      addEventListener(eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        const id = nextId++;
        listeners.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener([eventId, id]) {
        listeners.get(eventId)?.delete(id);
      },
      emitEvent() {},
    },
    getNativeFunction: (name) => (...args) => {
      calls.push({ name, args });
      const handler = bridge.handlers[name];
      return Promise.resolve(handler ? handler(...args) : null);
    },
  };
  resetBindings();
  return bridge;
}

/** A promise with its resolve and reject at hand, for a native call that answers when the test says. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
