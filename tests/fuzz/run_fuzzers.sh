#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz preset.
#
#   tests/fuzz/run_fuzzers.sh [SECONDS]     every target for SECONDS each
#                                           (default 300), after building
#   run_fuzzers.sh --one NAME BINARY RUNS WORKDIR
#                                           one target for RUNS runs (ctest)
#
# Each run starts from the seed corpus (tests/fuzz/corpus/NAME) copied into a
# work folder; findings (crash-*, leak-*, timeout-*) are left in that folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

run_one() {  # name binary workdir libfuzzer-options...
    local name=$1 binary=$2 work=$3
    shift 3
    rm -rf "$work/corpus-$name" && mkdir -p "$work/corpus-$name" "$work/findings-$name"
    cp "$here/corpus/$name"/* "$work/corpus-$name/"
    (cd "$work/findings-$name" &&
        "$binary" -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 "$@" \
            "$work/corpus-$name")
}

if [ "${1:-}" = "--one" ]; then
    run_one "$2" "$3" "$5" -runs="$4" -seed=1
    exit
fi

seconds=${1:-300}
root="$(cd "$here/../.." && pwd)"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work="$root/build/fuzz/long-runs"
mkdir -p "$work"
status=0
for binary in "$root"/build/fuzz/tests/fuzz/*_fuzz; do
    name=$(basename "$binary" _fuzz)
    echo "== $name: $seconds s"
    ASAN_OPTIONS=detect_leaks=1 run_one "$name" "$binary" "$work" -max_total_time="$seconds" ||
        status=1
done
exit $status
