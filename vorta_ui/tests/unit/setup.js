import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// `make test` runs these beside every sanitized C++ test: on a fully loaded machine the first
// render of the whole page in jsdom has taken longer than Testing Library's 1 s default wait.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  delete window.__JUCE__;
});
