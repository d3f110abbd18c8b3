#!/usr/bin/python3
"""Appends deterministic generated data to a linked executable so that the
result is exactly SIZE bytes, the size of the real game's executable.

The data sits after the last section (an overlay, which the loader ignores).
It mixes incompressible stretches with repeats at short, medium and long
distances and text-like records, so that packing it exercises every token
kind and unpacking it crosses the decoder's flush boundaries with live
history. The same input always gives the same output, byte for byte.

usage: pad_executable.py IN OUT SIZE
"""

import hashlib
import os
import sys

BLOCK = 4096
WORDS = [b"Veltrane", b"Korrim", b"sprite", b"stage", b"enemy", b"score", b"level",
         b"sound", b"map", b"event", b"item", b"player", b"boss", b"save", b"menu"]


class Generator:
    """SHA-256 in counter mode: stable across Python versions and machines."""

    def __init__(self, seed):
        self.seed = seed
        self.counter = 0
        self.pool = b""

    def take(self, n):
        while len(self.pool) < n:
            self.pool += hashlib.sha256(self.seed + self.counter.to_bytes(8, "little")).digest()
            self.counter += 1
        out, self.pool = self.pool[:n], self.pool[n:]
        return out

    def below(self, n):
        return int.from_bytes(self.take(4), "little") % n


def random_block(gen, out):
    return gen.take(BLOCK)


def repeat_block(gen, out):
    # An earlier stretch with a few bytes changed: long and medium matches.
    reach = min(len(out), 16384)
    if reach < BLOCK:
        return gen.take(BLOCK)
    start = len(out) - (BLOCK + gen.below(reach - BLOCK + 1))
    block = bytearray(out[start:start + BLOCK])
    for _ in range(BLOCK // 64):
        block[gen.below(BLOCK)] = gen.take(1)[0]
    return bytes(block)


def table_block(gen, out):
    # Fixed-size records whose fields change slowly: short matches.
    block = bytearray()
    base = gen.below(1 << 16)
    while len(block) < BLOCK:
        base += 1 + gen.below(3)
        block += base.to_bytes(4, "little") + bytes(4) + gen.take(2) + b"\x00\x80\x3f\x00\x00\x00"
    return bytes(block[:BLOCK])


def text_block(gen, out):
    block = bytearray()
    while len(block) < BLOCK:
        block += WORDS[gen.below(len(WORDS))] + (b" " if gen.below(8) else b"\r\n")
    return bytes(block[:BLOCK])


KINDS = [random_block, random_block, random_block, repeat_block, table_block, text_block]


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    source, target, size = argv[1], argv[2], int(argv[3])
    with open(source, "rb") as f:
        data = bytearray(f.read())
    if len(data) > size:
        sys.stderr.write(f"pad_executable: {source} is {len(data)} bytes, more than {size}\n")
        return 1
    gen = Generator(b"Korrim overlay")
    while len(data) < size:
        data += KINDS[gen.below(len(KINDS))](gen, data)
    del data[size:]
    temporary = target + ".partial"
    with open(temporary, "wb") as f:
        f.write(data)
    os.chmod(temporary, os.stat(source).st_mode)
    os.replace(temporary, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
