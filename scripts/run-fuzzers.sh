#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a set time and prints for each how many inputs
# it executed and whether it crashed.
#   scripts/run-fuzzers.sh <fuzz build folder> <seconds> [targets at once]
# The targets are those fuzz/CMakeLists.txt declares (the build lists them in
# <build>/fuzz/fuzz-targets.txt); without a third argument they all run at once. Each target
# starts from its committed seeds (fuzz/corpus/<target>, read only) and keeps what it finds in
# <build>/fuzz-corpus/<target>; crashes are written to <build>/fuzz-crashes/<target>.
set -uo pipefail

build=${1:?fuzz build folder}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
list="$build/fuzz/fuzz-targets.txt"
[[ -f $list ]] || { echo "no $list: configure the fuzz build first" >&2; exit 2; }
mapfile -t targets < <(grep -v '^$' "$list")
at_once=${3:-${#targets[@]}}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/sanitizer/ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"

failed=0
report() {
    local t=$1 status=$2 outcome runs
    if [[ $status == 0 ]]; then outcome="no crash"; else outcome="CRASHED (see $build/fuzz-$t.log)"; failed=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$t.log" | tail -1)
    printf '%-20s %12s executions in %ss, %s\n' "$t" "${runs:-?}" "$seconds" "$outcome"
}

declare -A running=() # pid -> target
for t in "${targets[@]}"; do
    # At the limit, wait for one run to end before the next starts.
    while (( ${#running[@]} >= at_once )); do
        wait -n -p ended "${!running[@]}"
        status=$?
        report "${running[$ended]}" "$status"
        unset "running[$ended]"
    done
    mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-crashes/$t"
    "$build/fuzz/mxo_fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-crashes/$t/" \
        "$build/fuzz-corpus/$t" "$root/fuzz/corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
    running[$!]=$t
done

for pid in "${!running[@]}"; do
    wait "$pid"
    report "${running[$pid]}" "$?"
done
exit $failed
