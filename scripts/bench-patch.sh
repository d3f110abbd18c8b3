#!/bin/sh
# The patch kind's part of `make bench`: pairs of builds of one program, our
# patch against Debian's bsdiff, xdelta3 -9 and zstd -19 --patch-from on the
# same pair, against our full payload, the apply's time against the full
# decode and its allocations against their bound (bench/patch_bench.cpp),
# and stamp --base's time against bsdiff's on the 6 MB pair. The pairs:
#   demo      the demo game's 1.0 and 1.1, 1.0 padded with 1.1's overlay (a
#             real game's data is the same in both builds)
#   paypack   paypack.exe built at two commits of this repository
#   template  the updater template built at the same two commits
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/native}
OUT=build/bench/patch
OLD_COMMIT=14022db
NEW_COMMIT=777ad53
ROOT=$(pwd)
mkdir -p "$OUT"

for tool in bsdiff xdelta3 zstd hyperfine; do
    command -v "$tool" >/dev/null || { echo "bench-patch: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

# The two commits' paypack.exe and template, built once per machine from the
# commits' own sources (git archive), stamped with this build's paypack.
for commit in "$OLD_COMMIT" "$NEW_COMMIT"; do
    dir="$OUT/commit-$commit"
    [ -f "$dir/paypack.exe" ] && [ -f "$dir/SETUP-template.EXE" ] && continue
    echo "bench-patch: building paypack.exe and the template at $commit (once)"
    rm -rf "$dir/src"
    mkdir -p "$dir/src"
    git archive "$commit" | tar -x -C "$dir/src"
    (cd "$dir/src" &&
        cmake --preset paypack-win64 >/dev/null && cmake --build --preset paypack-win64 -- --quiet &&
        cmake --preset win32 -DPAYPACK="$ROOT/$BUILD/bin/paypack" >/dev/null &&
        cmake --build --preset win32 --target setup -- --quiet) >"$dir/build.log" 2>&1 ||
        { echo "bench-patch: the build at $commit failed, see $dir/build.log" >&2; exit 1; }
    cp "$dir/src/build/paypack-win64/bin/paypack.exe" "$dir/paypack.exe"
    cp "$dir/src/build/win32/bin/SETUP-template.EXE" "$dir/SETUP-template.EXE"
    rm -rf "$dir/src"
done

# The demo pair, from this tree's win32 build.
if [ ! -f build/win32/bin/Korrim-1.1.EXE ]; then
    cmake --preset win32 >/dev/null && cmake --build --preset win32 -- --quiet
fi
unpadded=$(stat -c %s build/win32/demo/game/Korrim-1.1-unpadded.EXE)
{ cat build/win32/bin/Korrim-1.0.EXE; tail -c +"$((unpadded + 1))" build/win32/bin/Korrim-1.1.EXE; } >"$OUT/Korrim-1.0-padded.EXE"

set -- \
    "demo=$OUT/Korrim-1.0-padded.EXE:build/win32/bin/Korrim-1.1.EXE" \
    "paypack=$OUT/commit-$OLD_COMMIT/paypack.exe:$OUT/commit-$NEW_COMMIT/paypack.exe" \
    "template=$OUT/commit-$OLD_COMMIT/SETUP-template.EXE:$OUT/commit-$NEW_COMMIT/SETUP-template.EXE"
"$BUILD/bin/patch_bench" "$@" >"$OUT/ours.jsonl"

: >"$OUT/others.jsonl"
for pair in "$@"; do
    name=${pair%%=*}
    files=${pair#*=}
    base=${files%%:*}
    target=${files#*:}
    bsdiff "$base" "$target" "$OUT/$name.bsdiff"
    xdelta3 -9 -e -f -s "$base" "$target" "$OUT/$name.xdelta3"
    zstd -q -f -19 --patch-from="$base" "$target" -o "$OUT/$name.zstd" 2>/dev/null
    printf '{"pair": "%s", "bsdiff": %s, "xdelta3": %s, "zstd": %s}\n' "$name" \
        "$(stat -c %s "$OUT/$name.bsdiff")" "$(stat -c %s "$OUT/$name.xdelta3")" \
        "$(stat -c %s "$OUT/$name.zstd")" >>"$OUT/others.jsonl"
done

# Making the patch into an updater on the 6 MB pair, against bsdiff making its own.
hyperfine -N -w 1 -r 5 --export-json "$OUT/stamp.json" \
    "$BUILD/bin/paypack stamp -f -q --base $OUT/Korrim-1.0-padded.EXE build/win32/bin/SETUP-template.EXE build/win32/bin/Korrim-1.1.EXE -o $OUT/stamped.EXE" \
    "bsdiff $OUT/Korrim-1.0-padded.EXE build/win32/bin/Korrim-1.1.EXE $OUT/demo.bsdiff" >/dev/null

python3 - "$OUT" <<'PY' | tee "$OUT/ratios.md"
import json, sys
out = sys.argv[1]
ours = {r["pair"]: r for r in map(json.loads, open(f"{out}/ours.jsonl"))}
others = {r["pair"]: r for r in map(json.loads, open(f"{out}/others.jsonl"))}
def ratio(x):
    return f"{x:.4f}" if x >= 0.001 else f"{x:.1e}"
print("| pair | patch | ÷ bsdiff (≤ 1.2) | ÷ zstd -19 --patch-from (≤ 1) | ÷ xdelta3 -9 | ÷ our full payload (≤ 0.2) "
      "| apply ÷ full decode (≤ 2) | apply's allocations ÷ bound (≤ 1) |")
print("|---|---|---|---|---|---|---|---|")
for name, r in ours.items():
    o = others[name]
    print(f"| {name} ({r['base']} → {r['target']} B) | {r['patch']} | {r['patch'] / o['bsdiff']:.3f} "
          f"| {r['patch'] / o['zstd']:.3f} | {r['patch'] / o['xdelta3']:.3f} | {ratio(r['patch'] / r['full'])} "
          f"| {r['apply_s'] / r['decode_s']:.2f} | {r['apply_alloc'] / r['alloc_bound']:.3f} |")
runs = json.load(open(f"{out}/stamp.json"))["results"]
print(f"\nstamp --base ÷ bsdiff on the demo pair (6,325,248 B): {runs[0]['median'] / runs[1]['median']:.2f}")
PY
