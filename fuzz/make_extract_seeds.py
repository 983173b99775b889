#!/usr/bin/env python3
"""Writes the seeds of the extraction fuzzer that no fixture holds: archives
made to escape the folder they are extracted into (names with "..", absolute
and drive names, links out and files through them, overlapping ZIP data),
modes beyond 0777, names too long, duplicates and deep folders. Usage:
fuzz/make_extract_seeds.py [folder] (default fuzz/corpus/extract)."""
import os
import sys
import warnings
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import archive_bytes as ab  # noqa: E402


def unix_zip(path, entries):
    """(name, data) files, (name, None) folders, (name, target, "link") links,
    (name, data, mode) files or folders of a stored Unix mode."""
    with zipfile.ZipFile(path, "w") as z:
        for entry in entries:
            name, content = entry[0], entry[1]
            info = zipfile.ZipInfo(name, date_time=(2001, 2, 3, 4, 5, 6))
            info.create_system = 3
            if len(entry) == 3 and entry[2] == "link":
                info.external_attr = 0o120777 << 16
            elif len(entry) == 3:
                info.external_attr = entry[2] << 16
            elif content is None:
                info.external_attr = (0o40755 << 16) | 0x10
                content = b""
            else:
                info.external_attr = 0o100644 << 16
            z.writestr(info, content)


def overlapping_zip(path):
    """The first entry's data (by its central record) holds the second entry."""
    inner_data = b"inner data\n"
    inner = ab.zip_local(b"inner.txt", zlib.crc32(inner_data), len(inner_data), len(inner_data)) + inner_data
    outer_data = b"P" * 24 + inner
    outer = ab.zip_local(b"outer.txt", 0, 0, 0, flags=8) + outer_data
    central = ab.zip_central(b"outer.txt", zlib.crc32(outer_data), len(outer_data), len(outer_data), 0, flags=8) + \
        ab.zip_central(b"inner.txt", zlib.crc32(inner_data), len(inner_data), len(inner_data), len(outer) - len(inner))
    with open(path, "wb") as f:
        f.write(outer + central + ab.zip_end(2, len(central), len(outer)))


def stored_lzh(path, entries):
    """Level-0 stored entries (name bytes, data); data None for a link "name|target"."""
    out = b""
    for name, content in entries:
        if content is None:
            out += ab.lzh0_header(b"-lhd-", 0, name)
        else:
            out += ab.lzh0_header(b"-lh0-", len(content), name, crc=ab.crc16(content)) + content
    with open(path, "wb") as f:
        f.write(out + b"\0")


def main():
    warnings.filterwarnings("ignore", "Duplicate name")
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "corpus", "extract")
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)  # noqa: E731
    unix_zip(at("names-leaving.zip"), [("../up.txt", b"x"), ("a/../../up2.txt", b"x"), ("/abs.txt", b"a"),
                                       ("C:/drive.txt", b"d"), ("C:bare.txt", b"b"), ("./dot/./f", b"f"),
                                       ("..", b"x"), ("/", b"x"), ("ok.txt", b"ok")])
    unix_zip(at("links-out.zip"), [("etc", "/tmp", "link"), ("etc/passwd", b"owned"), ("up", "../outside", "link"),
                                   ("up/x", b"owned"), ("climb", "sub/../..", "link"), ("in", "sub/file", "link"),
                                   ("sub/file", b"kept"), ("sub/sibling", "../in", "link"), ("here", ".", "link"),
                                   ("there", "here/../outside", "link"), ("sub/back", "..", "link")])
    overlapping_zip(at("overlap.zip"))
    stored_lzh(at("links.lzh"), [(b"etc|/tmp", None), (b"etc\\x", b"x"), (b"up|..\\outside", None),
                                 (b"ok|in.txt", None), (b"in.txt", b"hi"), (b"..\\up.txt", b"x"), (b"\\abs.txt", b"a")])
    unix_zip(at("modes.zip"), [("d/", b"", 0o41777), ("d/setuid", b"s", 0o106755), ("d/none", b"n", 0o100000),
                               ("locked/", b"", 0o40000), ("locked/inner", b"i", 0o100644), ("fifo", b"", 0o10644)])
    unix_zip(at("long-names.zip"), [("n" * 300, b"x"), ("f" * 300 + "/x", b"x"), ("short", b"s")])
    unix_zip(at("duplicates.zip"), [("dup", b"first"), ("dup", b"second, longer"), ("f", b"file"), ("f/", None),
                                    ("f/x", b"under a file"), ("l", "dup", "link"), ("l", b"a file where a link is")])
    unix_zip(at("deep.zip"), [("a/" * 1200 + "f", b"deep"), ("b" * 200 + "/" + "c" * 200 + "/" + "d" * 200, b"long")])


if __name__ == "__main__":
    main()
