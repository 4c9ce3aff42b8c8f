#!/usr/bin/env bash
# The demo: builds what it runs (one line here, the compiler's output in a log), then tells the
# assistant's road step by step (scripts/demo.mjs): a request typed in the Vorta's page, the plan
# heard on a track, applied and undone; then the session host/sessions/demo.json in mixora-host
# (scripts/demo-session.mjs), with a MIDI track and an instrument playing the synth it hosts.
# Screenshots, the session's report and the plug-ins' logs are kept in build/demo.
# DEMO_WATCH=1 prints the page's address for a browser of your own instead.
# Usage: scripts/demo.sh <release build folder> <jobs>
set -euo pipefail

build="$1"
jobs="${2:-$(nproc)}"
out="build/demo"
rm -rf "$out/logs" "$out/screenshots"
mkdir -p "$out/logs"

echo "Building the demo (compiler output: $build/demo-build.log)..."
if ! cmake --build "$build" -j "$jobs" --target mxo_page_host mixora-host BrevantVorta_VST3 BrevantFenlo_VST3 \
        BrevantFenloInstrument_VST3 BrevantFenloMidi_VST3 BrevantFenlo_Helpers mxo_test_plugin_synth_VST3 \
        >"$build/demo-build.log" 2>&1; then
    tail -n 30 "$build/demo-build.log"
    exit 1
fi
echo

# The plug-ins log into $XDG_STATE_HOME/Brevant.
export XDG_STATE_HOME="$PWD/$out/logs"
node scripts/demo.mjs "$build/tests/mxo_page_host" "$out" ${DEMO_WATCH:+--watch}
if [ -z "${DEMO_WATCH:-}" ]; then
    echo
    MXO_APP_SUPPORT_DIR="$PWD/$out/support" node scripts/demo-session.mjs "$build/host/mixora-host" host/sessions/demo.json "$out"
fi

echo "Logs: $out/logs/Brevant/ ($(cd "$out/logs/Brevant" 2>/dev/null && ls | tr '\n' ' ' | sed 's/ $//'))"
