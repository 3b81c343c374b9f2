#!/usr/bin/env python3
"""Fails when a source file includes from a layer above its own.

Each folder under src/ is one layer; a file may include from its own layer and from the
layers listed before it. sim/ stands beside the program and may use only the layers it
names.
"""
import argparse
import pathlib
import re
import sys
import tempfile

LAYERS = [
    "tools",
    "platform",
    "device",
    "links",
    "workbook",
    "settings",
    "udp",
    "race",
    "platform/widgets",
    "ui",
    "app",
]
# Folders outside the stack and what they may use.
BESIDE = {"sim": {"sim", "tools", "platform", "device"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(relative: str):
    """The layer (folder) that holds `relative`, a path below src/."""
    folder = str(pathlib.PurePosixPath(relative).parent)
    best = None
    for name in LAYERS + list(BESIDE):
        if folder == name or folder.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def allowed(own: str, target: str) -> bool:
    if own in BESIDE:
        return target in BESIDE[own]
    if target in BESIDE:
        return False
    return LAYERS.index(target) <= LAYERS.index(own)


def check(root: pathlib.Path):
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        own = layer_of(relative)
        if own is None:
            problems.append(f"{relative}: in no layer (add its folder to scripts/check_layers.py)")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            if not (root / included).is_file():
                continue  # a file of the same folder by its bare name, or a generated one
            target = layer_of(included)
            if target is None or not allowed(own, target):
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{relative}:{line}: {own} includes \"{included}\" from {target}, "
                                f"a layer above it")
    return problems


def self_test() -> int:
    """The check itself: an upward include must fail, a downward one pass."""
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "tools").mkdir()
        (root / "race").mkdir()
        (root / "race/Race.h").write_text('#pragma once\n#include "tools/Text.h"\n')
        (root / "tools/Text.h").write_text("#pragma once\n")
        if check(root):
            print("self-test: a downward include was refused", file=sys.stderr)
            return 1
        (root / "tools/Text.h").write_text('#pragma once\n#include "race/Race.h"\n')
        problems = check(root)
        if len(problems) != 1 or "tools/Text.h:2" not in problems[0]:
            print(f"self-test: an upward include was not caught: {problems}", file=sys.stderr)
            return 1
    print("self-test: an upward include fails the check, a downward one passes")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent / "src"))
    parser.add_argument("--self-test", action="store_true")
    arguments = parser.parse_args()
    if arguments.self_test:
        return self_test()
    problems = check(pathlib.Path(arguments.root))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) point up the layers", file=sys.stderr)
        return 1
    print("every include points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
