#!/bin/sh
# `make win32 PAYLOAD_EXE=GAME.EXE`: stamps a maker's corrected game
# executable into the updater template and checks the result, as
#   paypack stamp build/win32/bin/SETUP-template.EXE GAME.EXE -o build/release/SETUP.EXE
#   paypack verify build/release/SETUP.EXE GAME.EXE
# The release folder is the maker's alone: `make run` and `make test` never
# write there. The stamp is made again whenever the bytes of the game, the
# template or paypack differ from those of the last stamp, whatever their
# dates say.
set -eu
game=$1
root=$(cd "$(dirname "$0")/.." && pwd)
paypack=$root/build/native/bin/paypack
template=$root/build/win32/bin/SETUP-template.EXE
out_dir=${RELEASE_DIR:-$root/build/release}
out=$out_dir/SETUP.EXE
record=$out_dir/.SETUP.EXE.inputs

if [ ! -f "$game" ]; then
    echo "stamp-release: PAYLOAD_EXE: no such file: $game" >&2
    exit 1
fi
mkdir -p "$out_dir"
inputs=$(cat "$game" | sha256sum; sha256sum <"$template"; sha256sum <"$paypack")
if [ -f "$out" ] && [ -f "$record" ] && [ "$(cat "$record")" = "$inputs" ]; then
    echo "stamp-release: $out is up to date with $game"
    exit 0
fi
rm -f "$record"
"$paypack" stamp --force -o "$out" -- "$template" "$game"
"$paypack" verify -- "$out" "$game"
printf '%s\n' "$inputs" >"$record"
echo "stamp-release: the updater for $game is $out"
