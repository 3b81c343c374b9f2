#!/usr/bin/env python3
"""Fails when a text passed to Tr() has no entry in a shipped language file that has added
texts, when such a file names a text the program no longer has, or when a box, a message
or a status panel of the windows is given a literal text that bypasses Tr().

Texts are the string literals inside Tr(...) and TrLater(...) calls (a text worded when it
is shown), and the verdict words, which reach Tr() through VerdictText().
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIRST_ADDED = 196  # the windows' own entries come first
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
# Adjacent literals are one text, as the compiler joins them (a long text is broken so).
JOINED = re.compile(r'(?:"(?:[^"\\]|\\.)*"\s*)+')


def tr_texts():
    texts = set()
    for path in sorted((ROOT / "src").rglob("*.cpp")):
        source = path.read_text(encoding="utf-8")
        for match in re.finditer(r"\b(?:Tr|TrLater)\(", source):
            depth, end = 1, match.end()
            while depth and end < len(source):
                depth += {"(": 1, ")": -1}.get(source[end], 0)
                end += 1
            for joined in JOINED.findall(source[match.end():end]):
                texts.add("".join(LITERAL.findall(joined)))
    verdicts = (ROOT / "src/device/LineVerdict.cpp").read_text(encoding="utf-8")
    body = verdicts.split("VerdictText(LineVerdict verdict) {", 1)[1].split("\n}\n", 1)[0]
    texts.update(re.findall(r'return "([^"]+)";', body))
    return {text.encode().decode("unicode_escape").encode("latin-1").decode("utf-8")
            for text in texts if text}


# What a user reads in a box or a panel; its first argument is the text.
SHOWN = re.compile(r"\b(MessageBox|ShowMessage|ShowNotice|SetPanelText|Report|Note)\(\s*"
                   r"(?:MainStatusBar::\w+,\s*)?QStringLiteral\(\s*\"([^\"]*)\"")
# Said when the language file itself failed: in the words the program is written in.
UNTRANSLATED = {"Wrong Language File, not completely loaded", "Error Loading Language File"}


def bypassing_literals():
    found = []
    for folder in ("ui", "station", "settings", "workbook"):
        for path in sorted((ROOT / "src" / folder).rglob("*.cpp")):
            source = path.read_text(encoding="utf-8")
            for match in SHOWN.finditer(source):
                text = match.group(2)
                if re.search(r"[A-Za-z]{2}", text) and text not in UNTRANSLATED:
                    line = source.count("\n", 0, match.start()) + 1
                    found.append(f"{path.relative_to(ROOT)}:{line}: {match.group(1)} shows "
                                 f"{text!r} without Tr()")
    return found


def added_entries(path):
    lines = path.read_bytes().decode("utf-8-sig").split("\r\n")[FIRST_ADDED:]
    return {line.split("=", 1)[0] for line in lines if "=" in line[1:]} - {"language"}


def main():
    wanted = tr_texts()
    failed = False
    translated = 0
    for path in sorted((ROOT / "languages").glob("*.lng")):
        entries = added_entries(path)
        if not entries:
            continue  # English: the texts as written
        translated += 1
        for text in sorted(wanted - entries):
            print(f"{path.name}: no entry for {text!r}")
            failed = True
        for text in sorted(entries - wanted):
            print(f"{path.name}: {text!r} is no text of the program")
            failed = True
    for problem in bypassing_literals():
        print(problem)
        failed = True
    if translated == 0:
        print("no language file has added texts")
        failed = True
    print(f"{len(wanted)} added texts checked in {translated} language file(s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
