#!/usr/bin/env python3
"""Write a ZOO archive of stored (method 0) entries.

No archiver on a current Linux machine writes ZOO, so the benchmark builds
its archive here.  Layout (little-endian throughout):

  archive header, 42 bytes
    0   text "ZOO 2.10 Archive." 1A, NUL-padded to 20 bytes
    20  magic DC A7 C4 FD
    24  offset of the first directory entry
    28  its negation
    32  major, minor version; 34 header type; 35 comment position (32 bits);
    39  comment length (16 bits); 41 version data flag
  directory entry (type 2), 56 bytes + variable part
    0   magic; 4 type; 5 method; 6 next entry's offset; 10 data offset;
    14  DOS date; 16 DOS time; 18 CRC-16 of the data; 20 original size;
    24  compressed size; 28, 29 versions; 30 deleted flag; 31 structure;
    32  comment offset; 36 comment length; 38 13-byte NUL-ended short name;
    51  length of the variable part; 53 time zone; 54 CRC-16 of the entry
  the entry's data follows its directory entry.
The chain ends with a directory entry whose next offset is 0; it describes
no file.
"""

import argparse
import os
import struct
import sys

MAGIC = b"\xdc\xa7\xc4\xfd"
ARCHIVE_HEADER_SIZE = 42
ENTRY_FIXED_SIZE = 56


def _crc16_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


_CRC16 = _crc16_table()


def crc16(data, crc=0):
    for b in data:
        crc = (crc >> 8) ^ _CRC16[(crc ^ b) & 0xFF]
    return crc


def dos_stamp(year=2024, month=1, day=2, hour=3, minute=4, second=6):
    date = ((year - 1980) << 9) | (month << 5) | day
    time = (hour << 11) | (minute << 5) | (second // 2)
    return date, time


def archive_header(first_entry):
    text = b"ZOO 2.10 Archive.\x1a".ljust(20, b"\0")
    return (text + MAGIC
            + struct.pack("<Ii", first_entry, -first_entry)
            + struct.pack("<BBBIHB", 2, 0, 1, 0, 0, 0))


def directory_entry(next_offset, data_offset, name, data, date, time):
    short = name.encode("ascii")
    if len(short) > 12:
        raise ValueError("short name longer than 12 bytes: %r" % name)
    size = len(data)
    fixed = (MAGIC
             + struct.pack("<BBIIHHHIIBBBBIH",
                           2,            # type
                           0,            # method: stored
                           next_offset,
                           data_offset,
                           date, time,
                           crc16(data),
                           size, size,   # original, compressed
                           1, 0,         # version needed to extract
                           0,            # deleted flag
                           0,            # structure
                           0, 0)         # comment offset, length
             + short.ljust(13, b"\0"))
    # Variable part left empty; unknown time zone (127).
    head = fixed + struct.pack("<HB", 0, 127)
    entry = head + struct.pack("<H", 0)
    return head + struct.pack("<H", crc16(entry))


def end_entry():
    """The entry that closes the chain: next offset 0, no file."""
    fixed = MAGIC + struct.pack("<BB", 2, 0) + bytes(ENTRY_FIXED_SIZE - 6)
    return fixed


def build(names, contents):
    date, time = dos_stamp()
    out = bytearray()
    out += archive_header(ARCHIVE_HEADER_SIZE)
    for name, data in zip(names, contents):
        here = len(out)
        data_offset = here + ENTRY_FIXED_SIZE
        next_offset = data_offset + len(data)
        out += directory_entry(next_offset, data_offset, name, data, date, time)
        out += data
    out += end_entry()
    return bytes(out)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("output")
    ap.add_argument("count", type=int)
    args = ap.parse_args(argv)
    names = ["F%05d.TXT" % i for i in range(args.count)]
    contents = [("entry %d\n" % i).encode("ascii") for i in range(args.count)]
    with open(args.output, "wb") as f:
        f.write(build(names, contents))
    return 0


if __name__ == "__main__":
    sys.exit(main())
