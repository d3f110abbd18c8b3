#!/bin/sh
# The payload part of `make run`: packs the PE corpus with paypack, unpacks
# it, checks that the bytes came back, and prints the sizes and how fast our
# decoder is beside LZ4. A few seconds.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/native}
OUT=build/demo-payload
PAYPACK="$BUILD/bin/paypack"
mkdir -p "$OUT"

python3 bench/make_corpora.py build/corpora --only pe >/dev/null
input=build/corpora/pe
rm -f "$OUT/pe.payload" "$OUT/pe.unpacked"
"$PAYPACK" pack "$input" "$OUT/pe.payload"
"$PAYPACK" unpack "$OUT/pe.payload" "$OUT/pe.unpacked"
if ! cmp -s "$input" "$OUT/pe.unpacked"; then
    echo "demo-payload: the unpacked bytes differ from the input" >&2
    exit 1
fi

in_size=$(stat -c %s "$input")
out_size=$(stat -c %s "$OUT/pe.payload")
echo "demo-payload: $in_size bytes of 32-bit PE code packed to $out_size bytes" \
     "($(python3 -c "print(f'{$out_size / $in_size:.4f}')") of the input), unpacked byte for byte"
"$PAYPACK" info "$OUT/pe.payload"
printf 'demo-payload: '
"$BUILD/bin/decode_vs_lz4" "$input" "$OUT/pe.payload"
