#!/bin/sh
# `make fuzz`: runs the fuzz targets side by side, each with workers of two
# builds that share one working corpus:
#
#   build/fuzz-fast  libFuzzer and UBSan, edge coverage only: the volume
#   build/fuzz       libFuzzer, ASan and UBSan, with comparison tracing: the
#                    memory checks, and mutations guided by the comparisons
#
# Both have the decoder's window scaled down to 3 x 32 KiB (the presets' slot
# size); the corpora replay with the shipped window too, in `make test`.
#
#   FUZZ_SECONDS     wall time (default 600)
#   FUZZ_FAST_JOBS   workers of build/fuzz-fast per target (default 1)
#   FUZZ_ASAN_JOBS   workers of build/fuzz per target (default 1)
#   FUZZ_TARGETS     the targets (default "decode roundtrip stamp patch")
#
#   scripts/fuzz.sh merge   folds the working corpora back into the small
#                           seed corpora under fuzz/corpus (libFuzzer -merge=1
#                           by the fast build's edges, so the corpora stay at
#                           dozens)
#   scripts/fuzz.sh seeds   writes the named seeds of the decode corpus again
#                           (tests/support/NamedSeeds.h, with build/native's generator)
#   scripts/fuzz.sh coverage  replays the seed corpora in build/fuzz-coverage
#                           and prints llvm-cov's source-based coverage of the
#                           decoders (with both windows) and of the packer
#
# The working corpora (build/fuzz/work/<target>) start from the seed corpora
# and grow between runs. Inputs that crash land in build/fuzz/artifacts and
# make the script fail; each one belongs in fuzz/corpus/<target> afterwards.
# The last lines are the run's counts, one per target and build, in the form
# of fuzz/RUNS.md.
set -eu
cd "$(dirname "$0")/.."

SECONDS_PER_RUN=${FUZZ_SECONDS:-600}
FAST_JOBS=${FUZZ_FAST_JOBS:-1}
ASAN_JOBS=${FUZZ_ASAN_JOBS:-1}
TARGETS=${FUZZ_TARGETS:-"decode roundtrip stamp patch"}

# Per target: the input size limit and further libFuzzer options. A round
# trip of a large recipe costs a thousand small ones; scaling each input's
# share of the mutations by its execution time keeps the small ones coming.
options() {
    case $1 in
        decode) echo "-max_len=8192" ;;
        roundtrip) echo "-max_len=16384 -entropic_scale_per_exec_time=1" ;;
        stamp) echo "-max_len=8192" ;;
        patch) echo "-max_len=16384 -entropic_scale_per_exec_time=1" ;;
    esac
}

if [ "${1:-}" = seeds ]; then
    build/native/bin/fuzz_named_seeds fuzz/corpus/decode
    exit 0
fi

if [ "${1:-}" = coverage ]; then
    dir=build/fuzz-coverage
    cmake --preset fuzz-coverage >/dev/null
    cmake --build --preset fuzz-coverage -j "${JOBS:-4}" >/dev/null
    rm -f "$dir"/*.profraw "$dir"/*.profdata
    for run in fuzz_decode:decode fuzz_decode_window32k:decode fuzz_roundtrip:roundtrip fuzz_stamp:stamp; do
        bin=${run%%:*}
        LLVM_PROFILE_FILE="$dir/$bin.profraw" "$dir/bin/$bin" "fuzz/corpus/${run#*:}" >/dev/null
        llvm-profdata merge -o "$dir/$bin.profdata" "$dir/$bin.profraw"
    done
    echo "== decode corpus, the fuzzers' window (3 x 32 KiB)"
    llvm-cov report "$dir/bin/fuzz_decode_window32k" -instr-profile="$dir/fuzz_decode_window32k.profdata" \
        payload/UnpackStream.cpp payload/ReferenceUnpack.cpp
    echo "== decode corpus, the shipped window (3 x 1 MiB)"
    llvm-cov report "$dir/bin/fuzz_decode" -instr-profile="$dir/fuzz_decode.profdata" \
        payload/UnpackStream.cpp payload/ReferenceUnpack.cpp
    echo "== round-trip corpus, the packer (shipped window)"
    llvm-cov report "$dir/bin/fuzz_roundtrip" -instr-profile="$dir/fuzz_roundtrip.profdata" \
        payload/packer/*.cpp payload/UnpackStream.cpp payload/ReferenceUnpack.cpp
    echo "== stamp corpus, the PE reader and resource writer"
    llvm-cov report "$dir/bin/fuzz_stamp" -instr-profile="$dir/fuzz_stamp.profdata" pe/*.cpp
    exit 0
fi

if [ "${1:-}" = merge ]; then
    for t in $TARGETS; do
        # Named files are fixtures (known payloads, former crashes) and stay;
        # of the rest, only inputs that reach code no other input reaches.
        merged=build/fuzz/merged/$t
        rm -rf "$merged" && mkdir -p "$merged"
        find "fuzz/corpus/$t" -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$merged/" \;
        # The fast build: ASan replays a round-trip working corpus of 20,000
        # inputs at about 30 a second, the fast build at 20 times that.
        # shellcheck disable=SC2046
        build/fuzz-fast/bin/fuzz_"$t" -merge=1 -use_counters=0 $(options "$t") "$merged" \
            "fuzz/corpus/$t" "build/fuzz/work/$t"
        rm -f fuzz/corpus/"$t"/*
        cp "$merged"/* "fuzz/corpus/$t/"
        echo "fuzz/corpus/$t: $(ls "fuzz/corpus/$t" | wc -l) files, $(cat "fuzz/corpus/$t"/* | wc -c) bytes"
    done
    exit 0
fi

# flavour -> build folder and worker count
build_of() { case $1 in fast) echo build/fuzz-fast ;; asan) echo build/fuzz ;; esac; }
jobs_of() { case $1 in fast) echo "$FAST_JOBS" ;; asan) echo "$ASAN_JOBS" ;; esac; }

started=$(date +%s)
for t in $TARGETS; do
    mkdir -p "build/fuzz/work/$t"
    for f in fast asan; do
        n=$(jobs_of $f)
        [ "$n" -gt 0 ] || continue
        logs=build/fuzz/logs/$t/$f
        mkdir -p "$logs" "build/fuzz/artifacts/$t"
        rm -f "$logs"/fuzz-*.log
        bin=$(realpath "$(build_of $f)/bin/fuzz_$t")
        # libFuzzer writes one log per job into the current folder.
        # shellcheck disable=SC2046
        (cd "$logs" &&
            "$bin" -jobs="$n" -workers="$n" -max_total_time="$SECONDS_PER_RUN" $(options "$t") \
                -artifact_prefix="../../../artifacts/$t/" \
                "../../../work/$t" "../../../../../fuzz/corpus/$t" >/dev/null 2>&1) &
    done
done
wait
elapsed=$(($(date +%s) - started))

status=0
commit=$(git rev-parse --short HEAD)
for t in $TARGETS; do
    if ls "build/fuzz/artifacts/$t"/* >/dev/null 2>&1; then
        echo "fuzz_$t: crashing inputs:"
        ls "build/fuzz/artifacts/$t"
        status=1
    fi
done
# One line per target and build: the executions of all its workers, and the
# most edges (cov) and features (ft) one of them saw.
echo "| date | commit | target | build | workers | seconds | executions | cov | ft |"
for t in $TARGETS; do
    for f in fast asan; do
        logs=build/fuzz/logs/$t/$f
        ls "$logs"/fuzz-*.log >/dev/null 2>&1 || continue
        execs=0 cov=0 ft=0
        for log in "$logs"/fuzz-*.log; do
            last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
            [ -n "$last" ] || continue
            execs=$((execs + $(echo "$last" | sed -E 's/^#([0-9]+).*/\1/')))
            c=$(echo "$last" | sed -nE 's/.* cov: ([0-9]+).*/\1/p')
            x=$(echo "$last" | sed -nE 's/.* ft: ([0-9]+).*/\1/p')
            [ "${c:-0}" -gt "$cov" ] && cov=$c
            [ "${x:-0}" -gt "$ft" ] && ft=$x
        done
        echo "| $(date -u +%Y-%m-%d) | $commit | $t | $f | $(jobs_of $f) | $elapsed | $execs | $cov | $ft |"
    done
done
exit $status
