#!/usr/bin/python3
"""Makes the benchmark corpora from files that Debian packages put on the machine.

  pe              6,325,248 bytes: the i686 mingw-w64 runtime DLLs (debug
                  sections cut off), then its import libraries, concatenated
                  in sorted path order and cut; the size of the game build.
  pe-large        256 MiB: the 32-bit Windows DLLs and programs of the Wine
                  packages (debug sections cut off), then the pe sources, in
                  sorted path order: about 250 MB of distinct code, and the
                  last 7% repeats its start, far beyond any coder's window.
  incompressible  6,325,248 bytes of xz output (LZMA2, preset 0) over the
                  start of pe-large: the real game build packs to 0.9945 of
                  its size, so most of its payload travels as literal runs.

The same package versions give the same bytes on every machine: inputs are
taken in sorted order, the PE trimming is plain byte arithmetic and the xz
stream comes from one single-threaded encoder. Files already made by this
version of the script are kept, so a second run costs nothing.
"""

import argparse
import glob
import hashlib
import lzma
import os
import struct
import sys

PE_SIZE = 6_325_248
PE_LARGE_SIZE = 256 * 1024 * 1024
INCOMPRESSIBLE_SIZE = 6_325_248

MINGW_IMAGES = [
    "/usr/i686-w64-mingw32/lib/*.dll",
    "/usr/lib/gcc/i686-w64-mingw32/*/*.dll",
]
MINGW_IMPORT_LIBRARIES = ["/usr/i686-w64-mingw32/lib/*.a"]
WINE_IMAGES = ["/usr/lib/i386-linux-gnu/wine/i386-windows/*"]
NAMES = ["pe", "pe-large", "incompressible"]


def sorted_files(patterns):
    paths = set()
    for pattern in patterns:
        paths.update(p for p in glob.glob(pattern) if os.path.isfile(p))
    return sorted(paths)


def mingw_sources():
    return sorted_files(MINGW_IMAGES) + sorted_files(MINGW_IMPORT_LIBRARIES)


def pe_without_debug_sections(data):
    """The image up to its first debug section, or the bytes unchanged when
    they are not a PE image. Stripped builds end where the debug data starts,
    and that is what a shipped executable looks like."""
    try:
        if data[:2] != b"MZ":
            return data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            return data
        sections, _, symbols, symbol_count, optional_size = struct.unpack_from(
            "<HIIIH", data, pe + 6)
        strings = symbols + 18 * symbol_count
        table = pe + 24 + optional_size
        cut = len(data)
        for i in range(sections):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0")
            raw_size, raw_offset = struct.unpack_from("<II", data, entry + 16)
            if name.startswith(b"/") and symbols:
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)]
            if name.startswith(b".debug") and raw_size and raw_offset:
                cut = min(cut, raw_offset)
        return data[:cut]
    except (struct.error, ValueError):
        return data


def concatenated(paths, size, repeat=False):
    """The first `size` bytes of the trimmed files, in order, starting over
    from the first file when `repeat` allows; raises when they are too few."""
    parts = []
    total = 0
    while True:
        for path in paths:
            with open(path, "rb") as f:
                part = pe_without_debug_sections(f.read())
            parts.append(part[:size - total])
            total += len(parts[-1])
            if total == size:
                return b"".join(parts)
        if not repeat or total == 0:
            raise SystemExit(f"make_corpora: only {total} of {size} bytes found; "
                             "run scripts/install-deps.sh first")


def xz_output(source, size):
    """The first `size` bytes of the xz stream over a prefix of source."""
    encoder = lzma.LZMACompressor(format=lzma.FORMAT_XZ, preset=0)
    out = []
    produced = 0
    step = 1 << 20
    for offset in range(0, len(source), step):
        out.append(encoder.compress(source[offset:offset + step]))
        produced += len(out[-1])
        if produced >= size:
            break
    out.append(encoder.flush())
    data = b"".join(out)
    if len(data) < size:
        raise SystemExit("make_corpora: the xz source is too small")
    return data[:size]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir", help="where the corpora go (build/corpora)")
    parser.add_argument("--only", choices=NAMES, help="make this corpus alone")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)

    with open(__file__, "rb") as f:
        version = hashlib.sha256(f.read()).hexdigest()[:16]
    wanted = [args.only] if args.only else NAMES
    made = {}

    def corpus(name):
        if name not in made:
            if name == "pe":
                made[name] = concatenated(mingw_sources(), PE_SIZE)
            elif name == "pe-large":
                made[name] = concatenated(sorted_files(WINE_IMAGES) + mingw_sources(),
                                          PE_LARGE_SIZE, repeat=True)
            else:
                made[name] = xz_output(corpus("pe-large"), INCOMPRESSIBLE_SIZE)
        return made[name]

    for name in wanted:
        path = os.path.join(args.outdir, name)
        stamp = path + ".sha256"
        if os.path.exists(path) and os.path.exists(stamp):
            with open(stamp) as f:
                line = f.read()
            if line.endswith(f"  {name}  made-by {version}\n"):
                sys.stdout.write(line)
                continue
        data = corpus(name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
        line = f"{hashlib.sha256(data).hexdigest()}  {name}  made-by {version}\n"
        with open(stamp, "w") as f:
            f.write(line)
        sys.stdout.write(line)


if __name__ == "__main__":
    main()
