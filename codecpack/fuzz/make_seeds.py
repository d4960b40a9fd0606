#!/usr/bin/env python3
"""make_seeds.py OUT_DIR FIXTURE_DIR MPEG_MEDIA_DIR [FUZZ_MEDIA_DIR]: seeds for the fuzz entries, one folder per codec.

Each seed is one stream in the entry's input form (CodecpackFuzz.cpp): a control byte (output
capacity), the codec's choice byte (AAC stream format, APE first-byte index), the head data, then the
inputs a client would give, each behind a 16-bit little-endian length. The streams are the test
fixtures made at build time and, in FUZZ_MEDIA_DIR, the short streams make_media.sh makes for the
fuzz entries alone (FLAC, ALAC and DTS in the shapes the fixtures leave out). No Debian tool encodes
APE, so its seeds are made here: stream descriptions of every version family and compression level,
with frames of deterministic noise behind real frame headers, which the range decoder, predictors and
filters run through before the CRC refuses them; the real files of scripts/media/ape.list are added
from the media cache named by CORVO_MEDIA_CACHE (else the cache scripts/fetch-media.sh fills) when
they have been fetched, as are the ASF files of scripts/media/wma.list for WMA. The inputs kept in
seeds/<codec>/ beside this script (faults fuzzing found, minimised) are copied in as they are, so
every replay runs them again.
"""
import os
import random
import struct
import sys
import uuid

CAPACITY_64K = 6
FRAMES_PER_SEED = 12
MAX_CHUNK = 0xFFFF


def seed(inputs, head=b"", choices=0, capacity=CAPACITY_64K):
    out = bytearray([capacity, choices])
    for part in [head] + list(inputs):
        part = bytes(part[:MAX_CHUNK])
        out += struct.pack("<H", len(part)) + part
    return bytes(out)


def media_cache():
    cache = os.environ.get("CORVO_MEDIA_CACHE")
    if cache:
        return cache
    xdg = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(xdg, "corvo-media")


def read(path):
    with open(path, "rb") as f:
        return f.read()


# AAC: ADTS frames as raw access units behind their AudioSpecificConfig, the ADTS stream itself, and
# the LOAS streams.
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


def aac_seeds(fixtures):
    seeds = {}
    for name in sorted(os.listdir(fixtures)):
        path = os.path.join(fixtures, name)
        stem, ext = os.path.splitext(name)
        if "bench" in name:
            continue
        if ext == ".aac":
            frames = list(adts_frames(read(path)))[:FRAMES_PER_SEED]
            if not frames:
                continue
            h = frames[0]
            profile, rate_index = h[2] >> 6, (h[2] >> 2) & 0xF
            channels = ((h[2] & 1) << 2) | (h[3] >> 6)
            asc = struct.pack(">H", ((profile + 1) << 11) | (rate_index << 7) | (channels << 3))
            raw = [f[7 if f[1] & 1 else 9:] for f in frames]
            seeds[stem + "_raw"] = seed(raw, asc, choices=0)
            stream = b"".join(frames)
            half = len(stream) // 2
            seeds[stem + "_adts"] = seed([stream[:half], stream[half:]], choices=1)
        elif ext == ".latm":
            data = read(path)[:16384]
            seeds[stem + "_loas"] = seed([data[:4096], data[4096:]], choices=4)
    return seeds


def mp3_seeds(media):
    seeds = {}
    for name in sorted(os.listdir(media)):
        stem, ext = os.path.splitext(name)
        if ext in (".mp3", ".mp2"):
            data = read(os.path.join(media, name))[:16384]
            seeds[stem] = seed([data[i:i + 4096] for i in range(0, len(data), 4096)])
    return seeds


# APE: the decoder context's stream description as head data, then one frame per input.
def ape_stream(f):
    le16 = lambda at: f[at] | f[at + 1] << 8
    le32 = lambda at: le16(at) | le16(at + 2) << 16
    if len(f) < 52 or f[:4] != b"MAC ":
        return None
    version = le16(4)
    if version >= 3980:
        h = le32(8)
        level, bpf, final, frames = le16(h), le32(h + 4), le32(h + 8), le32(h + 12)
        bits, channels, rate = le16(h + 16), le16(h + 18), le32(h + 20)
        table = le32(8) + le32(12)
    else:
        level, flags, channels, rate = le16(6), le16(8), le16(10), le32(12)
        frames, final = le32(24), le32(28)
        at = 32 + (4 if flags & 4 else 0) + (4 if flags & 16 else 0)
        bits = 8 if flags & 1 else 24 if flags & 8 else 16
        bpf = 73728 * 4 if version >= 3950 else 73728 if version >= 3900 else 9216
        table = at + (0 if flags & 32 else le32(16))
    if frames == 0 or table + 4 * frames > len(f):
        return None
    context = bytearray(88)
    struct.pack_into("<I", context, 8, final + bpf * (frames - 1))
    struct.pack_into("<H", context, 16, version)
    struct.pack_into("<H", context, 64, level)
    struct.pack_into("<IIIHHI", context, 68, bpf, final, frames, bits, channels, rate)
    starts = [le32(table + 4 * i) for i in range(frames)]
    inputs = []
    for i, start in enumerate(starts):
        skip = (start - starts[0]) & 3
        end = len(f) if i + 1 == frames else starts[0] + ((starts[i + 1] - starts[0] + 3) & ~3)
        inputs.append(f[start - skip:end])
    # The first frame starts a word (first-byte index 3) at time 0.
    whole = seed(inputs[:4], bytes(context), choices=3)
    # The same frames read as frames of 4096 blocks: the range decoder runs through real data and the
    # CRC check fails at the end, a thousand times faster than decoding a real frame's 294912 blocks.
    struct.pack_into("<III", context, 68, 4096, 4096, frames)
    struct.pack_into("<I", context, 8, 4096 * frames)
    return whole, seed(inputs[:4], bytes(context), choices=3)


def ape_context(version, level, channels, bits, blocks_per_frame, frames, rate=44100):
    context = bytearray(88)
    struct.pack_into("<I", context, 8, blocks_per_frame * frames)
    struct.pack_into("<H", context, 16, version)
    struct.pack_into("<H", context, 64, level)
    struct.pack_into("<IIIHHI", context, 68, blocks_per_frame, blocks_per_frame, frames, bits, channels, rate)
    return bytes(context)


# A frame as the decoder reads it: the CRC word (its top bit announcing a flags word from 3830 on),
# the flags word, then range-coded bytes, here noise from a fixed generator.
def ape_frame(rng, size, flags=None):
    head = struct.pack("<I", 0x12345678 | (0x80000000 if flags is not None else 0))
    if flags is not None:
        head += struct.pack("<I", flags)
    return head + bytes(rng.getrandbits(8) for _ in range(size))


# Every version family the decoder tells apart (residual coding from 3990, flags from 3830) at every
# compression level, and the channel, depth and flag shapes besides: short frames of 4096 blocks.
def ape_made_seeds():
    seeds = {}
    rng = random.Random(3990)
    for version in (3800, 3930, 3950, 3990):
        for level in (1000, 2000, 3000, 4000, 5000):
            flags = None if version <= 3820 else 0
            frames = [ape_frame(rng, 3000, flags) for _ in range(3)]
            seeds["made_v%d_level%d" % (version, level)] = seed(
                frames, ape_context(version, level, 2, 16, 4096, len(frames)), choices=3)
    shapes = (("mono_16", 1, 16, 0), ("stereo_24", 2, 24, 0), ("mono_8", 1, 8, 0),
              ("pseudo_stereo", 2, 16, 4), ("silent", 2, 16, 3), ("silent_left", 2, 16, 1))
    for name, channels, bits, flags in shapes:
        frames = [ape_frame(rng, 2000, flags) for _ in range(2)]
        seeds["made_v3990_" + name] = seed(frames, ape_context(3990, 3000, channels, bits, 4096, len(frames)),
                                           choices=3)
    # A first frame starting inside its word (first-byte index 1).
    frames = [b"\0\0" + ape_frame(rng, 2000, 0)]
    seeds["made_v3990_inside_a_word"] = seed(frames, ape_context(3990, 2000, 2, 16, 4096, 1), choices=1)
    return seeds


def ape_seeds(_fixtures):
    cache = media_cache()
    seeds = ape_made_seeds()
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "scripts", "media", "ape.list")) as lst:
        for line in lst:
            parts = line.split()
            if len(parts) < 2 or line.startswith("#"):
                continue
            path = os.path.join(cache, parts[0], parts[1])
            if cache and os.path.isfile(path):
                made = ape_stream(read(path))
                if made:
                    name = os.path.splitext(os.path.basename(path))[0]
                    seeds[name], seeds[name + "_short_frames"] = made
    return seeds


# FLAC: the stream information as the adapter's record (rate at 16, channels at 20, bits at 28),
# then the frames found behind the metadata.
def streams_in(folders, ext):
    for folder in folders:
        if folder and os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.endswith(ext):
                    yield name, os.path.join(folder, name)


def flac_seeds(folders):
    seeds = {}
    for name, path in streams_in(folders, ".flac"):
        f = read(path)
        pos, info = 4, None
        while pos + 4 <= len(f):
            last, kind, size = f[pos] >> 7, f[pos] & 0x7F, int.from_bytes(f[pos + 1:pos + 4], "big")
            if kind == 0:
                bits = int.from_bytes(f[pos + 14:pos + 22], "big")
                info = (bits >> 44, ((bits >> 41) & 7) + 1, ((bits >> 36) & 31) + 1)
            pos += 4 + size
            if last:
                break
        if info is None:
            continue
        record = bytearray(32)
        struct.pack_into("<ii", record, 16, info[0], info[1])
        struct.pack_into("<i", record, 28, info[2])
        syncs = [i for i in range(pos, len(f) - 1) if f[i] == 0xFF and f[i + 1] in (0xF8, 0xF9)]
        frames = [f[a:b] for a, b in zip(syncs, syncs[1:] + [len(f)])][:FRAMES_PER_SEED]
        seeds[os.path.splitext(name)[0]] = seed(frames, bytes(record), capacity=7)
    return seeds


# ALAC: the magic cookie (the "alac" atom inside the sample description) and the packets of the
# file's one track.
def mp4_atoms(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size < 8 or pos + size > end:
            return
        yield kind, pos, pos + size
        pos += size


def mp4_find(data, path, start=0, end=None):
    end = len(data) if end is None else end
    for kind, a, b in mp4_atoms(data, start, end):
        if kind == path[0]:
            return (a, b) if len(path) == 1 else mp4_find(data, path[1:], a + 8, b)
    return None


def alac_seeds(folders):
    seeds = {}
    for name, path in streams_in(folders, ".m4a"):
        f = read(path)
        stbl = mp4_find(f, [b"moov", b"trak", b"mdia", b"minf", b"stbl"])
        if not stbl:
            continue
        inside = (stbl[0] + 8, stbl[1])
        stsd = mp4_find(f, [b"stsd"], *inside)
        if not stsd or f.find(b"alac", stsd[0] + 16 + 8) < 0:
            continue
        cookie_at = f.find(b"alac", stsd[0] + 16 + 8) - 4
        cookie = f[cookie_at:cookie_at + struct.unpack(">I", f[cookie_at:cookie_at + 4])[0]]
        stsz, stco, stsc = (mp4_find(f, [k], *inside) for k in (b"stsz", b"stco", b"stsc"))
        sizes = [struct.unpack(">I", f[stsz[0] + 20 + 4 * i:stsz[0] + 24 + 4 * i])[0]
                 for i in range(struct.unpack(">I", f[stsz[0] + 16:stsz[0] + 20])[0])]
        chunks = [struct.unpack(">I", f[stco[0] + 16 + 4 * i:stco[0] + 20 + 4 * i])[0]
                  for i in range(struct.unpack(">I", f[stco[0] + 12:stco[0] + 16])[0])]
        runs = [struct.unpack(">III", f[stsc[0] + 16 + 12 * i:stsc[0] + 28 + 12 * i])
                for i in range(struct.unpack(">I", f[stsc[0] + 12:stsc[0] + 16])[0])]
        packets, sample = [], 0
        for c, offset in enumerate(chunks):
            per = [r[1] for r in runs if r[0] <= c + 1][-1]
            for _ in range(per):
                if sample < len(sizes):
                    packets.append(f[offset:offset + sizes[sample]])
                    offset += sizes[sample]
                    sample += 1
        seeds[os.path.splitext(name)[0]] = seed(packets[:4], cookie, capacity=7)
    return seeds


# AMR-NB: the head record (samples per frame in its fourth word), then one frame per input.
def amr_seeds(fixtures):
    sizes = [12, 13, 15, 17, 19, 20, 26, 31, 5]
    seeds = {}
    for mode in range(8):
        f = read(os.path.join(fixtures, "amr_mode%d.amr" % mode))
        pos, frames = 6, []
        while pos < len(f) and len(frames) < FRAMES_PER_SEED:
            kind = (f[pos] >> 3) & 15
            n = 1 + (sizes[kind] if kind < len(sizes) else 0)
            frames.append(f[pos:pos + n])
            pos += n
        seeds["amr_mode%d" % mode] = seed(frames, struct.pack("<IIIi", 0, 0, 0, 160))
    return seeds


# DTS: one frame per input, no head data.
def dts_seeds(folders):
    seeds = {}
    for name, path in streams_in(folders, ".dts"):
        f = read(path)
        pos, frames = 0, []
        while pos + 8 <= len(f) and f[pos:pos + 4] == b"\x7f\xfe\x80\x01" and len(frames) < 6:
            n = (((f[pos + 5] & 3) << 12) | (f[pos + 6] << 4) | (f[pos + 7] >> 4)) + 1
            frames.append(f[pos:pos + n])
            pos += n
        seeds[os.path.splitext(name)[0]] = seed(frames)
    return seeds


# WMA: the head record the client builds from the ASF header (WmaHeadData of decoder_api.h), then the
# file's first data packets, one per input; every audio stream of the fixtures and of the fetched
# real files (ASF files of scripts/media/wma.list).
ASF_HEADER = uuid.UUID("75B22630-668E-11CF-A6D9-00AA0062CE6C")
ASF_FILE_PROPERTIES = uuid.UUID("8CABDCA1-A947-11CF-8EE4-00C00C205365")
ASF_STREAM_PROPERTIES = uuid.UUID("B7DC0791-A9B7-11CF-8EE6-00C00C205365")
ASF_HEADER_EXTENSION = uuid.UUID("5FBF03B5-A92E-11CF-8EE3-00C00C205365")
ASF_EXTENDED_STREAM_PROPERTIES = uuid.UUID("14E6A5CB-C672-4332-8399-A96952065B5A")
ASF_AUDIO = uuid.UUID("F8699E40-5B4D-11CF-A8FD-00805F5C442B")
ASF_DATA = uuid.UUID("75B22636-668E-11CF-A6D9-00AA0062CE6C")


def asf_guid(data, pos):
    return uuid.UUID(bytes_le=bytes(data[pos:pos + 16]))


def asf_objects(data, start, end):
    pos = start
    while pos + 24 <= end:
        size = struct.unpack_from("<Q", data, pos + 16)[0]
        if size < 24 or pos + size > end:
            return
        yield asf_guid(data, pos), pos + 24, pos + size
        pos += size


def asf_stream(data, body, end, streams):
    if asf_guid(data, body) != ASF_AUDIO:
        return
    tsd = struct.unpack_from("<I", data, body + 40)[0]
    number = struct.unpack_from("<H", data, body + 48)[0] & 0x7F
    w = body + 54
    if w + tsd > end or tsd < 18:
        return
    tag, channels, rate, avg, align, bits, cb = struct.unpack_from("<HHIIHHH", data, w)
    streams.append((number, tag, channels, rate, avg, align, bits, bytes(data[w + 18:w + 18 + cb])))


def read_asf(data):
    if len(data) < 30 or asf_guid(data, 0) != ASF_HEADER:
        return None
    header_size = struct.unpack_from("<Q", data, 16)[0]
    packet_size = 0
    streams = []
    for gid, body, end in asf_objects(data, 30, min(header_size, len(data))):
        if gid == ASF_FILE_PROPERTIES:
            packet_size = struct.unpack_from("<I", data, body + 68)[0]
        elif gid == ASF_STREAM_PROPERTIES:
            asf_stream(data, body, end, streams)
        elif gid == ASF_HEADER_EXTENSION:
            ext_size = struct.unpack_from("<I", data, body + 18)[0]
            for egid, ebody, eend in asf_objects(data, body + 22, min(body + 22 + ext_size, end)):
                if egid != ASF_EXTENDED_STREAM_PROPERTIES:
                    continue
                names, systems = struct.unpack_from("<HH", data, ebody + 60)
                p = ebody + 64
                for _ in range(names):
                    p += 4 + struct.unpack_from("<H", data, p + 2)[0]
                for _ in range(systems):
                    p += 22 + struct.unpack_from("<I", data, p + 18)[0]
                if p + 24 <= eend and asf_guid(data, p) == ASF_STREAM_PROPERTIES:
                    asf_stream(data, p + 24, eend, streams)
    if packet_size == 0 or header_size + 16 > len(data) or asf_guid(data, header_size) != ASF_DATA:
        return None
    first = header_size + 50
    return packet_size, streams, [data[p:p + packet_size] for p in range(first, len(data), packet_size)]


def wma_head_record(packet_size, stream):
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


def wma_seeds(fixtures):
    paths = [os.path.join(fixtures, n) for n in sorted(os.listdir(fixtures)) if n.endswith(".wma")]
    cache = media_cache()
    for folder in ("libaudio-scan-perl/t/asf", "taglib/tests/data"):
        for root, _, files in sorted(os.walk(os.path.join(cache, folder))):
            paths += [os.path.join(root, n) for n in sorted(files) if n.endswith((".wma", ".wmv"))]
    seeds = {}
    for path in paths:
        asf = read_asf(read(path))
        if asf is None:
            continue
        packet_size, streams, packets = asf
        for stream in streams:
            name = "%s_stream%d" % (os.path.splitext(os.path.basename(path))[0], stream[0])
            seeds[name] = seed(packets[:8], wma_head_record(packet_size, stream))
    return seeds


# Inputs in the entry's form kept beside this script, named "kept_<file>".
def kept_inputs(codec):
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", codec)
    if not os.path.isdir(folder):
        return {}
    return {"kept_" + os.path.splitext(name)[0]: read(os.path.join(folder, name))
            for name in sorted(os.listdir(folder))}


def main():
    if len(sys.argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 1
    out, fixtures, mpeg_media = sys.argv[1:4]
    both = [fixtures, sys.argv[4] if len(sys.argv) == 5 else None]
    makers = {"aac": (aac_seeds, fixtures), "mp3": (mp3_seeds, mpeg_media), "ape": (ape_seeds, fixtures),
              "flac": (flac_seeds, both), "alac": (alac_seeds, both), "amr": (amr_seeds, fixtures),
              "dts": (dts_seeds, both), "wma": (wma_seeds, fixtures)}
    for codec, (make, source) in makers.items():
        folder = os.path.join(out, codec)
        os.makedirs(folder, exist_ok=True)
        seeds = make(source)
        seeds.update(kept_inputs(codec))
        for name, data in seeds.items():
            with open(os.path.join(folder, name + ".seed"), "wb") as f:
                f.write(data)
        print("make_seeds: %s: %d seeds" % (codec, len(seeds)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
