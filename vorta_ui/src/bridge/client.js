// The page's only way to the Vorta: its native functions and the events it pushes, through
// `window.__JUCE__` (given to the page by the Vorta's bridge script, or, when the page runs from
// the development server, by the copy that main.jsx imports).

const bound = new Map();

const juce = () => {
  const found = window.__JUCE__;
  if (!found || !found.backend || typeof found.getNativeFunction !== "function") {
    throw new Error("The page has no bridge to the Vorta");
  }
  return found;
};

/** Calls the native function with the arguments; a promise of its result. The binding of each
    name is made once and reused. A call never fails by itself: only a missing bridge rejects. */
export function callNative(name, ...args) {
  try {
    if (!bound.has(name)) bound.set(name, juce().getNativeFunction(name));
    return Promise.resolve(bound.get(name)(...args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Listens to an event the Vorta pushes; returns the function that stops listening. */
export function subscribe(eventId, handler) {
  const backend = juce().backend;
  const token = backend.addEventListener(eventId, handler);
  return () => backend.removeEventListener(token);
}

/** Settles as the promise does, or fails after `ms` with "<label> did not answer within <ms> ms";
    the timer is cleared as soon as the promise settles. */
export function withTimeout(promise, ms, label) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} did not answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/** Forgets the bindings (tests replace the bridge between cases). */
export function resetBindings() {
  bound.clear();
}
