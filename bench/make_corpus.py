#!/usr/bin/env python3
"""Builds the installer benchmark's corpus from files that every Debian machine has.

    make_corpus.py OUT_DIR

OUT_DIR/mixed/ gets exactly 1,820 files (an archive's largest entry count), about 60 MB of
text (C headers, Perl and Python modules, plain documentation), executables (programs and
shared libraries) and data that is already compressed (gzip files, jars, PNG images), under
DOS 8.3 names: T0001.H for text, X0001.SO for executables, Z0001.GZ for compressed data.
OUT_DIR/big/BIG.BIN is one file of 40 MiB: the start of the largest shared library, or, on a
machine without one that large, programs and libraries one after another.

Within each kind the files are taken evenly spread over the candidates in path order, so the
choice is the same on every run on one machine and is not dominated by one directory. Each
kind's list is written to OUT_DIR/mixed.sources (source path and 8.3 name a line).
"""

import os
import shutil
import sys

ENTRY_COUNT = 1820
MIB = 1024 * 1024
BIG_BYTES = 40 * MIB

# (letter, count, largest file, magic or None, [(root, suffixes)])
KINDS = [
    ("T", 300, 2 * MIB, None, [("/usr/include", (".h",))]),
    ("T", 200, 2 * MIB, None, [("/usr/share/perl", (".pm",)), ("/usr/share/perl5", (".pm",))]),
    ("T", 250, 2 * MIB, None, [("/usr/lib/python3", (".py",))]),
    ("T", 150, 2 * MIB, None, [("/usr/share/doc", ("README", "copyright", ".txt", ".md"))]),
    ("X", 200, MIB // 2, b"\x7fELF", [("/usr/bin", None)]),
    ("X", 220, MIB // 2, b"\x7fELF", [("/usr/lib/x86_64-linux-gnu", (".so",))]),
    ("Z", 250, 2 * MIB, b"\x1f\x8b", [("/usr/share/doc", (".gz",))]),
    ("Z", 100, 2 * MIB, b"\x1f\x8b", [("/usr/share/man", (".gz",))]),
    ("Z", 50, 2 * MIB, b"PK\x03\x04", [("/usr/share/java", (".jar",))]),
    ("Z", 100, 2 * MIB, b"\x89PNG", [("/usr/share/icons", (".png",)), ("/usr/share/pixmaps", (".png",))]),
]
# Where more text comes from when a machine lacks enough files of some kind.
FILL = ("T", 2 * MIB, [("/usr/share", None), ("/usr/lib", None)])


def matches(name, suffixes):
    if suffixes is None:
        return True
    return any(name.endswith(s) or name == s or (".so" == s and ".so." in name) for s in suffixes)


def candidates(roots, largest, magic, seen):
    found = []
    for root, suffixes in roots:
        for directory, subdirs, files in os.walk(root):
            subdirs.sort()
            for name in files:
                path = os.path.join(directory, name)
                if not matches(name, suffixes) or os.path.islink(path):
                    continue
                try:
                    size = os.path.getsize(path)
                    if size < 1024 or size > largest or not os.access(path, os.R_OK):
                        continue
                    real = os.path.realpath(path)
                    if real in seen:
                        continue
                    if magic is not None:
                        with open(path, "rb") as f:
                            if f.read(len(magic)) != magic:
                                continue
                except OSError:
                    continue
                found.append((path, real))
    found.sort()
    return found


def spread(found, count):
    """count items spread evenly over found (all of them when there are fewer)."""
    if len(found) <= count:
        return found
    return [found[i * len(found) // count] for i in range(count)]


def dos_extension(path):
    base = os.path.basename(path)
    ext = base.rsplit(".", 1)[1] if "." in base else ""
    ext = "".join(c for c in ext.upper() if c.isalnum())[:3]
    return ext or "BIN"


def make_big(out_dir):
    big_dir = os.path.join(out_dir, "big")
    os.makedirs(big_dir, exist_ok=True)
    target = os.path.join(big_dir, "BIG.BIN")
    libraries = []
    for directory in ("/usr/lib/x86_64-linux-gnu",):
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                libraries.append((os.path.getsize(path), path))
    libraries.sort()
    sources = []
    if libraries and libraries[-1][0] >= BIG_BYTES:
        sources = [libraries[-1][1]]
    else:
        sources = [p for _, p in libraries[::-1]] + sorted(
            os.path.join("/usr/bin", n) for n in os.listdir("/usr/bin"))
    left = BIG_BYTES
    used = []
    with open(target, "wb") as out:
        for path in sources:
            if left == 0:
                break
            try:
                with open(path, "rb") as f:
                    chunk = f.read(left)
            except OSError:
                continue
            out.write(chunk)
            left -= len(chunk)
            used.append(path)
    if left != 0:
        sys.exit("make_corpus: not enough data for the 40 MiB file")
    with open(os.path.join(out_dir, "big.sources"), "w") as f:
        f.write("".join(p + "\n" for p in used))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py OUT_DIR")
    out_dir = sys.argv[1]
    mixed = os.path.join(out_dir, "mixed")
    if os.path.isdir(mixed):
        shutil.rmtree(mixed)
    os.makedirs(mixed)

    seen = set()
    chosen = []  # (source, letter)
    for letter, count, largest, magic, roots in KINDS:
        for path, real in spread(candidates(roots, largest, magic, seen), count):
            seen.add(real)
            chosen.append((path, letter))
    if len(chosen) < ENTRY_COUNT:
        letter, largest, roots = FILL
        more = spread(candidates(roots, largest, None, seen), ENTRY_COUNT - len(chosen))
        chosen += [(path, letter) for path, _ in more]
    if len(chosen) < ENTRY_COUNT:
        sys.exit(f"make_corpus: found only {len(chosen)} files")
    chosen = chosen[:ENTRY_COUNT]

    with open(os.path.join(out_dir, "mixed.sources"), "w") as listing:
        for number, (path, letter) in enumerate(chosen, 1):
            name = f"{letter}{number:04d}.{dos_extension(path)}"
            shutil.copyfile(path, os.path.join(mixed, name))
            listing.write(f"{path} {name}\n")
    make_big(out_dir)


if __name__ == "__main__":
    main()
