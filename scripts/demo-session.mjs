// The demo's second part: a session of generated tracks in mixora-host, in real time, told track by
// track from its report. The MIDI track's notes come back rewritten; the instrument track plays a
// pattern on the synth it hosts.
// Usage: node scripts/demo-session.mjs <mixora-host program> <session file> <output folder>
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const [program, session, output] = process.argv.slice(2);
if (!program || !session || !output) {
  console.error("usage: node scripts/demo-session.mjs <mixora-host program> <session file> <output folder>");
  process.exit(2);
}
const reportFile = join(output, "session-report.json");
const run = spawnSync(program, [session, "--report", reportFile], { encoding: "utf8" });
if (run.status !== 0) {
  console.error(`The session did not run (exit ${run.status}):\n${run.stderr}`);
  process.exit(1);
}

const report = JSON.parse(readFileSync(reportFile, "utf8"));
const db = (value) => `${value.toFixed(1)} dBFS`;
console.log(`6. The session ${session}: ${report.seconds} s in real time at ${report.sampleRate} Hz in mixora-host, our headless host:`);
for (const t of report.tracks) {
  let line = `     ${t.name.padEnd(7)} ${t.plugin.padEnd(25)}`;
  if (t.plugin === "Brevant Fenlo MIDI")
    line += `${t.midiInNotes} notes in, ${t.midiOutNotes} out, now ${t.midiOutLowestNote} to ${t.midiOutHighestNote} (an octave up, on the sixteenths), latency ${t.latencySamples} samples`;
  else if (t.midiInNotes > 0)
    line += `${t.midiInNotes} notes played on its hosted synth: output ${db(t.outputRmsDb)} RMS, ${db(t.outputPeakDb)} peak`;
  else
    line += `output ${db(t.outputRmsDb)} RMS, ${db(t.outputPeakDb)} peak`;
  console.log(line);
}
console.log(`   Report: ${reportFile}`);
