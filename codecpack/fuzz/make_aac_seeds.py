#!/usr/bin/env python3
"""make_aac_seeds.py OUT_DIR FILE.aac...: seeds for the libFuzzer entry from ADTS streams.

Each seed is one stream in the entry's input form: a selector byte (codec 0 = AAC, an output
capacity), the AudioSpecificConfig of the stream as head data, then the raw data blocks of its first
frames, each behind a 16-bit little-endian length. HE-AAC streams written by the tests (SBR and
parametric-stereo fill elements in LC frames) give the fuzzer SBR and PS payloads to start from.
"""
import os
import struct
import sys

FRAMES_PER_SEED = 12
CAPACITY_INDEX = 6  # 65536 bytes: whole frames; the fuzzer mutates the selector for the small ones


def adts_frames(data):
    pos = 0
    while pos + 7 <= len(data):
        if data[pos] != 0xFF or (data[pos + 1] & 0xF0) != 0xF0:
            break
        length = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        if length < 7 or pos + length > len(data):
            break
        yield data[pos:pos + length]
        pos += length


def seed(data):
    frames = list(adts_frames(data))
    if not frames:
        return None
    h = frames[0]
    profile = h[2] >> 6
    rate_index = (h[2] >> 2) & 0xF
    channels = ((h[2] & 1) << 2) | (h[3] >> 6)
    asc_bits = ((profile + 1) << 11) | (rate_index << 7) | (channels << 3)
    asc = struct.pack(">H", asc_bits)
    out = bytearray([CAPACITY_INDEX << 3])
    out += struct.pack("<H", len(asc)) + asc
    for f in frames[:FRAMES_PER_SEED]:
        header = 7 if f[1] & 1 else 9
        payload = f[header:]
        out += struct.pack("<H", len(payload)) + payload
    return bytes(out)


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 1
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            s = seed(f.read())
        if s is None:
            sys.stderr.write("make_aac_seeds: no ADTS frames in %s\n" % path)
            return 1
        name = os.path.splitext(os.path.basename(path))[0] + ".seed"
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(s)
    return 0


if __name__ == "__main__":
    sys.exit(main())
