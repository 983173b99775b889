"""Archive headers built byte by byte, for the fixtures no archiver here
writes (tests/fixtures/handbuilt.py) and the sparse archives of many GiB
(tests/programs/tarnwick/make_large.py). Each function gives one header's
bytes, little-endian, as the format lays it out; names are bytes."""
import struct
import zlib

ZOO_MAGIC = 0xFDC4A7DC
ZOO_ENTRY = 56


def crc16(data, crc=0):
    """The CRC-16 of LZH archives (polynomial A001h, reflected)."""
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


# ---- ARC and PAK -------------------------------------------------------------

def arc_header(name, size, method=2, date=0, time=0, crc=0):
    """29 bytes (25 when the method is 1, which keeps no original size):
    1Ah, method, 13-byte name field, compressed size, date, time, CRC, size."""
    head = struct.pack("<BB13sIHHH", 0x1A, method, name, size, date, time, crc)
    return head if method == 1 else head + struct.pack("<I", size)


# ---- ZOO -----------------------------------------------------------------------

def zoo_header(first):
    """The archive header: text, magic, the first directory entry's offset and
    its negation, version bytes."""
    return b"ZOO 2.10 Archive.\x1a".ljust(20, b"\0") + struct.pack("<IIiBBIHB", ZOO_MAGIC, first, -first, 2, 0, 0,
                                                                   0, 0)


def zoo_entry(name, next_at, data_at=0, size=0, date=0, time=0, deleted=False):
    """A 56-byte directory entry: its next pointer, where its data lies, and
    a 13-byte name field."""
    entry = struct.pack("<IBBIIHHHIIBBBBIH13s", ZOO_MAGIC, 1, 0, next_at, data_at, date, time, 0, size, size, 2, 0,
                        1 if deleted else 0, 0, 0, 0, name)
    return entry.ljust(ZOO_ENTRY, b"\0")


def zoo_end():
    """The entry whose next pointer of 0 ends the chain."""
    return struct.pack("<IBBI", ZOO_MAGIC, 1, 0, 0).ljust(ZOO_ENTRY, b"\0")


# ---- LZH -----------------------------------------------------------------------

def lzh0_header(method, size, name, time=0, date=0, crc=0):
    """A level 0 header: its length and checksum, method, sizes, DOS time and
    date, attribute 20h, level 0, the name and the CRC of the data."""
    body = struct.pack("<5sIIHHBBB", method, size, size, time, date, 0x20, 0, len(name)) + name
    body += struct.pack("<H", crc)
    return bytes([len(body), sum(body) & 0xFF]) + body


def lzh2_header(method, size, stamp, crc, os, extended):
    """A level 2 header: the 24-byte base (Unix time stamp, CRC of the data,
    OS byte), then the extended headers (type, data), each preceded by its
    size; the header length counts them all. Where the first extended header
    is of type 00h with two bytes of data, they become the header's own CRC."""
    chain = b""
    for k, (kind, data) in enumerate(extended):
        following = 1 + len(extended[k + 1][1]) + 2 if k + 1 < len(extended) else 0
        chain += bytes([kind]) + data + struct.pack("<H", following)
    first = 1 + len(extended[0][1]) + 2 if extended else 0
    base = struct.pack("<H5sIIIBBHBH", 0, method, size, size, stamp, 0x20, 2, crc, os, first)
    head = bytearray(base + chain)
    struct.pack_into("<H", head, 0, len(head))
    if extended and extended[0][0] == 0x00 and len(extended[0][1]) == 2:
        struct.pack_into("<H", head, len(base) + 1, crc16(head))
    return bytes(head)


# ---- ZIP -----------------------------------------------------------------------

def zip_local(name, crc, compressed, original, flags=0, method=0, version=20, time=0, date=0, extra=b""):
    """A local file header with its name and extra field."""
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, time, date, crc, compressed, original,
                       len(name), len(extra)) + name + extra


def zip_central(name, crc, compressed, original, offset, flags=0, method=0, made_by=20, version=20, time=0, date=0,
                extra=b""):
    """A central directory record with its name and extra field."""
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, version, flags, method, time, date, crc,
                       compressed, original, len(name), len(extra), 0, 0, 0, 0, offset) + name + extra


def zip_end(entries, size, offset):
    """The end of central directory record."""
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, size, offset, 0)


# ---- ARJ -----------------------------------------------------------------------

def arj_header(name, size, file_type=0, stamp=0):
    """A header with a 30-byte first header (DOS date and time in `stamp`),
    its CRC-32, and no extended headers."""
    basic = struct.pack("<BBBBBBBBIIIIHHBB", 30, 11, 1, 0, 0, 0, file_type, 0, stamp, size, size, 0, 0, 0x20, 0,
                        0) + name + b"\0" + b"\0"
    return b"\x60\xea" + struct.pack("<H", len(basic)) + basic + struct.pack("<I", zlib.crc32(basic)) + b"\0\0"
