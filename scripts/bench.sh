#!/bin/sh
# `make bench`: makes the corpora (once per machine), races our decoder and
# packer against the literal decoder and well-known coders in one run, races
# the decoder built as SETUP.EXE's is (i686, -Os) against LZ4 on each packer
# level's payload, and prints the ratios. Extra arguments go to payload_bench
# (for example --no-large, or --benchmark_filter=decode/pe/).
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/native}
OUT=build/bench

if [ ! -x "$BUILD/bin/payload_bench" ]; then
    echo "bench: $BUILD/bin/payload_bench is missing (it is built with the packer; run make native)" >&2
    exit 1
fi
mkdir -p "$OUT"
echo "bench: corpora (SHA-256):"
python3 bench/make_corpora.py build/corpora
# Interleaving the repetitions of all races spreads a neighbour's load over
# ours and the baselines alike.
"$BUILD/bin/payload_bench" --corpora=build/corpora --benchmark_enable_random_interleaving=true \
    --benchmark_out="$OUT/results.json" --benchmark_out_format=json "$@"

# The shipped decoder's build: natively with gcc -m32 at -Os (the bench-i686
# preset), on payloads of every level packed by this build's paypack.
echo "bench: the i686 -Os decoder against LZ4"
cmake --preset bench-i686 >/dev/null
cmake --build --preset bench-i686 -- --quiet
mkdir -p "$OUT/payloads"
: >"$OUT/i686.jsonl"
for corpus in pe incompressible; do
    set --
    for level in fast best smallest; do
        "$BUILD/bin/paypack" pack -f -q "--$level" "build/corpora/$corpus" "$OUT/payloads/$corpus.$level"
        set -- "$@" "$level=$OUT/payloads/$corpus.$level"
    done
    build/bench-i686/bin/decode_race "$corpus" "build/corpora/$corpus" "$@" >>"$OUT/i686.jsonl"
done

# Whole processes on 64 MiB of PE code (the start of pe-large): paypack
# unpack (which checks the CRC-32 and fsyncs the file) against lz4 -d (which
# does neither) on LZ4HC 12 output. The outputs go to memory (tmpfs) where
# there is one: on a shared machine's disk the fsync's wait alone varies by
# half the whole run from one run to the next.
echo "bench: paypack unpack against lz4 -d, whole processes"
SINK=$OUT
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    SINK=$(mktemp -d /dev/shm/paypack-bench.XXXXXX)
    trap 'rm -rf "$SINK"' EXIT
fi
head -c 67108864 build/corpora/pe-large >"$OUT/pe64.tmp"
if ! cmp -s "$OUT/pe64.tmp" "$OUT/pe64" || [ "$BUILD/bin/paypack" -nt "$OUT/pe64.pay" ]; then
    mv "$OUT/pe64.tmp" "$OUT/pe64"
    "$BUILD/bin/paypack" pack -f -q --best "$OUT/pe64" "$OUT/pe64.pay"
    lz4 -12 -f -q "$OUT/pe64" "$OUT/pe64.lz4"
fi
rm -f "$OUT/pe64.tmp"
hyperfine -N -w 3 -r 20 --export-json "$OUT/unpack.json" \
    "$BUILD/bin/paypack unpack -f -q $OUT/pe64.pay $SINK/pe64.out-paypack" \
    "lz4 -d -f -q $OUT/pe64.lz4 $SINK/pe64.out-lz4" >/dev/null
# Peak memory of the same two processes, file to file: the least of five
# runs of each.
: >"$OUT/rss.txt"
for run in 1 2 3 4 5; do
    echo "paypack $("$BUILD/bin/peak_rss" "$BUILD/bin/paypack" unpack -f -q "$OUT/pe64.pay" "$SINK/pe64.out-paypack")" \
        >>"$OUT/rss.txt"
    echo "lz4 $("$BUILD/bin/peak_rss" lz4 -d -f -q "$OUT/pe64.lz4" "$SINK/pe64.out-lz4")" >>"$OUT/rss.txt"
done
rm -f "$SINK/pe64.out-paypack" "$SINK/pe64.out-lz4"

# Packing at -9 on threads, whole processes on the same 64 MiB, all given the
# same eight processors: one thread, eight, and zstd -19 on eight. The two
# payloads must be the same bytes. Peak memory is the largest resident size
# of each process, as the kernel accounts it.
echo "bench: paypack pack -9 on 1 and 8 threads against zstd -19 -T8, whole processes"
PIN="taskset -c 0-7"
hyperfine -N -w 1 -r 3 --export-json "$OUT/pack.json" \
    "$PIN $BUILD/bin/paypack pack -f -q -9 -T1 $OUT/pe64 $SINK/pe64.T1" \
    "$PIN $BUILD/bin/paypack pack -f -q -9 -T8 $OUT/pe64 $SINK/pe64.T8" \
    "$PIN zstd -19 -T8 -f -q $OUT/pe64 -o $SINK/pe64.zst" >/dev/null
cmp "$SINK/pe64.T1" "$SINK/pe64.T8"
for threads in 1 8; do
    "$BUILD/bin/peak_rss" $PIN "$BUILD/bin/paypack" pack -f -q -9 -T$threads "$OUT/pe64" "$SINK/pe64.T$threads" \
        >"$OUT/pack-rss-T$threads"
done
rm -f "$SINK/pe64.T1" "$SINK/pe64.T8" "$SINK/pe64.zst"
echo
python3 bench/ratio_table.py "$OUT/results.json" --i686 "$OUT/i686.jsonl" --unpack "$OUT/unpack.json" \
    --rss "$OUT/rss.txt" --pack "$OUT/pack.json" --pack-rss "$OUT/pack-rss-T1" "$OUT/pack-rss-T8" |
    tee "$OUT/ratios.md"

echo
echo "bench: patches against bsdiff, xdelta3 and zstd --patch-from"
./scripts/bench-patch.sh

# stamp holds no more than pack (plus the template and 16 MiB) on a large
# game, and takes as long: the packing is the work. Needs `make win32`.
echo
echo "bench: stamp against pack, peak memory and time"
if [ -e build/win32/bin/SETUP-template.EXE ]; then
    python3 bench/stamp_vs_pack.py
else
    echo "bench: skipped (no build/win32: make win32)"
fi
