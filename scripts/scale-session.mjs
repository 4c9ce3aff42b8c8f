// What a Fenlo with every module on costs, alone and as one of many: a session of one track and
// one of many tracks (64 by default), each a Brevant Fenlo on the host's noise (the same in both
// channels, so the width works on a centred signal), run as fast as possible
// in mixora-host. Both sessions render the same track-seconds of audio (the one track plays as long
// as all the many together), so they run about as long; each runs a few times and the run that
// spent the least CPU time counts, as other work on the computer only adds. Prints, from that
// run's "timing", the seconds of audio each track gets through per CPU second (audio seconds x
// tracks / the process's CPU seconds), their ratio (1 when nothing grows with the number of
// instances) and where the CPU time went: the audio thread, the Fenlos' shared analysis thread,
// the message threads, the rest.
// The analysis thread's name, and that of the message thread JUCE starts inside the bundle (where
// the Fenlos' timers run), are longer than the 15 characters Linux keeps: both go by the program's
// name and are counted together.
// Usage: node scripts/scale-session.mjs <mixora-host program> <Fenlo bundle> <output folder>
//            [--tracks <n>] [--seconds <s>] [--repeat <k>] [--vorta <Vorta bundle>]
// --seconds is the many-track session's length (5 by default), --repeat the runs of each session
// (3 by default); --vorta puts a Vorta on a master track of both sessions, as a workstation's
// project would have it.
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join, resolve } from "node:path";

const usage = "usage: node scripts/scale-session.mjs <mixora-host program> <Fenlo bundle> <output folder> " +
  "[--tracks <n>] [--seconds <s>] [--repeat <k>] [--vorta <Vorta bundle>]";
const args = process.argv.slice(2);
const [program, fenlo, output] = args;
const options = { tracks: 64, seconds: 5, repeat: 3, vorta: null };
for (let i = 3; i < args.length; i += 2) {
  const [flag, value] = [args[i], args[i + 1]];
  if (value === undefined || !["--tracks", "--seconds", "--repeat", "--vorta"].includes(flag)) {
    console.error(usage);
    process.exit(2);
  }
  options[flag.slice(2)] = flag === "--vorta" ? resolve(value) : Number(value);
}
const { tracks: many, seconds, repeat, vorta } = options;
if (!program || !fenlo || !output || !(Number.isInteger(many) && many >= 2) || !(seconds > 0) ||
    seconds * many > 3600 || !(Number.isInteger(repeat) && repeat >= 1)) {
  console.error(`${usage}\n(at least 2 tracks; the one track plays tracks x seconds, at most 3600 s)`);
  process.exit(2);
}

// Every module on: eight bands, two of them dynamic bells, the compressor, the transient shaper,
// the saturator, the width with mono below 120 Hz and the reverb at 4 s.
const everyModuleOn = {
  b1_type: "High-pass", b1_freq: "40", b1_slope: "24 dB/oct",
  b2_type: "Low shelf", b2_freq: "120", b2_gain: "2",
  b3_type: "Bell", b3_freq: "300", b3_gain: "-4", b3_q: "1.5", b3_dyn: "On", b3_thresh: "-30",
  b4_type: "Bell", b4_freq: "800", b4_gain: "-2",
  b5_type: "Bell", b5_freq: "2000", b5_gain: "2",
  b6_type: "Bell", b6_freq: "4500", b6_gain: "-3", b6_q: "2", b6_dyn: "On", b6_thresh: "-35",
  b7_type: "High shelf", b7_freq: "9000", b7_gain: "2",
  b8_type: "Low-pass", b8_freq: "18000",
  comp_on: "On", comp_thresh: "-24", comp_ratio: "3", comp_attack: "5", comp_release: "120",
  trans_on: "On", trans_attack: "30", trans_sustain: "-20",
  sat_on: "On", sat_char: "Tube", sat_drive: "6", sat_mix: "50",
  width_on: "On", width_amount: "130", width_mono: "120",
  verb_on: "On", verb_decay: "4", verb_mix: "20",
};

function session(trackCount, length) {
  const tracks = [];
  if (vorta)
    tracks.push({ name: "Master", plugin: vorta, source: { type: "silence" } });
  for (let i = 1; i <= trackCount; ++i)
    tracks.push({ name: `Track ${i}`, plugin: resolve(fenlo), source: { type: "noise", levelDb: -18 },
                  parameters: everyModuleOn });
  return { sampleRate: 48000, blockSize: 512, seconds: length, realTime: false, tracks };
}

mkdirSync(output, { recursive: true });
// The plug-ins keep their files and logs in the output folder, not the user's.
const env = { ...process.env, MXO_APP_SUPPORT_DIR: resolve(output, "support"), XDG_STATE_HOME: resolve(output, "logs") };

// The report of the run of the session that spent the least CPU time, kept as <session>-report.json.
function leastCpu(file, reportFile) {
  let best = null;
  for (let i = 0; i < repeat; ++i) {
    const host = spawnSync(program, [file, "--fast", "--report", reportFile], { encoding: "utf8", env, maxBuffer: 1 << 26 });
    if (host.status !== 0) {
      console.error(`${file} did not run (exit ${host.status}):\n${host.stderr}`);
      process.exit(1);
    }
    const report = JSON.parse(readFileSync(reportFile, "utf8"));
    if (!best || report.timing.cpuSeconds < best.timing.cpuSeconds)
      best = report;
  }
  writeFileSync(reportFile, JSON.stringify(best, null, 2) + "\n");
  return best;
}

function run(trackCount, length) {
  const file = join(output, `scale-${trackCount}.json`);
  writeFileSync(file, JSON.stringify(session(trackCount, length), null, 2) + "\n");
  const report = leastCpu(file, join(output, `scale-${trackCount}-report.json`));
  const fenlos = report.tracks.filter((t) => t.plugin === "Brevant Fenlo");
  // Every module on shows: the chain's output is not its input.
  for (const t of fenlos)
    if (!(Math.abs(t.outputRmsDb - t.inputRmsDb) > 0.5) || t.outputNonFiniteSamples > 0) {
      console.error(`${file}: ${t.name} sounds as if its chain were off (input ${t.inputRmsDb} dBFS, output ${t.outputRmsDb} dBFS)`);
      process.exit(1);
    }
  const timing = report.timing;
  const threads = timing.threadCpuSeconds;
  // The analysis thread keeps the first 15 characters of its name; the bundle's message thread
  // has none of its own and goes by the program's.
  const unnamed = (threads[basename(program).slice(0, 15)] ?? 0) + (threads["Brevant analysi"] ?? 0);
  const message = timing.messageThreadCpuSeconds;
  const trackSeconds = timing.audioSeconds * fenlos.length;
  return {
    trackCount: fenlos.length, file, timing, unnamed, message,
    other: timing.cpuSeconds - timing.audioThreadCpuSeconds - unnamed - message,
    perCpuSecond: trackSeconds / timing.cpuSeconds,
    perAudioThreadSecond: trackSeconds / timing.audioThreadCpuSeconds,
    // CPU milliseconds per second of one track's audio.
    msPerTrackSecond: (part) => (1000 * part) / trackSeconds,
  };
}

const one = run(1, seconds * many);
const all = run(many, seconds);

const f = (value, digits = 1) => value.toFixed(digits);
console.log(`Brevant Fenlo, every module on, noise at -18 dBFS, 48 kHz, blocks of 512, mixora-host --fast` +
            (vorta ? ", a Vorta on the master" : "") + `, the least CPU time of ${repeat} run${repeat > 1 ? "s" : ""}:`);
for (const r of [one, all]) {
  const t = r.timing;
  console.log(`  ${String(r.trackCount).padStart(3)} track${r.trackCount > 1 ? "s" : " "} x ${f(t.audioSeconds, 0)} s: ` +
              `${f(t.wallSeconds, 2)} s wall, ${f(t.cpuSeconds, 2)} s CPU: ` +
              `${f(r.perCpuSecond)} s of audio per CPU second per track ` +
              `(${f(r.perAudioThreadSecond)} on the audio thread's alone)`);
  console.log(`      CPU ms per track-second of audio: audio thread ${f(r.msPerTrackSecond(t.audioThreadCpuSeconds), 2)}, ` +
              `analysis and the bundle's message thread ${f(r.msPerTrackSecond(r.unnamed), 2)}, ` +
              `host's message thread ${f(r.msPerTrackSecond(r.message), 2)}, other ${f(r.msPerTrackSecond(r.other), 2)}`);
}
console.log(`  ${many} tracks / 1 track, audio per CPU second per track: ${f(all.perCpuSecond / one.perCpuSecond, 3)} ` +
            `(audio thread's alone: ${f(all.perAudioThreadSecond / one.perAudioThreadSecond, 3)}); 1 when nothing grows`);
console.log(`  Sessions and reports: ${one.file}, ${all.file} (and their -report.json)`);
