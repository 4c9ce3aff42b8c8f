// The assistant's road through the page, shared by the browser test and the demo: the page host
// (tests/page/PageHost.cpp, a Vorta with its editor's bridge and two Fenlos playing sines, with a
// stand-in for the Brevant services) and the steps a user takes in the page.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

/** Starts the page host and waits for the address its view would open. `levels` fills in with
    the Lead Vox's output level at each mark once the host ends. */
export async function startPageHost(program, { quiet = false } = {}) {
  const child = spawn(program, [], { stdio: ["pipe", "pipe", quiet ? "ignore" : "inherit"] });
  const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const levels = new Map();
  const opened = [];
  const firstUrl = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("PAGE ")) resolve(line.slice(5));
      if (line.startsWith("OPENED ")) opened.push(line.slice(7));
      const level = /^LEVEL (\S+) (-?[0-9.]+)$/.exec(line);
      if (level) levels.set(level[1], Number(level[2]));
    });
    child.on("exit", () => reject(new Error("the page host ended before it opened a page")));
  });
  return {
    firstUrl,
    origin: new URL(firstUrl).origin,
    levels,
    opened,
    /** Notes where the Lead Vox's audio is now, under a name. */
    mark: (name) => child.stdin.write(`mark ${name}\n`),
    /** Makes the Vorta's state change, so that the page is pushed a new one. */
    change: () => child.stdin.write("change\n"),
    /** Ends the host; resolves with its exit once it has printed its levels. */
    end: () => {
      child.stdin.end();
      return ended;
    },
  };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.MXO_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu"],
  });
}

export const waitForMainView = (page) => page.getByLabel("Conversation with Brevant").first().waitFor({ timeout: 20_000 });

/** Marks the Lead Vox's audio and lets it play on unchanged through the measured window. */
export async function markAndHold(page, host, name) {
  host.mark(name);
  await page.waitForTimeout(1000);
}

/** Signs in from the page's sign-in section; the stand-in approves the code at its second poll. */
export async function signIn(page, screenshots) {
  await page.locator("[aria-label='Conversation with Brevant']").getByRole("button", { name: "Sign in", exact: true }).first().click();
  await page.getByText("Approve this Vorta in your browser").waitFor({ timeout: 20_000 });
  const code = await page.locator(".sign-in-code [aria-hidden=true]").first().textContent();
  if (screenshots) await page.screenshot({ path: join(screenshots, "sign-in-code.png") });
  await page.getByText("42 credits").first().waitFor({ timeout: 30_000 });
  return code;
}

/** Types a request and sends it with Enter. */
export async function sendRequest(page, text) {
  const field = page.locator("input[name=command]");
  await field.fill(text);
  await field.press("Enter");
}

/** B, then Keep B on the newest proposal card, marking the Lead Vox's audio while previewed and
    once applied. */
export async function previewAndKeep(page, host, screenshots) {
  const card = page.locator(".proposal-card").first();
  await card.scrollIntoViewIfNeeded();
  if (screenshots) await card.screenshot({ path: join(screenshots, "card-open.png") });
  await page.getByRole("button", { name: /with these changes/ }).click();
  await page.getByRole("button", { name: /^Keep B/ }).waitFor({ timeout: 20_000 });
  await markAndHold(page, host, "previewing");
  await page.getByRole("button", { name: /^Keep B/ }).click();
  await page.getByText("this is what B played").waitFor({ timeout: 20_000 });
  await markAndHold(page, host, "applied");
  if (screenshots) await card.screenshot({ path: join(screenshots, "card-applied.png") });
}

/** Undoes the newest change from the History panel, marking the Lead Vox's audio afterwards. */
export async function undoFromHistory(page, host) {
  await page.getByRole("button", { name: "History", exact: true }).click();
  await page.locator("#side-panel").getByRole("button", { name: /^Undo / }).first().click();
  await page.getByText("Undone · back to the previous settings").waitFor({ timeout: 20_000 });
  await page.locator("#side-panel").getByText("undone", { exact: false }).first().waitFor({ timeout: 5_000 });
  await page.getByRole("button", { name: "History", exact: true }).click();
  await markAndHold(page, host, "undone");
}

/** The page's state, asked of the Vorta as the page does. */
export const stateOf = (page) => page.evaluate(() => window.__JUCE__.getNativeFunction("mxo_getState")());
