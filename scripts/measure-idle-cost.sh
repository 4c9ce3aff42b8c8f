#!/usr/bin/env bash
# The CPU our plug-ins' background threads cost, per thread name, with audio flowing and with
# none: mixora-host runs N Brevant Fenlos and a Brevant Vorta in real time, once fed by noise and
# once fed by a file of one block that stops (after it no process calls come), over each
# transport, each run in a private application-support folder. Prints one line per thread name
# and run as a percentage of one core.
#   scripts/measure-idle-cost.sh [build folder (build/release)] [Fenlos (2)] [seconds (10)]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
fenlos=${2:-2}
seconds=${3:-10}
host="$build/host/mixora-host"
fenlo="$(find "$build/fenlo" -name 'Brevant Fenlo.vst3' -type d | head -1)"
vorta="$(find "$build/vorta" -name 'Brevant Vorta.vst3' -type d | head -1)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One block of 48 kHz 16-bit stereo silence.
python3 - "$work/block.wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000); w.writeframes(bytes(512 * 4))
PY

session() # <source json> <file>
{
    local tracks="{ \"name\": \"Master\", \"plugin\": \"$vorta\", \"source\": $1 }"
    for i in $(seq 1 "$fenlos"); do
        tracks="$tracks, { \"name\": \"Fenlo $i\", \"plugin\": \"$fenlo\", \"source\": $1 }"
    done
    echo "{ \"sampleRate\": 48000, \"blockSize\": 512, \"seconds\": $seconds, \"realTime\": true, \"tracks\": [ $tracks ] }" > "$2"
}
session '{ "type": "noise", "levelDb": -20 }' "$work/audio.json"
session "{ \"type\": \"wav\", \"path\": \"$work/block.wav\", \"afterEnd\": \"stop\" }" "$work/idle.json"

for transport in in-process shared-memory socket; do
    for kind in audio idle; do
        support="$work/support-$transport-$kind"
        mkdir -p "$support"
        echo "{ \"ipcPreference\": [\"$transport\"] }" > "$support/config.json"
        MXO_APP_SUPPORT_DIR="$support" XDG_STATE_HOME="$support/state" \
            "$host" "$work/$kind.json" --report "$work/report.json" > /dev/null 2> "$work/stderr" \
            || { cat "$work/stderr"; exit 1; }
        python3 - "$work/report.json" "$transport" "$kind" "$fenlos" <<'PY'
import json, sys
timing = json.load(open(sys.argv[1]))["timing"]
seconds = timing["wallSeconds"]
threads = dict(timing["threadCpuSeconds"])
threads["(audio thread)"] = timing["audioThreadCpuSeconds"]
threads["(message thread)"] = timing["messageThreadCpuSeconds"]
for name, cpu in sorted(threads.items()):
    print(f"{sys.argv[2]:14} {sys.argv[3]:6} {sys.argv[4]} Fenlos  {name:16} {100 * cpu / seconds:7.3f} %")
PY
    done
done
