#!/usr/bin/env python3
"""Builds archives of 5 GiB and more as sparse files: headers placed just past
2 GiB, past 4 GiB, and straddling both boundaries, the data between them
holes that take no disk space. One archive per format; each entry's data is
zeros (stored), so only the headers are real.

    make_large.py DIR    writes DIR/large.{zip,arc,arj,lzh,zoo} and prints
                         each archive's names, one a line, after its file name
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "support"))
from archive_bytes import arc_header as arc, arj_header, lzh2_header, zip_central, zip_end, zip_local as local, \
    zoo_end, zoo_entry, zoo_header  # noqa: E402

GIB = 1 << 30
TWO = 2 * GIB
FOUR = 4 * GIB


class Sparse:
    """A file written at chosen offsets, holes in between."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.pos = 0
        self.end = 0

    def put(self, data):
        self.f.seek(self.pos)
        self.f.write(data)
        self.pos += len(data)
        self.end = max(self.end, self.pos)

    def skip(self, n):
        self.pos += n
        self.end = max(self.end, self.pos)

    def close(self):
        self.f.truncate(self.end)
        self.f.close()


DOS_DATE = ((2024 - 1980) << 9) | (5 << 5) | 17
DOS_TIME = (12 << 11) | (34 << 5) | 28

# Where the headers stand: the data of each entry fills the file up to the next
# header. A header that "straddles" a boundary starts 8 bytes before it.
TARGETS = [
    ("first.txt", 0),
    ("below2g.bin", 4096),
    ("straddle2g.txt", TWO - 8),
    ("past2g.bin", TWO + 4096),
    ("straddle4g.txt", FOUR - 8),
    ("past4g.bin", FOUR + 8192),
    ("far.txt", FOUR + GIB + 12345),
]
LAST_DATA = 10


def walk_targets(out, header_of, targets=TARGETS):
    """Writes each entry's header at its target position, its data (a hole)
    up to the next target."""
    for i, (name, at) in enumerate(targets):
        assert out.pos == at, (name, out.pos, at)
        head = header_of(name, 0)
        size = targets[i + 1][1] - at - len(head) if i + 1 < len(targets) else LAST_DATA
        out.put(header_of(name, size))
        out.skip(size)
    return [n for n, _ in targets]


# ---- ZIP -------------------------------------------------------------------

def zip_local(name, size, streamed=False):
    nm = name.encode()
    if streamed:
        return local(nm, 0, 0, 0, flags=0x0008, version=45, time=DOS_TIME, date=DOS_DATE)
    extra = struct.pack("<HHQQ", 0x0001, 16, size, size) if size >= 0xFFFFFFFF else b""
    stored = 0xFFFFFFFF if size >= 0xFFFFFFFF else size
    return local(nm, 0, stored, stored, version=45, time=DOS_TIME, date=DOS_DATE, extra=extra)


def build_zip(path):
    """Stored entries, Zip64 where sizes or offsets need it. After the usual
    headers, an entry written as a stream past 4 GiB (flag bit 3: its sizes in
    a data descriptor and the central directory, which the Zip64 end records
    locate), and an entry of more than 32 bits of data."""
    out = Sparse(path)
    entries = []  # name, offset, size, streamed
    targets = TARGETS[:-1] + [("streamed4g.txt", FOUR + GIB + 12345)]
    for i, (name, at) in enumerate(targets):
        assert out.pos == at, (name, out.pos, at)
        if name == "streamed4g.txt":
            out.put(zip_local(name, 0, streamed=True) + b"\0" * 100 + struct.pack("<IIII", 0x08074B50, 0, 100, 100))
            entries.append((name, at, 100, True))
            continue
        size = targets[i + 1][1] - at - len(zip_local(name, 0))
        out.put(zip_local(name, size))
        out.skip(size)
        entries.append((name, at, size, False))
    for name, size in [("huge.bin", 5 * GIB), ("last.txt", LAST_DATA)]:
        entries.append((name, out.pos, size, False))
        out.put(zip_local(name, size))
        out.skip(size)
    central = b""
    for name, offset, size, streamed in entries:
        nm = name.encode()
        fields = b""
        csize, coffset = size, offset
        if size >= 0xFFFFFFFF:
            fields += struct.pack("<QQ", size, size)
            csize = 0xFFFFFFFF
        if offset >= 0xFFFFFFFF:
            fields += struct.pack("<Q", offset)
            coffset = 0xFFFFFFFF
        extra = struct.pack("<HH", 0x0001, len(fields)) + fields if fields else b""
        central += zip_central(nm, 0, csize, csize, coffset, flags=0x0008 if streamed else 0, made_by=45, version=45,
                               time=DOS_TIME, date=DOS_DATE, extra=extra)
    cd_offset = out.pos
    out.put(central)
    z64_end = out.pos
    count = len(entries)
    out.put(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), cd_offset))
    out.put(struct.pack("<IIQI", 0x07064B50, 0, z64_end, 1))
    out.put(zip_end(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF))
    out.close()
    return [e[0] for e in entries]


# ---- ARC -------------------------------------------------------------------

def arc_header(name, size):
    # Upper-case 8.3 names, as the archiver writes them.
    stem, _, ext = name.upper().partition(".")
    return arc((stem[:8] + "." + ext[:3]).encode(), size, date=DOS_DATE, time=DOS_TIME)


def build_arc(path):
    out = Sparse(path)
    walk_targets(out, arc_header)
    out.put(b"\x1a\x00")
    out.close()
    return [arc_header(n, 0)[2:15].rstrip(b"\0").decode() for n, _ in TARGETS]


# ---- ARJ -------------------------------------------------------------------

def arj(name, size, file_type=0):
    return arj_header(name.encode(), size, file_type, (DOS_DATE << 16) | DOS_TIME)


def build_arj(path):
    out = Sparse(path)
    head = arj("large.arj", 0, file_type=2)
    out.put(head)
    targets = [("first.txt", len(head))] + TARGETS[1:]
    names = walk_targets(out, arj, targets)
    out.put(b"\x60\xea\x00\x00")
    out.close()
    return names


# ---- LZH (level 2) ----------------------------------------------------------

def lzh2(name, size):
    return lzh2_header(b"-lh0-", size, 1715949268, 0, ord("U"), [(0x00, b"\0\0"), (0x01, name.encode())])


def build_lzh(path):
    out = Sparse(path)
    names = walk_targets(out, lzh2)
    out.put(b"\0")
    out.close()
    return names


# ---- ZOO --------------------------------------------------------------------

def build_zoo(path):
    """A chain whose pointers (32 bits) run between 2 and 4 GiB: forward past
    2 GiB, then back below it, then up to just under 4 GiB."""
    at = {
        "FIRST.TXT": 48,
        "PAST2G.TXT": TWO + 100,
        "BACK.TXT": 4096,
        "NEAR4G.TXT": FOUR - 200,
        "MID.TXT": 3 * GIB,
    }
    order = ["FIRST.TXT", "PAST2G.TXT", "BACK.TXT", "NEAR4G.TXT", "MID.TXT"]
    end = 3 * GIB + 4096
    out = Sparse(path)
    out.put(zoo_header(at[order[0]]))
    for i, name in enumerate(order):
        nxt = at[order[i + 1]] if i + 1 < len(order) else end
        out.pos = at[name]
        out.put(zoo_entry(name.encode(), nxt, date=DOS_DATE, time=DOS_TIME))
    out.pos = end
    out.put(zoo_end())
    out.close()
    return order


BUILDERS = {"zip": build_zip, "arc": build_arc, "arj": build_arj, "lzh": build_lzh, "zoo": build_zoo}


def main():
    folder = sys.argv[1]
    for kind, build in BUILDERS.items():
        path = os.path.join(folder, "large." + kind)
        names = build(path)
        print(path)
        for n in names:
            print("  " + n)


if __name__ == "__main__":
    main()
