#!/usr/bin/env bash
# The demo: builds what it runs (one line here, the compiler's output in a log), then tells the
# assistant's road step by step (scripts/demo.mjs): a request typed in the Vorta's page, the plan
# heard on a track, applied and undone. Screenshots and the plug-ins' logs are kept in build/demo.
# DEMO_WATCH=1 prints the page's address for a browser of your own instead.
# Usage: scripts/demo.sh <release build folder> <jobs>
set -euo pipefail

build="$1"
jobs="${2:-$(nproc)}"
out="build/demo"
rm -rf "$out/logs" "$out/screenshots"
mkdir -p "$out/logs"

echo "Building the demo (compiler output: $build/demo-build.log)..."
if ! cmake --build "$build" -j "$jobs" --target mxo_page_host >"$build/demo-build.log" 2>&1; then
    tail -n 30 "$build/demo-build.log"
    exit 1
fi
echo

# The plug-ins log into $XDG_STATE_HOME/Brevant.
export XDG_STATE_HOME="$PWD/$out/logs"
node scripts/demo.mjs "$build/tests/mxo_page_host" "$out" ${DEMO_WATCH:+--watch}

echo "Logs: $out/logs/Brevant/ ($(cd "$out/logs/Brevant" 2>/dev/null && ls | tr '\n' ' ' | sed 's/ $//'))"
