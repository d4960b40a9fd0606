#!/usr/bin/env python3
"""make_wma_seeds.py OUT_DIR FILE.wma|FOLDER...: seeds for the libFuzzer entry from ASF files.

Each seed is one audio stream of a file in the entry's input form: a selector byte (codec 7 = WMA,
an output capacity), the head record the client builds from the ASF header as head data, then the
file's first data packets as inputs, each behind a 16-bit little-endian length. A folder argument
adds every .wma and .wmv file below it (the fetched real files); a missing folder is passed over.
"""
import os
import struct
import sys
import uuid

PACKETS_PER_SEED = 8
CAPACITY_INDEX = 6  # 65536 bytes; the fuzzer mutates the selector for the small ones
WMA_CODEC = 7

HEADER = uuid.UUID("75B22630-668E-11CF-A6D9-00AA0062CE6C")
FILE_PROPERTIES = uuid.UUID("8CABDCA1-A947-11CF-8EE4-00C00C205365")
STREAM_PROPERTIES = uuid.UUID("B7DC0791-A9B7-11CF-8EE6-00C00C205365")
HEADER_EXTENSION = uuid.UUID("5FBF03B5-A92E-11CF-8EE3-00C00C205365")
EXTENDED_STREAM_PROPERTIES = uuid.UUID("14E6A5CB-C672-4332-8399-A96952065B5A")
AUDIO = uuid.UUID("F8699E40-5B4D-11CF-A8FD-00805F5C442B")
DATA = uuid.UUID("75B22636-668E-11CF-A6D9-00AA0062CE6C")


def guid_at(data, pos):
    return uuid.UUID(bytes_le=bytes(data[pos:pos + 16]))


def objects(data, start, end):
    pos = start
    while pos + 24 <= end:
        size = struct.unpack_from("<Q", data, pos + 16)[0]
        if size < 24 or pos + size > end:
            return
        yield guid_at(data, pos), pos + 24, pos + size
        pos += size


def stream_properties(data, body, end, streams):
    if guid_at(data, body) != AUDIO:
        return
    tsd = struct.unpack_from("<I", data, body + 40)[0]
    number = struct.unpack_from("<H", data, body + 48)[0] & 0x7F
    w = body + 54
    if w + tsd > end or tsd < 18:
        return
    tag, channels, rate, avg, align, bits, cb = struct.unpack_from("<HHIIHHH", data, w)
    streams.append((number, tag, channels, rate, avg, align, bits, bytes(data[w + 18:w + 18 + cb])))


def read_asf(data):
    if len(data) < 30 or guid_at(data, 0) != HEADER:
        return None
    header_size = struct.unpack_from("<Q", data, 16)[0]
    packet_size = 0
    streams = []
    for gid, body, end in objects(data, 30, min(header_size, len(data))):
        if gid == FILE_PROPERTIES:
            packet_size = struct.unpack_from("<I", data, body + 68)[0]
        elif gid == STREAM_PROPERTIES:
            stream_properties(data, body, end, streams)
        elif gid == HEADER_EXTENSION:
            ext_size = struct.unpack_from("<I", data, body + 18)[0]
            for egid, ebody, eend in objects(data, body + 22, min(body + 22 + ext_size, end)):
                if egid != EXTENDED_STREAM_PROPERTIES:
                    continue
                names, systems = struct.unpack_from("<HH", data, ebody + 60)
                p = ebody + 64
                for _ in range(names):
                    p += 4 + struct.unpack_from("<H", data, p + 2)[0]
                for _ in range(systems):
                    p += 22 + struct.unpack_from("<I", data, p + 18)[0]
                if p + 24 <= eend and guid_at(data, p) == STREAM_PROPERTIES:
                    stream_properties(data, p + 24, eend, streams)
    if packet_size == 0 or guid_at(data, header_size) != DATA:
        return None
    first = header_size + 50
    packets = [bytes(data[p:p + packet_size]) for p in range(first, len(data), packet_size)]
    return packet_size, streams, packets


def head_record(packet_size, stream):
    number, tag, channels, rate, avg, align, bits, extra = stream

    def word(at):
        return struct.unpack_from("<H", extra, at)[0] if at + 2 <= len(extra) else 0

    def dword(at):
        return struct.unpack_from("<I", extra, at)[0] if at + 4 <= len(extra) else 0

    if tag in (0x160, 0x161):
        version, mask = (1 if tag == 0x160 else 2), (0x4 if channels == 1 else 0x3)
        options, options2, advanced = word(2 if tag == 0x160 else 4), 0, 0
    else:
        version, mask, options, options2, advanced = 3, dword(2), word(14), dword(10), word(16)
    record = bytearray(110)
    struct.pack_into("<IIHHIIHH", record, 0, packet_size, number, tag, channels, rate, avg * 8, align, bits)
    struct.pack_into("<H", record, 80, version)
    struct.pack_into("<IH", record, 96, mask, options)
    struct.pack_into("<IH", record, 104, options2, advanced)
    return bytes(record)


def seeds(path):
    with open(path, "rb") as f:
        asf = read_asf(f.read())
    if asf is None:
        return []
    packet_size, streams, packets = asf
    out = []
    for stream in streams:
        head = head_record(packet_size, stream)
        seed = bytearray([CAPACITY_INDEX << 3 | WMA_CODEC])
        seed += struct.pack("<H", len(head)) + head
        for packet in packets[:PACKETS_PER_SEED]:
            seed += struct.pack("<H", len(packet)) + packet
        out.append(("%s_stream%d" % (os.path.splitext(os.path.basename(path))[0], stream[0]), bytes(seed)))
    return out


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 1
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    paths = []
    for arg in sys.argv[2:]:
        if os.path.isdir(arg):
            for root, _, files in os.walk(arg):
                paths += [os.path.join(root, f) for f in sorted(files) if f.endswith((".wma", ".wmv"))]
        elif os.path.exists(arg):
            paths.append(arg)
    written = 0
    for path in paths:
        for name, seed in seeds(path):
            with open(os.path.join(out_dir, name + ".seed"), "wb") as f:
                f.write(seed)
            written += 1
    if written == 0:
        sys.stderr.write("make_wma_seeds: no ASF audio streams found\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
