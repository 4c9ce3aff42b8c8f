// The page in Debian's chromium against a real Vorta's bridge: the page host (a test program of
// the plug-in's build) runs a Vorta with its editor's bridge, two real Fenlos ("Lead Vox" and
// "Bass DI") and a stand-in for the account and planning services (a sign-in approved at its
// second poll with 42 credits; a first answer proposing "Tame the harshness", every later one the
// text "PLANNER_ANSWER"), and prints the address its view would open.
// Screenshots of the proposal card and the chain panel are kept in the screenshot folder.
// Usage: node page.test.mjs <page host program> [screenshot folder]
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { launchChromium, markAndHold, previewAndKeep, sendRequest, signIn, startPageHost, undoFromHistory, waitForMainView } from "./road.mjs";

const hostProgram = process.argv[2];
if (!hostProgram) {
  console.error("usage: node page.test.mjs <page host program>");
  process.exit(2);
}

const screenshots = process.argv[3] || "page-screenshots";
mkdirSync(screenshots, { recursive: true });

const guard = setTimeout(() => {
  console.error("the browser test did not finish within 240 s");
  process.exit(1);
}, 240_000);

const host = await startPageHost(hostProgram);
const { firstUrl, levels } = host;
const bridgeOrigin = host.origin;

const outside = createServer((request, response) => {
  response.setHeader("Content-Type", "text/html");
  response.end("<!doctype html><title>Somewhere else</title>");
});
await new Promise((resolve) => outside.listen(0, "127.0.0.1", resolve));
const outsideOrigin = `http://127.0.0.1:${outside.address().port}`;

const browser = await launchChromium();

const results = [];
const check = async (name, body) => {
  try {
    await body();
    results.push(`ok   ${name}`);
  } catch (error) {
    results.push(`FAIL ${name}\n     ${String(error && error.stack ? error.stack : error).split("\n").join("\n     ")}`);
  }
};


/** Answers the page's state request with `result` (or never, for null); every other call goes to the bridge. */
const answerStateWith = (page, result) =>
  page.route("**/__mxo__/invoke", async (route) => {
    const call = route.request().postDataJSON();
    if (call.name !== "mxo_getState") return route.continue();
    if (result === null) return; // no answer at all
    return route.fulfill({ contentType: "application/json", body: JSON.stringify({ promiseId: call.resultId, result }) });
  });

try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(firstUrl);

  await check("the page reads mxo_getState through window.__JUCE__ and shows the main view", async () => {
    await waitForMainView(page);
    assert.equal(await page.title(), "Brevant Vorta");
  });

  await check("the token leaves the address and is no script's to read", async () => {
    assert.equal(new URL(page.url()).search, "");
    assert.equal(await page.evaluate(() => document.cookie), "");
  });

  await check("a state the Vorta pushes reaches the page", async () => {
    await page.evaluate(() => {
      window.__pushes = 0;
      window.__JUCE__.backend.addEventListener("mxo_state", () => (window.__pushes += 1));
    });
    host.change();
    await page.waitForFunction(() => window.__pushes > 0, null, { timeout: 20_000 });
  });

  await check("signing in shows the device code, and once approved the composer takes requests", async () => {
    await page.getByText("Sign in to send requests.").first().waitFor({ timeout: 10_000 });
    assert.equal(await signIn(page, screenshots), "WDJB-MJHT");
    assert.equal(host.opened.length, 1, "the sign-in page was opened once");
    assert.equal(await page.getByText("Approve this Vorta in your browser").count(), 0);
    assert.ok(await page.locator("input[name=command]").isEnabled());
  });

  await check("a request typed and sent with Enter reaches the planner, whose answers appear", async () => {
    await markAndHold(page, host, "before");
    await sendRequest(page, "Tame the harsh vocal");
    await page.getByText("Tame the harshness").first().waitFor({ timeout: 30_000 });
    await page.getByText("Tame the harsh vocal").first().waitFor({ timeout: 5_000 });
    await sendRequest(page, "Thanks");
    await page.getByText("PLANNER_ANSWER").waitFor({ timeout: 30_000 });
  });

  await check("picking a track moves the spectrum stream to it, and the chain panel shows it live", async () => {
    await page.evaluate(() => {
      window.__spectrumTracks = [];
      window.__JUCE__.backend.addEventListener("mxo_spectrum", (event) => window.__spectrumTracks.push(event.trackId));
    });
    await page.waitForFunction(() => window.__spectrumTracks.length > 0, null, { timeout: 20_000 });
    const first = await page.evaluate(() => window.__spectrumTracks[window.__spectrumTracks.length - 1]);
    await page.getByRole("button", { name: /^Target track: / }).click();
    await page.getByRole("option", { selected: false }).first().click();
    await page.waitForFunction(
      (before) => window.__spectrumTracks.length > 0 && window.__spectrumTracks[window.__spectrumTracks.length - 1] !== before,
      first,
      { timeout: 20_000 },
    );
    await page.getByRole("button", { name: "Chain", exact: true }).click();
    await page.locator("#side-panel").getByText("Live").first().waitFor({ timeout: 20_000 });
    await page.screenshot({ path: join(screenshots, "chain-panel-live.png") });
    await page.getByRole("button", { name: "Chain", exact: true }).click();
  });

  await check("B previews the proposal, Keep B applies what B played, and the history undoes it", async () => {
    const calls = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/__mxo__/invoke")) calls.push(request.postDataJSON().name);
    });
    await previewAndKeep(page, host, screenshots);
    await undoFromHistory(page, host);
    const actions = calls.filter((name) => name === "mxo_setAudition" || name === "mxo_applyProposal");
    assert.deepEqual(actions, ["mxo_setAudition", "mxo_applyProposal"]);
  });

  await check("a new chat starts empty and the saved chat reopens from the chat list", async () => {
    await page.waitForTimeout(1500); // the open chat is saved a second after its last change
    await page.getByRole("button", { name: "New chat" }).click();
    const request = page.locator(".bubble", { hasText: "Tame the harsh vocal" });
    await request.waitFor({ state: "detached", timeout: 20_000 });
    await page.getByRole("button", { name: "Chats" }).click();
    await page.getByText("Saved chats").waitFor({ timeout: 10_000 });
    await page.getByText("This project").waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(screenshots, "chat-list.png") });
    await page.getByRole("button", { name: /Tame the harsh vocal/ }).first().click();
    await request.waitFor({ timeout: 20_000 });
    await page.getByText("PLANNER_ANSWER").waitFor({ timeout: 20_000 });
  });

  await check("a reload is let in by the cookie alone", async () => {
    await page.goto(bridgeOrigin + "/");
    await waitForMainView(page);
  });

  await check("a state of another bridge version shows the out-of-date screen", async () => {
    const other = await context.newPage();
    await answerStateWith(other, { bridgeVersion: 5 });
    await other.goto(bridgeOrigin + "/");
    await other.getByText("This Vorta window is out of date").waitFor({ timeout: 20_000 });
    await other.getByText("v5").waitFor({ timeout: 5_000 });
    await other.close();
  });

  await check("a proposal in another project's chat cannot be acted on", async () => {
    // The Vorta's own state with its chat made another project's and its proposal open again;
    // the page hears no pushes, which would bring the real state back.
    const other = await context.newPage();
    await other.route("**/__mxo__/events", (route) =>
      route.fulfill({ status: 200, contentType: "text/event-stream", body: ": quiet\n\n" }),
    );
    await other.route("**/__mxo__/invoke", async (route) => {
      const call = route.request().postDataJSON();
      if (call.name !== "mxo_getState") return route.continue();
      const response = await route.fetch();
      const answer = await response.json();
      answer.result.chat.readOnly = true;
      for (const item of answer.result.conversation) {
        if (item.kind === "proposal") Object.assign(item.proposal, { status: "proposed", changeId: null, auditioning: false });
      }
      return route.fulfill({ response, body: JSON.stringify(answer) });
    });
    await other.goto(bridgeOrigin + "/");
    await other.getByText("Not applied · proposed in another project").first().waitFor({ timeout: 20_000 });
    await other.locator(".proposal-card").first().screenshot({ path: join(screenshots, "card-read-only.png") });
    assert.equal(await other.getByRole("button", { name: /^(Apply|Keep B|Discard)/ }).count(), 0);
    assert.equal(await other.locator("[role=switch]:not([disabled]):not([aria-disabled=true])").count(), 0);
    await other.close();
  });

  await check("a state without its required fields shows the failed screen", async () => {
    const other = await context.newPage();
    await answerStateWith(other, { bridgeVersion: 6, tracks: [], conversation: [], history: [], proxy: {} });
    await other.goto(bridgeOrigin + "/");
    await other.getByText("The Vorta isn't responding").waitFor({ timeout: 20_000 });
    await other.getByText("The Vorta sent a state that is missing required fields.").waitFor({ timeout: 5_000 });
    await other.close();
  });

  await check("without an answer the page connects, fails after 8 s, and a push still brings the main view", async () => {
    const other = await context.newPage();
    await answerStateWith(other, null);
    await other.goto(bridgeOrigin + "/");
    await other.getByText("Connecting to the Vorta").waitFor({ timeout: 5_000 });
    await other.getByText("The Vorta did not answer within 8000 ms").waitFor({ timeout: 20_000 });
    host.change();
    await waitForMainView(other);
    await other.close();
  });

  await check("a page of another origin cannot call the bridge, even with the cookie", async () => {
    const other = await context.newPage();
    await other.goto(outsideOrigin + "/");
    const outcome = await other.evaluate(async (bridge) => {
      try {
        const response = await fetch(bridge + "/__mxo__/invoke", {
          method: "POST",
          credentials: "include",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ name: "mxo_getState", params: [], resultId: 1 }),
        });
        return `answered ${response.status}`;
      } catch (error) {
        return "refused";
      }
    }, bridgeOrigin);
    assert.equal(outcome, "refused");
    await other.close();
  });

  await check("a fresh browser without the first address gets nothing", async () => {
    const stranger = await browser.newContext();
    const response = await (await stranger.newPage()).goto(bridgeOrigin + "/");
    assert.equal(response.status(), 403);
    await stranger.close();
  });
} finally {
  await browser.close();
  outside.close();
}

const ended = await host.end();
clearTimeout(guard);

// What the Lead Vox played: the 6 dB cut at its 1 kHz while previewed and once applied, and the
// sound it had before once undone.
const heard = (name) => levels.get(name) ?? NaN;
await check("B plays the plan on the Fenlo, the applied plan stays and undo brings the sound back", async () => {
  const before = heard("before");
  assert.ok(before > -40 && before < -10, `the Lead Vox played ${before} dBFS before`);
  assert.ok(Math.abs(heard("previewing") - (before - 6)) < 0.5, `previewed at ${heard("previewing")} against ${before}`);
  assert.ok(Math.abs(heard("applied") - (before - 6)) < 0.5, `applied at ${heard("applied")} against ${before}`);
  assert.ok(Math.abs(heard("undone") - before) < 0.05, `undone at ${heard("undone")} against ${before}`);
});
for (const line of results) console.log(line);
console.log(`[ figures  ] the Lead Vox's output: ${["before", "previewing", "applied", "undone"].map((n) => `${n} ${heard(n).toFixed(3)} dBFS`).join(", ")}`);
const failed = results.filter((line) => line.startsWith("FAIL")).length;
if (ended.code !== 0) console.log(`FAIL the page host ended with ${ended.code ?? ended.signal}`);
process.exit(failed > 0 || ended.code !== 0 ? 1 : 0);
