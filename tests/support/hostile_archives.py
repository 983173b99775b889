"""Archives built to do harm on extraction: names that leave the target
folder, links that point out of it, entries whose data overlaps. Shared by
the extraction tests and the extraction safety survey (bench/extract)."""
import os
import random
import struct
import zipfile
import zlib

import archive_bytes


def hostile_zip(path, entries):
    """A ZIP written on Unix: (name, data) for files, (name, None) for
    folders, (name, target, "link") for links, (name, data, mode) for files of
    a given mode; names and targets as given, whatever they hold."""
    with zipfile.ZipFile(path, "w") as z:
        for entry in entries:
            name, content = entry[0], entry[1]
            info = zipfile.ZipInfo(name, date_time=(2001, 2, 3, 4, 5, 6))
            info.create_system = 3
            if len(entry) == 3 and entry[2] == "link":
                info.external_attr = (0o120777 << 16)
            elif len(entry) == 3:
                info.external_attr = (entry[2] << 16)
            elif content is None:
                info.external_attr = (0o40755 << 16) | 0x10
                content = b""
            else:
                info.external_attr = (0o100644 << 16)
            z.writestr(info, content)


def overlapping_zip(path):
    """Two stored entries where the first's data (by its central record's
    size) holds the second's header and data; the walk still finds the
    second (after the first's local header, which gives no size)."""
    ab = archive_bytes
    inner_data = b"inner data\n"
    inner = ab.zip_local(b"inner.txt", zlib.crc32(inner_data), len(inner_data), len(inner_data)) + inner_data
    outer_data = b"P" * 24 + inner
    outer = ab.zip_local(b"outer.txt", 0, 0, 0, flags=8) + outer_data
    central = ab.zip_central(b"outer.txt", zlib.crc32(outer_data), len(outer_data), len(outer_data), 0, flags=8) + \
        ab.zip_central(b"inner.txt", zlib.crc32(inner_data), len(inner_data), len(inner_data),
                       len(outer) - len(inner))
    with open(path, "wb") as f:
        f.write(outer + central + ab.zip_end(2, len(central), len(outer)))


def hostile_lzh(path, entries):
    """A level-0 LZH archive of stored entries: (name bytes, data); data None
    for a link, whose name is "name|target"."""
    out = b""
    for name, content in entries:
        if content is None:
            out += archive_bytes.lzh0_header(b"-lhd-", 0, name)
            continue
        out += archive_bytes.lzh0_header(b"-lh0-", len(content), name, crc=archive_bytes.crc16(content)) + content
    with open(path, "wb") as f:
        f.write(out + b"\0")


def deflate(data):
    """A raw Deflate stream, as ZIP keeps it."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def text(size, seed=1):
    """Words of pseudo-random text: it compresses, yet no two runs of it
    repeat for long."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 9))) for _ in range(512)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def raw_zip(path, entries):
    """A ZIP laid out by hand, headers saying what they are told: each entry
    a dict of name (bytes), data (as stored), crc, size (the original size
    declared), method (0 or 8) and, to share an earlier entry's local header
    and data, "at" (that entry's index)."""
    ab = archive_bytes
    body, central, offsets = b"", b"", []
    for e in entries:
        method = e.get("method", 0)
        if "at" in e:
            offsets.append(offsets[e["at"]])
        else:
            offsets.append(len(body))
            body += ab.zip_local(e["name"], e["crc"], len(e["data"]), e["size"], method=method) + e["data"]
        central += ab.zip_central(e["name"], e["crc"], len(e["data"]), e["size"], offsets[-1], method=method)
    with open(path, "wb") as f:
        f.write(body + central + ab.zip_end(len(entries), len(central), len(body)))


def stored(name, data, crc=None):
    """A stored entry for raw_zip, its CRC right unless given."""
    return {"name": name, "data": data, "crc": zlib.crc32(data) if crc is None else crc, "size": len(data)}


def overlap_bomb_zip(path, copies=16, size=256 << 10):
    """The overlapping ZIP bomb: one Deflate stream of `size` zeros, and
    `copies` central records (bomb00.bin, bomb01.bin, ...) all pointing at
    its one local header; `copies` times `size` bytes declared in all."""
    data = bytes(size)
    shared = {"name": b"bomb00.bin", "data": deflate(data), "crc": zlib.crc32(data), "size": size, "method": 8}
    raw_zip(path, [shared] + [dict(shared, name=b"bomb%02d.bin" % k, at=0) for k in range(1, copies)])


def past_size_zip(path, declared=1000, actual=1 << 20):
    """past.bin: a Deflate stream of `actual` zeros whose headers declare
    `declared` bytes (the CRC is the whole stream's), then ok.txt."""
    data = bytes(actual)
    raw_zip(path, [{"name": b"past.bin", "data": deflate(data), "crc": zlib.crc32(data), "size": declared, "method": 8},
                   stored(b"ok.txt", b"ok\n")])


def bad_crc_zip(path, size=64 << 10):
    """bad.bin, stored, whose CRC does not match its data; then ok.txt."""
    data = text(size)
    raw_zip(path, [stored(b"bad.bin", data, crc=zlib.crc32(data) ^ 0xFFFFFFFF), stored(b"ok.txt", b"ok\n")])


def damaged_deflate_zip(path, size=1 << 20):
    """broken.bin: a Deflate stream of text with bytes in its middle
    overwritten, so that decoding fails (or goes wrong) half way; then
    ok.txt."""
    data = text(size)
    stream = bytearray(deflate(data))
    middle = len(stream) // 2
    stream[middle:middle + 64] = b"\xff" * 64
    raw_zip(path, [{"name": b"broken.bin", "data": bytes(stream), "crc": zlib.crc32(data), "size": size, "method": 8},
                   stored(b"ok.txt", b"ok\n")])


def dos_zip(path, entries):
    """A ZIP made on MS-DOS (no Unix modes; "\\" is the separator there):
    (name, data) for files, names as given."""
    with zipfile.ZipFile(path, "w") as z:
        for name, content in entries:
            info = zipfile.ZipInfo(name, date_time=(2001, 2, 3, 4, 5, 6))
            info.create_system = 0
            info.external_attr = 0x20
            z.writestr(info, content)


def unix_lzh(path, entries):
    """A level-2 LZH archive made on Unix, of stored files with a mode:
    (name bytes, "/" between folders, data, mode); data None for a link,
    whose name is "name|target" (its mode 120777)."""
    out = b""
    for name, content, mode in entries:
        own, bar, target = name.partition(b"|")
        folder, _, base = own.rpartition(b"/")
        extended = [(0x00, b"\0\0"), (0x01, base + bar + target)]
        if folder:
            extended.append((0x02, folder.replace(b"/", b"\xff") + b"\xff"))
        extended.append((0x50, struct.pack("<H", mode)))
        if content is None:
            out += archive_bytes.lzh2_header(b"-lhd-", 0, 1000000000, 0, ord("U"), extended)
            continue
        out += archive_bytes.lzh2_header(b"-lh0-", len(content), 1000000000, archive_bytes.crc16(content), ord("U"),
                                         extended) + content
    with open(path, "wb") as f:
        f.write(out + b"\0")


def bad_crc_lzh(path, size=64 << 10):
    """bad.bin, stored, whose CRC does not match its data; then ok.txt."""
    data = text(size)
    out = archive_bytes.lzh0_header(b"-lh0-", size, b"bad.bin", crc=archive_bytes.crc16(data) ^ 0xFFFF) + data
    with open(path, "wb") as f:
        f.write(out + archive_bytes.lzh0_header(b"-lh0-", 3, b"ok.txt", crc=archive_bytes.crc16(b"ok\n")) +
                b"ok\n\0")


def truncated_lzh(path, size=64 << 10, kept=16 << 10):
    """ok.txt, then cut.bin, whose header declares `size` bytes of which the
    file holds the first `kept`: the archive ends there."""
    data = text(size)
    with open(path, "wb") as f:
        f.write(archive_bytes.lzh0_header(b"-lh0-", 3, b"ok.txt", crc=archive_bytes.crc16(b"ok\n")) + b"ok\n" +
                archive_bytes.lzh0_header(b"-lh0-", size, b"cut.bin", crc=archive_bytes.crc16(data)) + data[:kept])


def outside_of(archive):
    """The folder "outside" beside the archive being built."""
    return os.path.join(os.path.dirname(os.path.abspath(archive)), "outside")


def tree(root):
    """Every path under root: folders with "/", links as "name -> target"."""
    out = []
    for folder, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(folder, n)
            rel = os.path.relpath(p, root)
            out.append(rel + " -> " + os.readlink(p) if os.path.islink(p) else rel + "/" if os.path.isdir(p) else rel)
    return sorted(out)
