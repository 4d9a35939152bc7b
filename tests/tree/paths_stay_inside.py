#!/usr/bin/env python3
"""Fails when a file of the project names a path that leads out of its tree.

    paths_stay_inside.py ROOT

The tests, tools and demo reach their data through paths written in their
own text, anchored at the tree: the source-folder variables (KIV_SOURCE_DIR,
PROJECT_SOURCE_DIR, a script's SOURCE_DIR), a file's own folder ($(dirname
"$0"), __dirname, HERE, a CMake file's current folder), or the root that a
shell script has changed into. This check resolves every such path that
climbs with ".." and fails on each one that ends above the root, so a clone
of the project alone, with nothing beside it, has everything its tests read.
A path computed some other way is beyond it; the clean-clone run of the
release checklist covers those.
"""
import os
import re
import subprocess
import sys

# Anchored at the root of the tree: any ".." right after them leaves it.
ROOT_ANCHOR = re.compile(r"\b(?:KIV_SOURCE_DIR|PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|SOURCE_DIR)\b")
# Anchored at the folder of the file that names them.
FILE_ANCHOR = re.compile(
    r"""\$\(dirname\s+"?\$(?:0|\{BASH_SOURCE\[0\]\})"?\)|\b__dirname\b|\bHERE\b"""
    r"""|\$\{CMAKE_CURRENT_(?:SOURCE|LIST)_DIR\}""")
# Python's way to a file's folder and above: dirname(dirname(... __file__)).
PY_FILE = re.compile(r"((?:os\.path\.)?dirname\()+(?:os\.path\.abspath\()?__file__")
# What may stand between an anchor and the components that follow it.
JOINER = re.compile(r"""\s*(?:\)|\}|"|')?\s*(?:\+\s*)?(?:,\s*)?["']?/?""")
CLIMB = re.compile(r"\.\.(?=[/\"'\s,)}]|$)")
# A word of a shell script that begins with "..": relative to the root that
# the project's scripts change into first.
SHELL_CLIMB = re.compile(r"""(?:^|[\s"'=(])\.\./""")


def climbs_after(line, end):
    """The number of ".." components that follow position `end`."""
    count = 0
    at = end
    while True:
        joiner = JOINER.match(line, at)
        climb = CLIMB.match(line, joiner.end())
        if not climb:
            return count
        count += 1
        at = climb.end()


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             capture_output=True).stdout
        return [name for name in out.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
        return names


def problems_in(name, text):
    depth = name.count("/")
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        where = f"{name}:{number}: "
        for anchor in ROOT_ANCHOR.finditer(line):
            if climbs_after(line, anchor.end()) > 0:
                found.append(where + "climbs above the source folder: " + line.strip())
        for anchor in FILE_ANCHOR.finditer(line):
            if climbs_after(line, anchor.end()) > depth:
                found.append(where + "climbs above the tree from the file's folder: " + line.strip())
        for anchor in PY_FILE.finditer(line):
            levels = anchor.group(0).count("dirname(") - 1
            if levels + climbs_after(line, anchor.end()) > depth:
                found.append(where + "climbs above the tree from the file's folder: " + line.strip())
        if name.endswith(".sh") and SHELL_CLIMB.search(line):
            found.append(where + "a path above the root the script works in: " + line.strip())
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = []
    for name in tracked_files(root):
        if name.startswith("tests/data/"):
            continue
        try:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
        except OSError:
            continue
        if b"\0" in data:
            continue
        problems += problems_in(name, data.decode("utf-8", "replace"))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} path(s) lead out of the tree; keep what the project reads inside it")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
