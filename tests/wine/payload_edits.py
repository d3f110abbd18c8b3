"""Damage to a payload that still decodes: the edits that only the update's
check of the header's length and CRC-32 can notice. Each takes the bytes of
the resource "EXE" and returns them damaged; a payload that offers no place
for the edit raises RigError.

The token layout is the format's (payload/PayloadFormat.h); `tokens` walks it
as the decoder does, and `unpack` is a plain decoder for choosing edits that
change the output.
"""

import zlib
from collections import namedtuple

from rig import RigError

HEADER = 16

Token = namedtuple("Token", "kind at produced length distance")


def _le32(data, at):
    return int.from_bytes(data[at:at + 4], "little")


def _long_length(code):
    if code < 253:
        return code + 3
    return {253: 256, 254: 1024, 255: 4096}[code]


def tokens(payload):
    """The payload's tokens in order: kind ("literal", "run", "short",
    "medium", "long"), offset of its first byte in the payload, bytes
    produced before it, its length and its distance (None for literals)."""
    packed, unpacked = _le32(payload, 4), _le32(payload, 8)
    stream = payload[HEADER:HEADER + packed]
    pos, produced, count = 1, 0, 0
    flag = stream[0]
    while produced < unpacked:
        at = HEADER + pos
        if not flag & 0x80:
            token = Token("literal", at, produced, 1, None)
            pos += 1
        else:
            first = stream[pos]
            if first < 0x80 and first & 3 == 3:
                token = Token("run", at, produced, 9 + (first >> 2), None)
                pos += 1 + token.length
            elif first < 0x80:
                token = Token("short", at, produced, (first & 3) + 2, (first >> 2) + 1)
                pos += 1
            elif not first & 0x40:
                second = stream[pos + 1]
                token = Token("medium", at, produced, (second & 15) + 3, ((first & 0x3F) << 4 | second >> 4) + 1)
                pos += 2
            else:
                second, code = stream[pos + 1], stream[pos + 2]
                token = Token("long", at, produced, _long_length(code), ((first & 0x3F) << 8 | second) + 1)
                pos += 3
        yield token
        produced += token.length
        flag = (flag << 1) & 0xFF
        count += 1
        if count == 8:
            flag = stream[pos] if pos < len(stream) else 0
            pos += 1
            count = 0


def _flip(payload, at, bit):
    damaged = bytearray(payload)
    damaged[at] ^= bit
    return bytes(damaged)


def flip_in_literal_run(payload):
    """One bit of the first literal byte of the first LiteralRun."""
    for token in tokens(payload):
        if token.kind == "run":
            return _flip(payload, token.at + 1, 0x01)
    raise RigError("the payload has no literal run")


def flip_in_match_distance(payload):
    """The lowest bit of the distance of the first MediumMatch or LongMatch
    whose other distance still lies inside the output and copies other
    bytes: the decoder takes it, and the output changes."""
    out = bytearray()
    data = payload
    for token in tokens(payload):
        if token.kind in ("medium", "long"):
            other = ((token.distance - 1) ^ 1) + 1
            if 1 <= other <= token.produced and token.length <= min(token.distance, other):
                start = token.produced
                if out[start - token.distance:start - token.distance + token.length] != \
                        out[start - other:start - other + token.length]:
                    # Medium: the distance's low bit is bit 4 of the second
                    # byte; long: bit 0 of the second byte.
                    return _flip(payload, token.at + 1, 0x10 if token.kind == "medium" else 0x01)
        if token.kind == "literal":
            out.append(data[token.at])
        elif token.kind == "run":
            out += data[token.at + 1:token.at + 1 + token.length]
        else:
            for _ in range(token.length):
                out.append(out[-token.distance])
    raise RigError("the payload has no match whose distance can be changed")


def flip_in_crc(payload):
    """One bit of the header's CRC-32 (bytes 12-15)."""
    return _flip(payload, 12, 0x01)


def shorter_header_length(payload):
    """An unpacked_size that ends inside the last token, which the decoder
    then writes whole: the output is longer than the header says."""
    last = None
    for token in tokens(payload):
        last = token
    if last is None or last.length < 2:
        raise RigError("the payload's last token is a single byte")
    damaged = bytearray(payload)
    damaged[8:12] = (last.produced + 1).to_bytes(4, "little")
    return bytes(damaged)


def literal_payload(data):
    """A payload of our own making, whole and with the right CRC-32, whose
    token stream is `data` as literals: what another packer could give for
    bytes that are no program. The payload it is given is not used."""
    stream = bytearray()
    for i in range(0, len(data), 8):
        stream.append(0)
        stream += data[i:i + 8]
    header = b"PYPK" + len(stream).to_bytes(4, "little") + len(data).to_bytes(4, "little") + \
        zlib.crc32(data).to_bytes(4, "little")
    return header + bytes(stream)


# A DOS header whose e_lfanew points far past the end of its 64 bytes.
DOS_STUB_POINTING_PAST_THE_END = b"MZ" + bytes(58) + (0x00100000).to_bytes(4, "little")
