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
    (with this field 0, over the fixed and the variable part)
  variable part, from 56: length of the long name (8 bits), length of the
    folder (8 bits), long name, folder (no ending NUL), system id (16 bits),
    file attributes (24 bits), version flag (8 bits), version number
    (16 bits); left out entirely when the entry has neither long name nor
    folder
  the entry's data follows its directory entry.
The chain ends with a directory entry whose next offset is 0; it describes
no file.
"""

import argparse
import os
import struct
import sys

try:  # a C implementation where the Python in use has it
    import crcmod.predefined
    _crc16_fast = crcmod.predefined.mkCrcFun("arc")
except ImportError:
    _crc16_fast = None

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
    if _crc16_fast is not None:
        return _crc16_fast(data, crc)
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


def variable_part(long_name, folder):
    """The variable part of a type 2 entry that names a long name and a
    folder; empty when there is neither."""
    if not long_name and not folder:
        return b""
    lname = long_name.encode("ascii")
    dname = folder.encode("ascii")
    if len(lname) > 255 or len(dname) > 255:
        raise ValueError("long name or folder longer than 255 bytes")
    return (struct.pack("<BB", len(lname), len(dname)) + lname + dname
            + struct.pack("<H", 0)          # system id: Unix
            + b"\x00\x00\x00"            # file attributes
            + struct.pack("<BH", 0, 0))     # version flag and number


def directory_entry_size(long_name="", folder=""):
    return ENTRY_FIXED_SIZE + len(variable_part(long_name, folder))


def directory_entry(next_offset, data_offset, name, data, date, time,
                    long_name="", folder="", data_crc=None):
    short = name.encode("ascii")
    if len(short) > 12:
        raise ValueError("short name longer than 12 bytes: %r" % name)
    size = len(data)
    if data_crc is None:
        data_crc = crc16(data)
    fixed = (MAGIC
             + struct.pack("<BBIIHHHIIBBBBIH",
                           2,            # type
                           0,            # method: stored
                           next_offset,
                           data_offset,
                           date, time,
                           data_crc,
                           size, size,   # original, compressed
                           1, 0,         # version needed to extract
                           0,            # deleted flag
                           0,            # structure
                           0, 0)         # comment offset, length
             + short.ljust(13, b"\0"))
    # Unknown time zone (127).
    var = variable_part(long_name, folder)
    head = fixed + struct.pack("<HB", len(var), 127)
    entry = head + struct.pack("<H", 0) + var
    return head + struct.pack("<H", crc16(entry)) + var


def end_entry():
    """The entry that closes the chain: next offset 0, no file."""
    fixed = MAGIC + struct.pack("<BB", 2, 0) + bytes(ENTRY_FIXED_SIZE - 6)
    return fixed


def build(names, contents, backward=False):
    """The archive's bytes. BACKWARD chains the entries from the last one in
    the file to the first (which leads to the closing entry at the end), so
    that a walk steps backward through the file."""
    date, time = dos_stamp()
    offsets = []
    here = ARCHIVE_HEADER_SIZE
    for data in contents:
        offsets.append(here)
        here += ENTRY_FIXED_SIZE + len(data)
    closing = here
    if backward:
        first = offsets[-1] if offsets else closing
        following = [closing] + offsets[:-1]
    else:
        first = offsets[0] if offsets else closing
        following = offsets[1:] + [closing]
    out = bytearray()
    out += archive_header(first)
    for name, data, at, next_offset in zip(names, contents, offsets, following):
        out += directory_entry(next_offset, at + ENTRY_FIXED_SIZE, name, data, date, time)
        out += data
    out += end_entry()
    return bytes(out)


def write(path, entries):
    """Writes a ZOO archive to PATH front to back, without holding it in
    memory. ENTRIES yields (short name, long name, folder, data) for each
    file; long name and folder may be empty."""
    date, time = dos_stamp()
    with open(path, "wb") as f:
        f.write(archive_header(ARCHIVE_HEADER_SIZE))
        here = ARCHIVE_HEADER_SIZE
        for short, long_name, folder, data in entries:
            data_offset = here + directory_entry_size(long_name, folder)
            next_offset = data_offset + len(data)
            f.write(directory_entry(next_offset, data_offset, short, data, date, time,
                                    long_name, folder))
            f.write(data)
            here = next_offset
        f.write(end_entry())


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("output")
    ap.add_argument("count", type=int)
    ap.add_argument("--backward", action="store_true",
                    help="chain the entries from the last in the file to the first")
    args = ap.parse_args(argv)
    names = ["F%05d.TXT" % i for i in range(args.count)]
    contents = [("entry %d\n" % i).encode("ascii") for i in range(args.count)]
    with open(args.output, "wb") as f:
        f.write(build(names, contents, args.backward))
    return 0


if __name__ == "__main__":
    sys.exit(main())
