#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a library its own library does not link.

The allowed edges are the build's own: CMake writes each library's folder and the project
libraries it links (libraries.txt); a folder may include its own headers and those of every
library it reaches through links. `--self-test` plants an upward include in a copy of the tree
and expects the check to catch it.
"""
import argparse
import re
import shutil
import sys
import tempfile
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"', re.MULTILINE)


def read_libraries(path):
    """folder -> (target, [linked targets]); lines: folder target dep dep ..."""
    folders = {}
    for line in Path(path).read_text().splitlines():
        parts = line.split()
        if parts:
            folders[parts[0]] = (parts[1], parts[2:])
    return folders


def allowed(folders):
    by_target = {target: folder for folder, (target, _) in folders.items()}
    return {folder: {folder} | {by_target[d] for d in deps if d in by_target}
            for folder, (_, deps) in folders.items()}


def depth(folders):
    """How many libraries each one reaches through links: the highest reaches the most."""
    direct = allowed(folders)
    reach = {}
    for start in folders:
        seen, todo = {start}, [start]
        while todo:
            for nxt in direct[todo.pop()]:
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        reach[start] = len(seen)
    return reach


def violations(src, folders):
    closure = allowed(folders)
    found = []
    for folder in sorted(folders):
        for path in sorted((Path(src) / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for included in INCLUDE.findall(path.read_text(errors="replace")):
                if included in folders and included not in closure[folder]:
                    found.append(f"{path.relative_to(src)} includes a header of {included}/, "
                                 f"which {folders[folder][0]} does not link")
    return found


def self_test(src, folders):
    # The lowest library including the highest one's header must be caught.
    reach = depth(folders)
    order = sorted(folders, key=lambda f: reach[f])
    low, high = order[0], order[-1]
    with tempfile.TemporaryDirectory() as tmp:
        copy = Path(tmp) / "src"
        shutil.copytree(src, copy)
        planted = copy / low / "PlantedUpwardInclude.h"
        planted.write_text(f'#pragma once\n#include "{high}/Anything.h"\n')
        found = violations(copy, folders)
    if not any("PlantedUpwardInclude.h" in v for v in found):
        print(f"self-test FAILED: an include of {high}/ from {low}/ went unnoticed")
        return 1
    print(f"self-test passed: an include of {high}/ from {low}/ is caught")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--libraries", required=True)
    parser.add_argument("--src", required=True)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    folders = read_libraries(args.libraries)
    missing = [f for f in folders if not (Path(args.src) / f).is_dir()]
    if missing or len(folders) < 2:
        print(f"libraries file names no usable folders (missing: {missing})")
        return 1
    if args.self_test:
        return self_test(args.src, folders)
    found = violations(args.src, folders)
    for v in found:
        print(v)
    print(f"{len(found)} upward or sideways includes in {len(folders)} libraries")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
