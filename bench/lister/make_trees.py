#!/usr/bin/env python3
"""Deterministic file trees for the lister benchmark.

Each tree is described by a seed: the same seed gives the same folders, names,
sizes and bytes on every machine.  Three kinds are made:

  src    a source tree: about 3,000 files of 2 KB to 300 KB (sizes spread
         log-uniformly, skewed to the small end), seven in ten text that
         deflates about as source code does, the rest random bytes (images,
         fonts, compressed blobs), in about 150 nested folders; paths run from
         about 30 to 130 bytes
  media  about 300 files of 1 to 4 MB of random bytes in a dozen folders
  small  about 30,000 files of 0.2 to 4 KB, text and random mixed, in about
         600 folders

`write_tree` puts a tree on disk under one root folder; every file and folder
gets the same fixed time stamp, so the archivers see the same input each time.
`flat_names` gives every file a unique upper-case 8.3 name, for archivers
that take no folders.

    make_trees.py KIND DEST     writes the tree KIND under DEST and prints
                                its file and folder counts
"""

import argparse
import os
import random
import sys
from dataclasses import dataclass
from pathlib import Path

# 2024-01-02 03:04:06 local time, as the tiny archives use.
STAMP = 1704164646

WORDS = (
    "alpha beta cache config core data debug device driver engine event file "
    "filter font format frame graph handle hash image index input io item "
    "kernel layer layout list loader lock log main manager map memory mesh "
    "model module net node object option output packet parser path plugin "
    "pool port queue reader record render request scene schema screen script "
    "server session shader signal socket sound source stack state storage "
    "stream string style surface table task test text texture thread timer "
    "token tool track tree type util value vector view widget window worker "
    "writer zone"
).split()

FOLDERS = (
    "src include lib libs tests test unit integration fixtures docs doc tools "
    "scripts build cmake config third_party vendor external assets images "
    "icons fonts sounds shaders platform linux windows macos posix common "
    "core detail internal impl backends opengl vulkan metal network storage "
    "compression codecs parsers render renderer ui widgets themes examples "
    "samples benchmarks data locale translations generated proto api v1 v2 "
    "legacy experimental plugins drivers utils helpers"
).split()

TEXT_EXT = "c h cpp hpp cc py md txt json xml html css js cmake sh yaml ini".split()
BINARY_EXT = "png jpg ttf bin dat gz ico wav".split()

# Pieces of text for the text files: identifiers, keywords and punctuation,
# so that the files deflate about as source code does (to a third or so).
KEYWORDS = ("if for while return static const int void char struct class "
            "namespace auto unsigned size_t bool true false nullptr else "
            "switch case break default include define").split()


@dataclass
class TreeShape:
    kind: str
    root: str
    files: int
    folders: int
    min_size: int
    max_size: int
    skew: float         # sizes: min * (max/min) ** (u ** skew); 0 = uniform
    text_share: float   # share of text files; the rest are random bytes
    max_depth: int
    seed: int


TREES = {
    "src": TreeShape("src", "gallium-toolkit-3.2", 3000, 150, 2 * 1024, 300 * 1024,
                     1.8, 0.7, 7, 1101),
    "media": TreeShape("media", "family-media", 300, 12, 1024 * 1024, 4 * 1024 * 1024,
                       0.0, 0.0, 2, 2202),
    "small": TreeShape("small", "site-content", 30000, 600, 200, 4 * 1024,
                       0.0, 0.6, 6, 3303),
}


@dataclass
class Member:
    path: str       # relative to the tree's parent: root/folder/.../name
    size: int
    text: bool


def _folder_tree(shape, rng):
    """Folder paths, the root first; every folder's parent comes before it."""
    folders = [shape.root]
    depth = {shape.root: 0}
    children = {shape.root: set()}
    while len(folders) < shape.folders:
        # Shallow folders get more children, as in real trees.
        parent = rng.choice(folders[: max(1, len(folders) // 2 + 1)]
                            if rng.random() < 0.5 else folders)
        if depth[parent] >= shape.max_depth:
            continue
        if shape.kind == "media":
            name = "%d-%02d-%s" % (rng.randint(2015, 2024), rng.randint(1, 12),
                                   rng.choice(["holiday", "wedding", "garden", "lake",
                                               "birthday", "hike", "concert", "school"]))
        else:
            name = rng.choice(FOLDERS)
            if rng.random() < 0.3:
                name += rng.choice(["_", "-"]) + rng.choice(WORDS)
        if name in children[parent]:
            continue
        path = parent + "/" + name
        children[parent].add(name)
        children[path] = set()
        depth[path] = depth[parent] + 1
        folders.append(path)
    return folders


def _file_name(shape, rng, text, index):
    if shape.kind == "media":
        prefix, ext = rng.choice([("IMG_", "JPG"), ("DSC", "ARW"), ("VID_", "MP4"),
                                  ("PXL_", "jpg")])
        return "%s%05d.%s" % (prefix, index, ext)
    words = rng.sample(WORDS, rng.randint(1, 4 if shape.kind == "src" else 3))
    ext = rng.choice(TEXT_EXT if text else BINARY_EXT)
    stem = rng.choice(["_", "-", ""]).join(words)
    if shape.kind == "small" or rng.random() < 0.2:
        stem += "%s%d" % (rng.choice(["_", "-", ""]), rng.randint(0, 999))
    return stem + "." + ext


def members(kind):
    """The files of tree KIND in the order they are written, and its folders."""
    shape = TREES[kind]
    rng = random.Random(shape.seed)
    folders = _folder_tree(shape, rng)
    taken = {f: set() for f in folders}
    out = []
    for i in range(shape.files):
        folder = rng.choice(folders)
        text = rng.random() < shape.text_share
        name = _file_name(shape, rng, text, i)
        while name in taken[folder]:
            stem, dot, ext = name.rpartition(".")
            name = "%s_%d.%s" % (stem, rng.randint(0, 9999), ext)
        taken[folder].add(name)
        u = rng.random()
        if shape.skew:
            size = int(shape.min_size * (shape.max_size / shape.min_size) ** (u ** shape.skew))
        else:
            size = int(shape.min_size + (shape.max_size - shape.min_size) * u)
        out.append(Member(folder + "/" + name, size, text))
    return out, folders


def _text_lines(rng, count):
    lines = []
    for _ in range(count):
        indent = "    " * rng.randint(0, 3)
        parts = []
        for _ in range(rng.randint(2, 9)):
            r = rng.random()
            if r < 0.35:
                parts.append(rng.choice(KEYWORDS))
            elif r < 0.8:
                parts.append("_".join(rng.sample(WORDS, rng.randint(1, 3))))
            else:
                parts.append(str(rng.randint(0, 4096)))
        line = indent + " ".join(parts) + rng.choice([";", " {", "", ")", ","])
        lines.append(line.encode("ascii"))
    return lines


def contents(kind):
    """A function giving the bytes of each member of tree KIND, by index."""
    shape = TREES[kind]
    pool = _text_lines(random.Random(shape.seed + 1), 20000)

    def data(index, member):
        rng = random.Random(shape.seed * 1000003 + index)
        if not member.text:
            return rng.randbytes(member.size)
        out = bytearray()
        while len(out) < member.size:
            out += b"\n".join(rng.choices(pool, k=64)) + b"\n"
        return bytes(out[: member.size])
    return data


def write_tree(kind, dest):
    """Writes tree KIND into the folder DEST, under its root folder. Returns (files, folders)."""
    dest = Path(dest)
    files, folders = members(kind)
    for f in folders:
        (dest / f).mkdir(parents=True, exist_ok=True)
    data = contents(kind)
    for i, m in enumerate(files):
        p = dest / m.path
        p.write_bytes(data(i, m))
        os.utime(p, (STAMP, STAMP))
    for f in reversed(folders):
        os.utime(dest / f, (STAMP, STAMP))
    return files, folders


def flat_names(files):
    """A unique upper-case 8.3 name for each member: letters of its name's
    stem, a serial number, the first three letters of its extension."""
    width = len(str(len(files) - 1))
    out = []
    for i, m in enumerate(files):
        base = m.path.rsplit("/", 1)[-1]
        stem, _, ext = base.rpartition(".")
        letters = "".join(c for c in stem.upper() if c.isalnum())
        out.append("%s%0*d.%s" % (letters[: 8 - width], width, i, ext.upper()[:3]))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("kind", choices=sorted(TREES))
    ap.add_argument("dest")
    args = ap.parse_args(argv)
    files, folders = write_tree(args.kind, args.dest)
    print("%d files, %d folders, %d bytes" % (len(files), len(folders),
                                              sum(m.size for m in files)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
