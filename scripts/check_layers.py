#!/usr/bin/env python3
"""Fails when a source file includes from a folder its own folder may not use.

Each folder under src/ is one layer and one CMake target. MAY_USE says which folders a
folder may include from, the same as its target's links in its CMakeLists.txt (the check
compares them); what a used folder may use is usable too. A failure names the rule broken.
"""
import argparse
import pathlib
import re
import sys
import tempfile

# Folder: the folders it uses directly (its target's links to our own targets).
MAY_USE = {
    "tools": set(),
    "translation": {"tools"},
    "platform": {"tools", "translation"},
    "device": {"tools"},
    "links": {"device", "platform"},
    "workbook": {"tools"},
    "settings": {"tools"},
    "udp": {"tools"},
    "share": {"device", "tools"},
    "race": {"workbook", "settings", "device", "platform", "share", "tools"},
    "widgets": {"workbook", "platform", "tools"},
    "station": {"race", "links", "udp", "share"},
    "ui": {"widgets", "station"},
    "app": {"ui"},
    "sim": {"platform", "device"},
}
# CMake target of each folder, as its CMakeLists.txt names it.
TARGETS = {
    "tools": "harvel_tools", "translation": "harvel_translation", "platform": "harvel_platform", "device": "harvel_device",
    "links": "harvel_links", "workbook": "harvel_workbook", "settings": "harvel_settings",
    "udp": "harvel_udp", "share": "harvel_share", "race": "harvel_race", "station": "harvel_station",
    "widgets": "harvel_widgets",
    "ui": "harvel_ui", "app": "harvel", "sim": "vora-sim",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LINKS = re.compile(r"target_link_libraries\(\s*([\w-]+)([^)]*)\)", re.DOTALL)


def usable(folder, rules):
    """`folder` itself and every folder it may use, directly or through another."""
    seen, todo = {folder}, [folder]
    while todo:
        for used in rules.get(todo.pop(), ()):
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def folder_of(relative: str, rules):
    """The folder (layer) that holds `relative`, a path below src/."""
    folder = str(pathlib.PurePosixPath(relative).parent)
    best = None
    for name in rules:
        if folder == name or folder.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def check(root: pathlib.Path, rules=None):
    rules = MAY_USE if rules is None else rules
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        own = folder_of(relative, rules)
        if own is None:
            problems.append(f"{relative}: in no layer (add its folder to scripts/check_layers.py)")
            continue
        allowed = usable(own, rules)
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            if not (root / included).is_file():
                continue  # a file of the same folder by its bare name, or a generated one
            target = folder_of(included, rules)
            if target not in allowed:
                line = text.count("\n", 0, match.start()) + 1
                direct = ", ".join(sorted(rules[own])) or "nothing"
                problems.append(f"{relative}:{line}: {own} includes \"{included}\" from {target}; "
                                f"the rule: {own} uses {direct} (and what they use)")
    return problems


def cmake_links(root: pathlib.Path):
    """Each folder's links to our own targets, as its CMakeLists.txt says them."""
    folders = {target: folder for folder, target in TARGETS.items()}
    found = {}
    for folder, target in TARGETS.items():
        cmake = root / folder / "CMakeLists.txt"
        if not cmake.is_file():
            continue
        links = set()
        for match in LINKS.finditer(cmake.read_text(encoding="utf-8")):
            if match.group(1) == target:
                links |= {folders[word] for word in match.group(2).split() if word in folders}
        found[folder] = links - {folder}
    return found


def check_cmake(root: pathlib.Path):
    """MAY_USE must say what the targets link: the same folders, no more, no fewer."""
    problems = []
    for folder, links in sorted(cmake_links(root).items()):
        if usable(folder, {**MAY_USE, folder: links}) != usable(folder, MAY_USE):
            problems.append(f"{folder}/CMakeLists.txt links {sorted(links)}, but "
                            f"scripts/check_layers.py lets it use {sorted(MAY_USE[folder])}")
    return problems


def self_test() -> int:
    """The check itself: an upward and a sideways include fail, naming the rule; a
    downward one passes."""
    rules = {"tools": set(), "links": {"tools"}, "workbook": {"tools"}, "race": {"workbook"}}
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for name in rules:
            (root / name).mkdir()
        (root / "tools/Text.h").write_text("#pragma once\n")
        (root / "links/Link.h").write_text("#pragma once\n")
        (root / "race/Race.h").write_text('#pragma once\n#include "tools/Text.h"\n')
        if check(root, rules):
            print("self-test: a downward include was refused", file=sys.stderr)
            return 1
        for planted, at, rule in (
                ("tools/Text.h", '#include "race/Race.h"', "the rule: tools uses nothing"),
                ("workbook/Book.h", '#include "links/Link.h"', "the rule: workbook uses tools")):
            (root / planted).write_text(f"#pragma once\n{at}\n")
            problems = check(root, rules)
            if len(problems) != 1 or f"{planted}:2" not in problems[0] or rule not in problems[0]:
                print(f"self-test: {planted} was not caught with its rule: {problems}",
                      file=sys.stderr)
                return 1
            print(problems[0])
            (root / planted).unlink()
    print("self-test: an upward and a sideways include fail with their rule, a downward one "
          "passes")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent / "src"))
    parser.add_argument("--self-test", action="store_true")
    arguments = parser.parse_args()
    if arguments.self_test:
        return self_test()
    root = pathlib.Path(arguments.root)
    problems = check_cmake(root) + check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) or link(s) break the layers' rules", file=sys.stderr)
        return 1
    print("every include follows the layers' rules, which are the targets' links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
