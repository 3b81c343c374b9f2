#!/usr/bin/python3
"""End-to-end: workbooks other spreadsheets write, opened in the built program and saved
under a new name, read back with xlrd.

Excel 95 (gnumeric; UTF-16 texts of every script, a Mac code page), Excel 2.x to 4.0 single-sheet files, Excel 97 files with the stream
named in capitals, shared-formula texts (LibreOffice, committed), a damaged number format, a cell
beyond the last column, and files encrypted with and without the default password.
Run: test_workbooks.py --harvel PATH --sim PATH [unittest arguments]; or
test_workbooks.py --make DIR to write the files only.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import xlrd
import xlwt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, sheet_cells, wait_for  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "workbook", "fixtures")


def record(kind, body):
    return struct.pack("<HH", kind, len(body)) + body


def old_sheet(bof, records):
    """An Excel 2.x-4.0 worksheet file: a bare record stream."""
    return (record(bof, struct.pack("<HH", 0, 0x10)) + b"".join(records) +
            record(0x000A, b""))


def text8(data, word):
    return struct.pack("<H" if word else "<B", len(data)) + data


def write_old_sheets(folder):
    general, time_format = b"General", b"hh:mm:ss"
    files = {
        "excel4.xls": old_sheet(0x0409, [
            record(0x0042, struct.pack("<H", 1252)),
            record(0x041E, b"\0\0" + text8(general, False)),
            record(0x041E, b"\0\0" + text8(time_format, False)),
            record(0x0443, b"\0\0" + bytes(10)),
            record(0x0443, b"\0\1" + bytes(10)),
            record(0x0204, struct.pack("<HHH", 0, 0, 0) + text8("Zoë".encode("cp1252"), True)),
            record(0x0203, struct.pack("<HHHd", 1, 0, 1, 0.25)),
            record(0x0406, struct.pack("<HHH", 2, 0, 0) + bytes(6) + b"\xff\xff" + bytes(4)),
            record(0x0207, text8(b"four", True)),
        ]),
        "excel3.xls": old_sheet(0x0209, [
            record(0x001E, text8(general, False)),
            record(0x001E, text8(b"yyyy-mm-dd", False)),
            record(0x0243, b"\0\0" + bytes(10)),
            record(0x0243, b"\0\1" + bytes(10)),
            record(0x0204, struct.pack("<HHH", 0, 0, 0) + text8(b"Bib 3", True)),
            record(0x027E, struct.pack("<HHHI", 1, 0, 1, 36526 << 2 | 2)),
        ]),
        "excel2.xls": old_sheet(0x0009, [
            record(0x001E, text8(general, False)),
            record(0x001E, text8(b"yyyy-mm-dd", False)),
            record(0x0004, struct.pack("<HH", 0, 0) + b"\0\0\0" + text8(b"\xd6lrain", False)),
            record(0x0002, struct.pack("<HH", 1, 0) + b"\0\0\0" + struct.pack("<H", 42)),
            record(0x0003, struct.pack("<HH", 1, 1) + b"\0\1\0" + struct.pack("<d", 36526)),
        ]),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)


def results_book(path):
    book = xlwt.Workbook()
    sheet = book.add_sheet("Results")
    for col, text in enumerate(["Bib", "Name", "Time"]):
        sheet.write(0, col, text)
    sheet.write(1, 0, 7)
    sheet.write(1, 1, "Zoë Müller")
    sheet.write(1, 2, (10 * 3600 + 15 * 60 + 30) / 86400,
                xlwt.easyxf(num_format_str="hh:mm:ss"))
    book.save(path)


RESULTS = {(1, 1): "Bib", (1, 2): "Name", (1, 3): "Time", (2, 1): "7", (2, 2): "Zoë Müller",
           (2, 3): "10:15:30.0000"}


def patch_first(data, pattern, offset, value):
    at = data.index(pattern)
    return data[:at + offset] + value + data[at + offset + len(value):]


def make(folder):
    """Writes every case's file into `folder`: {name: expected cells of sheet 1, or None
    for a file that must be refused}."""
    work = tempfile.mkdtemp(dir=folder)
    cases = {}
    write_old_sheets(folder)
    cases["excel4.xls"] = {(1, 1): "Zoë", (2, 1): "6:00:00.0000", (3, 1): "four"}
    cases["excel3.xls"] = {(1, 1): "Bib 3", (2, 1): "2000-01-01"}
    cases["excel2.xls"] = {(1, 1): "Ölrain", (2, 1): "42", (2, 2): "2000-01-01"}

    plain = os.path.join(work, "results.xls")
    results_book(plain)
    # From an Excel 97 file gnumeric keeps its Unicode code page (1200) in Excel 95: texts
    # in UTF-16, which xlrd refuses; from a csv it writes Windows Western (1252).
    subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:excel_biff7", plain,
                    os.path.join(folder, "excel95-unicode.xls")], check=True, capture_output=True)
    cases["excel95-unicode.xls"] = RESULTS
    csv = os.path.join(work, "results.csv")
    with open(csv, "w", encoding="utf-8") as file:
        file.write("Bib,Name\n7,Zoë Müller – €\n")
    subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:excel_biff7", csv,
                    os.path.join(folder, "excel95-western.xls")], check=True, capture_output=True)
    cases["excel95-western.xls"] = {(1, 1): "Bib", (2, 1): "7", (2, 2): "Zoë Müller – €"}

    # Texts beyond Latin-1 in gnumeric's UTF-16 Excel 95: every script, not only Western.
    # (Han alone is not among them: its bytes are as good an 8-bit text, "élan" is two Han
    # characters, and such a text is read as the 8 bits it may well be.)
    beyond = os.path.join(work, "beyond.xls")
    book = xlwt.Workbook()
    sheet = book.add_sheet("Łódź")
    for col, text in enumerate(["Łukasz – € 🏁", "Ελλάδα", "日本語です"]):
        sheet.write(0, col, text)
    book.save(beyond)
    subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:excel_biff7", beyond,
                    os.path.join(folder, "excel95-every-script.xls")], check=True,
                   capture_output=True)
    cases["excel95-every-script.xls"] = {(1, 1): "Łukasz – € 🏁", (1, 2): "Ελλάδα",
                                         (1, 3): "日本語です"}

    # A Mac Central European file: its code page (10029) named, "Ä" as 0x80.
    mac = os.path.join(work, "Xrkusz1.csv")
    with open(mac, "w", encoding="utf-8") as file:
        file.write("Xrkusz1,7\n")
    western = os.path.join(work, "mac.xls")
    subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:excel_biff7", mac, western], check=True,
                   capture_output=True)
    with open(western, "rb") as file:
        data = file.read()
    codepage = record(0x0042, struct.pack("<H", 1252))
    assert data.count(codepage) == 1 and b"Xrkusz1" in data
    data = data.replace(codepage, record(0x0042, struct.pack("<H", 10029)))
    with open(os.path.join(folder, "excel95-mac-central-european.xls"), "wb") as file:
        file.write(data.replace(b"Xrkusz1", b"\x80rkusz1"))
    cases["excel95-mac-central-european.xls"] = {(1, 1): "Ärkusz1", (1, 2): "7"}

    with open(plain, "rb") as file:
        data = file.read()
    named = "Workbook".encode("utf-16-le")
    assert data.count(named) == 1
    with open(os.path.join(folder, "capitals.xls"), "wb") as file:
        file.write(data.replace(named, "WORKBOOK".encode("utf-16-le")))
    cases["capitals.xls"] = RESULTS

    # xlwt writes the time format as FORMAT 165: its string says 0xFF characters.
    fmt = struct.pack("<HHH", 0x041E, 2 + 3 + 8, 165)
    with open(os.path.join(folder, "bad-format.xls"), "wb") as file:
        file.write(patch_first(data, fmt, 6, b"\xff\x00"))
    cases["bad-format.xls"] = {**RESULTS, (2, 3): "0.427430555555556"}

    # The NUMBER record of the time in column 300 (past IV).
    number = struct.pack("<HHHH", 0x0203, 14, 1, 2)
    with open(os.path.join(folder, "beyond.xls"), "wb") as file:
        file.write(patch_first(data, number, 6, struct.pack("<H", 300)))
    cases["beyond.xls"] = {k: v for k, v in RESULTS.items() if k != (2, 3)}

    shutil.copy(os.path.join(FIXTURES, "shared_formulas.xls"), folder)
    cases["shared_formulas.xls"] = {(1, 1): "Bib", **{(r + 1, 2): "n%dx" % r for r in range(1, 8)}}

    shutil.copy(os.path.join(FIXTURES, "default_password.xls"), folder)
    cases["default_password.xls"] = {(1, 1): "Bib", (2, 2): "Zoë Müller",
                                     (3, 2): "Łukasz – €", (400, 2): "row 399"}
    shutil.copy(os.path.join(FIXTURES, "own_password.xls"), folder)
    cases["own_password.xls"] = None
    shutil.rmtree(work)
    return cases


class Workbooks(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(lambda: self.session.close())

    def test_other_spreadsheets_workbooks_open_and_save_as_they_show(self):
        s = self.session
        folder = s.path("home", "in")
        os.makedirs(folder)
        cases = make(folder)
        with open(os.path.join(folder, "shared_formulas.xls"), "rb") as file:
            self.assertIn(b"\xbc\x04", file.read(), "the fixture holds no shared formula")
        s.write_settings(Com_Port=-1, Autosave_Enable=0)  # no port: COM1 stays free
        s.start_harvel()
        rows = []
        for name, expected in cases.items():
            with self.subTest(name):
                saved = s.path("home", "saved-" + name)
                s.file_dialog("ctrl+o", os.path.join(folder, name))
                if expected is None:
                    box = wait_for(lambda: s.find_window("^Error$"), 30, "the open failure")
                    s.focus(box)
                    s.key("Return")
                    wait_for(lambda: not s.find_window("^Error$"), 15, "the box to close")
                    said = [line for line in s.debug_log().splitlines()
                            if name in line and "Could not open" in line]
                    self.assertTrue(said and "password-protected" in said[-1], said)
                    rows.append((name, said[-1].split(": ", 2)[-1].strip()))
                    continue
                # A file with something left out says it once, in a box of its own.
                time.sleep(1.5)
                box = s.find_window("^Vora Harvel$")
                if box:
                    s.focus(box)
                    s.key("Return")
                    wait_for(lambda: not s.find_window("^Vora Harvel$"), 15, "the note to close")
                self.assertEqual(name == "beyond.xls", bool(box), "the note on what was left out")
                s.focus(s.window)
                s.file_dialog("ctrl+a", saved)
                wait_for(lambda: os.path.exists(saved), 30, "the save")
                time.sleep(0.5)
                book = xlrd.open_workbook(saved)
                cells = sheet_cells(book.sheet_by_index(0))
                for key, value in expected.items():
                    self.assertEqual(cells.get(key), value, key)
                rows.append((name, "%d cells in sheet 1, as expected" % len(cells)))
        print("\n" + "\n".join("  %-22s %s" % row for row in rows), file=sys.stderr)


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvel")
    parser.add_argument("--sim")
    parser.add_argument("--make")
    options, rest = parser.parse_known_args()
    if options.make:
        for name, cells in make(options.make).items():
            print(name, "refused" if cells is None else len(cells))
        return
    test_program.HARVEL = os.path.abspath(options.harvel)
    test_program.SIM = os.path.abspath(options.sim)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
