#!/bin/sh
# `make bench`: makes the corpora (once per machine), races our decoder and
# packer against the literal decoder and well-known coders in one run, and
# prints the ratios. Extra arguments go to payload_bench (for example
# --no-large, or --benchmark_filter=decode/pe/).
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
echo
python3 bench/ratio_table.py "$OUT/results.json" | tee "$OUT/ratios.md"
