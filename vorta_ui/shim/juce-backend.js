// The page's way to the plug-in: `window.__JUCE__.backend`, with the surface the page's code uses
// (addEventListener, removeEventListener, emitEvent) and `window.__JUCE__.getNativeFunction`,
// carried over the Vorta's bridge on 127.0.0.1:
// - a native call, emitted as "__juce__invoke" {name, params, resultId}, is posted to
//   /__mxo__/invoke, and its answer {promiseId, result} comes back as "__juce__complete";
// - events the plug-in pushes arrive on the stream /__mxo__/events.
// The bridge serves this script to its own pages; a page from the development server imports it
// too, and is then given the bridge's address and token in its address's fragment. Installs
// itself once: a second copy leaves the first in place.
(function () {
  "use strict";

  if (window.__JUCE__ && window.__JUCE__.backend) return;

  const tokenKey = "mxoToken";
  const bridgeKey = "mxoBridge";
  const storageKey = "mxo.bridge";

  // Where the bridge is, and the token a page from another origin must show it. The bridge's own
  // pages are same-origin and carry the token in a cookie the script cannot read.
  let base = "";
  let token = null;
  const fragment = new URLSearchParams(location.hash.slice(1));
  if (fragment.has(bridgeKey) && fragment.has(tokenKey)) {
    base = fragment.get(bridgeKey);
    token = fragment.get(tokenKey);
    try {
      sessionStorage.setItem(storageKey, JSON.stringify({ base, token }));
    } catch (e) {
      // Storage is only for reloads of the development page.
    }
  } else {
    try {
      const saved = JSON.parse(sessionStorage.getItem(storageKey) || "null");
      if (saved && typeof saved.base === "string" && typeof saved.token === "string") {
        base = saved.base;
        token = saved.token;
      }
    } catch (e) {
      // Nothing saved: the bridge is this page's origin.
    }
  }

  // The token leaves the address bar once read, in the query (first address) and the fragment.
  const query = new URLSearchParams(location.search);
  if (query.has(tokenKey) || fragment.has(tokenKey)) {
    query.delete(tokenKey);
    fragment.delete(tokenKey);
    fragment.delete(bridgeKey);
    const search = query.toString();
    const hash = fragment.toString();
    history.replaceState(history.state, "", location.pathname + (search ? "?" + search : "") + (hash ? "#" + hash : ""));
  }

  const headersFor = (extra) => {
    const headers = Object.assign({}, extra);
    if (token !== null) headers["X-Mxo-Token"] = token;
    return headers;
  };

  // Listeners by event id, each under a number of its own.
  const listeners = new Map();
  let nextListenerId = 1;

  const dispatch = (eventId, payload) => {
    const forEvent = listeners.get(eventId);
    if (!forEvent) return;
    for (const fn of Array.from(forEvent.values())) {
      try {
        fn(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };

  const invoke = (call) => {
    fetch(base + "/__mxo__/invoke", {
      method: "POST",
      credentials: "include",
      headers: headersFor({ "Content-Type": "application/json" }),
      body: JSON.stringify(call),
    })
      .then((response) => (response.ok ? response.json() : null))
      .then((answer) => {
        if (answer && "promiseId" in answer) dispatch("__juce__complete", answer);
      })
      .catch(() => {
        // A call the bridge could not answer never completes, as with the plug-in's own view.
      });
  };

  // Reads "event:" and "data:" lines of the stream; a blank line ends one event.
  const readEvents = (text, pending) => {
    const lines = (pending.rest + text).split("\n");
    pending.rest = lines.pop();
    for (const raw of lines) {
      const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
      if (line === "") {
        if (pending.name && pending.data.length > 0) {
          let payload = null;
          try {
            payload = JSON.parse(pending.data.join("\n"));
          } catch (e) {
            payload = null;
          }
          if (payload !== null) dispatch(pending.name, payload);
        }
        pending.name = "";
        pending.data = [];
      } else if (line.startsWith("event:")) {
        pending.name = line.slice(6).trim();
      } else if (line.startsWith("data:")) {
        pending.data.push(line.slice(5).replace(/^ /, ""));
      }
    }
  };

  // The event stream, opened again a second after it ends or fails.
  const listen = () => {
    const pending = { rest: "", name: "", data: [] };
    const decoder = new TextDecoder();
    const again = () => setTimeout(listen, 1000);
    fetch(base + "/__mxo__/events", { credentials: "include", headers: headersFor({}), cache: "no-store" })
      .then((response) => {
        if (!response.ok || !response.body) return again();
        const reader = response.body.getReader();
        const pump = () =>
          reader.read().then(({ done, value }) => {
            if (done) return again();
            readEvents(decoder.decode(value, { stream: true }), pending);
            return pump();
          });
        return pump();
      })
      .catch(again);
  };

  const backend = {
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = nextListenerId++;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener(token) {
      if (!Array.isArray(token)) return;
      const forEvent = listeners.get(token[0]);
      if (forEvent) forEvent.delete(token[1]);
    },
    // The plug-in listens to native calls only; other events have no receiver there.
    emitEvent(eventId, object) {
      if (eventId === "__juce__invoke") invoke(object);
    },
  };

  // Native functions by name: each call resolves with the function's result.
  let nextResultId = 0;
  const waiting = new Map();
  backend.addEventListener("__juce__complete", (answer) => {
    const resolve = waiting.get(answer.promiseId);
    if (resolve) {
      waiting.delete(answer.promiseId);
      resolve(answer.result);
    }
  });
  const getNativeFunction = (name) => (...params) =>
    new Promise((resolve) => {
      const resultId = nextResultId++;
      waiting.set(resultId, resolve);
      backend.emitEvent("__juce__invoke", { name, params, resultId });
    });

  window.__JUCE__ = { backend, getNativeFunction, initialisationData: { __juce__platform: ["linux"] } };
  listen();
})();
