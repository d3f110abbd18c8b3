#!/bin/sh
# `make fuzz`: runs both fuzz targets of build/fuzz side by side.
#
#   FUZZ_SECONDS  wall time per target (default 600)
#   FUZZ_JOBS     parallel workers per target (default 2)
#   scripts/fuzz.sh merge   folds the working corpora back into the small
#                           seed corpora under fuzz/corpus (libFuzzer -merge=1
#                           by edges reached, so the corpora stay at dozens)
#
# The working corpora (build/fuzz/work/<target>) start from the seed corpora
# and grow between runs. Inputs that crash land in build/fuzz/artifacts and
# make the script fail; each one belongs in fuzz/corpus/<target> afterwards.
set -eu
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${FUZZ_SECONDS:-600}
JOBS=${FUZZ_JOBS:-2}
BIN=build/fuzz/bin
# Each execution allocates the decoder's 3 MiB window; without a quarantine
# ASan hands the same mapping back instead of mapping (and faulting in) a new
# one every time. Bounds checking is unaffected.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=0}
TARGETS="decode roundtrip"

max_len() {
    case $1 in
        decode) echo 8192 ;;
        roundtrip) echo 16384 ;;
    esac
}

if [ "${1:-}" = merge ]; then
    for t in $TARGETS; do
        # Named files are fixtures (known payloads, former crashes) and stay;
        # of the rest, only inputs that reach code no other input reaches.
        merged=build/fuzz/merged/$t
        rm -rf "$merged" && mkdir -p "$merged"
        find "fuzz/corpus/$t" -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$merged/" \;
        "$BIN/fuzz_$t" -merge=1 -use_counters=0 -max_len="$(max_len "$t")" "$merged" \
            "fuzz/corpus/$t" "build/fuzz/work/$t"
        rm -f fuzz/corpus/"$t"/*
        cp "$merged"/* "fuzz/corpus/$t/"
        echo "fuzz/corpus/$t: $(ls "fuzz/corpus/$t" | wc -l) files, $(cat "fuzz/corpus/$t"/* | wc -c) bytes"
    done
    exit 0
fi

for t in $TARGETS; do
    mkdir -p "build/fuzz/work/$t" "build/fuzz/artifacts/$t" "build/fuzz/logs/$t"
    rm -f "build/fuzz/logs/$t"/fuzz-*.log
    # libFuzzer writes one log per job into the current folder.
    (cd "build/fuzz/logs/$t" &&
        "../../bin/fuzz_$t" -jobs="$JOBS" -workers="$JOBS" -max_total_time="$SECONDS_PER_TARGET" \
            -max_len="$(max_len "$t")" -artifact_prefix="../../artifacts/$t/" \
            "../../work/$t" "../../../../fuzz/corpus/$t" >/dev/null 2>&1) &
done
wait

status=0
for t in $TARGETS; do
    echo "== fuzz_$t"
    for log in build/fuzz/logs/"$t"/fuzz-*.log; do
        grep -E '^#[0-9]+' "$log" | tail -n 1
    done
    if ls "build/fuzz/artifacts/$t"/* >/dev/null 2>&1; then
        echo "crashing inputs:"
        ls "build/fuzz/artifacts/$t"
        status=1
    fi
done
exit $status
