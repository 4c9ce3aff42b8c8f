#!/usr/bin/env bash
# The demo: mixora-host runs a Vorta on the master and four Fenlo tracks in real time; then the
# tracks the Vorta saw connect are printed from its log. Files and logs go to a fresh folder.
set -euo pipefail

host="$1"
session="$2"
folder="$(mktemp -d -t mixora-demo.XXXXXX)"
trap 'rm -rf "$folder"' EXIT
export MXO_APP_SUPPORT_DIR="$folder/support"
export XDG_STATE_HOME="$folder/state"

echo "Running mixora-host on $session: a Vorta on the master and four Fenlo tracks, in real time."
"$host" "$session"

echo
echo "Tracks connected to the Vorta (from its log):"
grep -h "connected over" "$XDG_STATE_HOME/Brevant/Vorta.log" | sed 's/^.*\] /  /' || echo "  none"
