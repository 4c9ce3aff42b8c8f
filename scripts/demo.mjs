// The demo: the assistant's whole road, from a request typed in the Vorta's page to a change
// heard on a track and undone, told step by step. The page host runs a Vorta on the master and two
// Fenlos playing in real time, with a stand-in for the Brevant service; Chromium drives the page,
// headless. With --watch, the page's address is printed instead and the Vorta keeps running for
// a browser of the user's own until Enter is pressed.
// Usage: node scripts/demo.mjs <page host program> <output folder> [--watch]
import { mkdirSync } from "node:fs";
import { join, relative } from "node:path";
import { createInterface } from "node:readline";
import {
  launchChromium,
  markAndHold,
  previewAndKeep,
  sendRequest,
  signIn,
  startPageHost,
  stateOf,
  undoFromHistory,
  waitForMainView,
} from "../vorta_ui/tests/browser/road.mjs";

const [program, output, flag] = process.argv.slice(2);
if (!program || !output) {
  console.error("usage: node scripts/demo.mjs <page host program> <output folder> [--watch]");
  process.exit(2);
}
const screenshots = join(output, "screenshots");
mkdirSync(screenshots, { recursive: true });
const shown = (path) => relative(process.cwd(), path) || ".";
const say = (text = "") => console.log(text);

say("A Vorta on the master bus and two Fenlos play in real time in our headless host: \"Lead Vox\",");
say("a 1 kHz sine at -18 dBFS, and \"Bass DI\", a 100 Hz sine. A stand-in on 127.0.0.1 plays the");
say("Brevant website and planning service: it lists the tracks, analyses the vocal and proposes one");
say("plan, a 6 dB cut at 1 kHz on it.");
say();

const host = await startPageHost(program, { quiet: true });

if (flag === "--watch") {
  say(`The Vorta's page: ${host.firstUrl}`);
  say("Open it in a browser on this computer (the address works once; reload with the same browser).");
  say("Press Enter to stop.");
  await new Promise((resolve) => createInterface({ input: process.stdin }).once("line", resolve));
  await host.end();
  process.exit(0);
}

const browser = await launchChromium();
let failed = null;
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 760 } })).newPage();
  await page.goto(host.firstUrl);
  await waitForMainView(page);
  const start = await stateOf(page);
  say(`1. The page is connected to the Vorta (bridge version ${start.bridgeVersion}); tracks: ${start.tracks.map((t) => t.name).join(", ")}.`);

  const code = await signIn(page, screenshots);
  say(`2. Signing in: the page showed the code ${code}, the stand-in website approved it; 42 credits.`);

  await markAndHold(page, host, "before");
  const request = "Tame the harsh vocal";
  await sendRequest(page, request);
  await page.locator(".proposal-card").first().waitFor({ timeout: 30_000 });
  const planned = await stateOf(page);
  const steps = planned.conversation.filter((item) => item.kind === "status").map((item) => item.text);
  const proposal = planned.conversation.find((item) => item.kind === "proposal").proposal;
  const moves = await page.locator(".proposal-card").first().getByText(/^Move \d+: /).allTextContents();
  say(`3. Request: "${request}". The planner called list_tracks, analyze_track and propose_plan; the Vorta showed`);
  say(`   ${steps.map((s) => `"${s}"`).join(", ")}.`);
  say(`   Proposal: "${proposal.intent}" (${Math.round(proposal.confidence * 100)}% sure): ${proposal.explain}`);
  for (const move of moves) say(`     ${move.replace(/\. Included\.$/, "")} on ${proposal.targets.map((t) => t.name).join(", ")}`);

  await previewAndKeep(page, host, screenshots);
  say("4. B previewed the plan on the Lead Vox; Keep B applied what B played.");
  await undoFromHistory(page, host);
  say("5. Undo, from the History panel, put the Lead Vox back as it was.");
  await page.screenshot({ path: join(screenshots, "page.png") });
} catch (error) {
  failed = error;
} finally {
  await browser.close();
}
await host.end();

if (failed) {
  console.error(`The demo stopped: ${failed.message}`);
  process.exit(1);
}

const level = (name) => host.levels.get(name);
const before = level("before");
say();
say("Measured on the Lead Vox's output (RMS, 0.3 to 0.8 s after each step):");
for (const [name, label] of [["before", "before"], ["previewing", "B, previewed"], ["applied", "applied"], ["undone", "undone"]]) {
  const value = level(name);
  const change = name === "before" ? "" : ` (${value - before >= 0 ? "+" : ""}${(value - before).toFixed(2)} dB)`;
  say(`  ${label.padEnd(13)} ${value.toFixed(2)} dBFS${change}`);
}
say();
say(`Screenshots: ${shown(screenshots)}/ (the sign-in code, the proposal card open and applied, the page)`);
