#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a set time, all at once, and prints for each how
# many inputs it executed and whether it crashed.
#   scripts/run-fuzzers.sh <fuzz build folder> <seconds>
# Each target starts from its committed seeds (fuzz/corpus/<target>, read only) and keeps what it
# finds in <build>/fuzz-corpus/<target>; crashes are written to <build>/fuzz-crashes/<target>.
set -uo pipefail

build=${1:?fuzz build folder}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(message_decode apply_reader chain_settings analysis_snapshot plugin_reports app_config shared_memory_ring)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/sanitizer/ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"

pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-crashes/$t"
    "$build/fuzz/mxo_fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-crashes/$t/" \
        "$build/fuzz-corpus/$t" "$root/fuzz/corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then outcome="no crash"; else outcome="CRASHED (see $build/fuzz-$t.log)"; failed=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$t.log" | tail -1)
    printf '%-20s %12s executions in %ss, %s\n' "$t" "${runs:-?}" "$seconds" "$outcome"
done
exit $failed
