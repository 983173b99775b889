#!/usr/bin/env python3
"""Write a ZIP archive of many empty entries whose sizes sit in data descriptors.

Every entry is stored (method 0), empty, and has general-purpose flag bit 3
set: its local header gives CRC and sizes as 0 and a data descriptor (with
its signature 50 4B 07 08) follows it, as `zip` writes to a pipe.  A lister
that wants an entry's true sizes has to take them from the central
directory, which holds one record per entry.  More than 65,535 entries need
the Zip64 end-of-central-directory record and its locator; the classic end
record then holds FFFFh counts.  Offsets and sizes stay below 4 GiB, so no
entry needs a Zip64 extra field.

Layout per entry: local header (30 bytes) + name + descriptor (16 bytes);
central record (46 bytes) + name.  Names are paths "d/NNNN/fNNNNNNNN"
of 16 bytes, spread over folders of 10,000 entries, so 10 million entries
make a file of about 1.2 GB.

    make_cd_zip.py OUTPUT COUNT
"""

import argparse
import struct
import sys

LOCAL = struct.Struct("<IHHHHHIIIHH")
DESCRIPTOR = struct.Struct("<IIII")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
ZIP64_END = struct.Struct("<IQHHIIQQQQ")
ZIP64_LOCATOR = struct.Struct("<IIQI")
END = struct.Struct("<IHHHHIIH")

FLAG_DESCRIPTOR = 0x0008
VERSION_NEEDED = 20
MADE_BY = (3 << 8) | 30          # Unix, 3.0
MODE = 0o100644 << 16            # regular file, rw-r--r--
TIME, DATE = (3 << 11) | (4 << 5) | 3, ((2024 - 1980) << 9) | (1 << 5) | 2
CHUNK = 100000


def name(i):
    return b"d/%04d/f%08d" % (i // 10000, i)


def write(path, count):
    offsets = []
    with open(path, "wb") as f:
        pos = 0
        for first in range(0, count, CHUNK):
            parts = []
            for i in range(first, min(first + CHUNK, count)):
                n = name(i)
                offsets.append(pos)
                parts.append(LOCAL.pack(0x04034B50, VERSION_NEEDED, FLAG_DESCRIPTOR, 0,
                                        TIME, DATE, 0, 0, 0, len(n), 0))
                parts.append(n)
                parts.append(DESCRIPTOR.pack(0x08074B50, 0, 0, 0))
                pos += LOCAL.size + len(n) + DESCRIPTOR.size
            f.write(b"".join(parts))
        cd_start = pos
        for first in range(0, count, CHUNK):
            parts = []
            for i in range(first, min(first + CHUNK, count)):
                n = name(i)
                parts.append(CENTRAL.pack(0x02014B50, MADE_BY, VERSION_NEEDED, FLAG_DESCRIPTOR,
                                          0, TIME, DATE, 0, 0, 0, len(n), 0, 0, 0, 0, MODE,
                                          offsets[i]))
                parts.append(n)
                pos += CENTRAL.size + len(n)
            f.write(b"".join(parts))
        cd_size = pos - cd_start
        if cd_start >= 0xFFFFFFFF or cd_size >= 0xFFFFFFFF:
            raise ValueError("archive too large for 32-bit offsets")
        wide = count > 0xFFFF
        if wide:
            zip64_end = pos
            f.write(ZIP64_END.pack(0x06064B50, ZIP64_END.size - 12, 45, 45, 0, 0,
                                   count, count, cd_size, cd_start))
            f.write(ZIP64_LOCATOR.pack(0x07064B50, 0, zip64_end, 1))
        n16 = 0xFFFF if wide else count
        f.write(END.pack(0x06054B50, 0, 0, n16, n16, cd_size, cd_start, 0))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("output")
    ap.add_argument("count", type=int)
    args = ap.parse_args(argv)
    write(args.output, args.count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
