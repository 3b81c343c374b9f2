#!/usr/bin/python3
"""End-to-end: a text typed with a leading apostrophe, and a file's text that begins with
one, through the built program: typed into the grid with xdotool, saved, exported, and
read back with xlrd and LibreOffice.

A typed apostrophe marks the text as text, as spreadsheets mark it: the file holds the text
without it, in a format with the quote prefix, and every reader shows it without it. A
file's own apostrophe is part of its text and stays through Open, Save and Export.
Run: test_cell_texts.py --harvel PATH --sim PATH [unittest arguments].
"""
import csv
import os
import subprocess
import sys
import time
import unittest

import xlrd
import xlwt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, wait_for  # noqa: E402


def libreoffice_cells(session, path):
    """The first sheet as LibreOffice reads it: its rows of texts, by way of a CSV."""
    out = session.path("tmp", "lo")
    subprocess.run(["soffice", "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):"
                    "44,34,76", "--outdir", out, path], env=session.env, check=True,
                   capture_output=True, timeout=120)
    name = os.path.splitext(os.path.basename(path))[0] + ".csv"
    with open(os.path.join(out, name), encoding="utf-8", newline="") as file:
        return list(csv.reader(file))


class CellTexts(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(lambda: self.session.close())

    def test_a_typed_apostrophe_marks_text_and_a_files_own_apostrophe_stays(self):
        s = self.session
        home = s.path("home")
        opened = os.path.join(home, "texts.xls")
        book = xlwt.Workbook()
        pairs = book.add_sheet("DayTime")
        pairs.write(0, 0, "'01")
        pairs.write(0, 1, "'+' operation")
        book.add_sheet("LastDetection").write(0, 0, "x")
        book.save(opened)
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        s.start_harvel()
        s.file_dialog("ctrl+o", opened)
        wait_for(lambda: s.find_window("^texts.xls – Vora Harvel"), 15, "texts.xls opened")

        # Typed into A4 of the pairing sheet, as a timekeeper types a start number as text.
        s.focus(s.window)
        s.key("ctrl+Home", "Down", "Down", "Down")
        s.type("'0042")
        s.key("Return")
        saved = os.path.join(home, "saved.xls")
        s.file_dialog("ctrl+a", saved)
        wait_for(lambda: os.path.exists(saved), 30, "the save")
        time.sleep(0.5)
        test_program.DIALOG_TITLES, titles = "^Export as CSV", test_program.DIALOG_TITLES
        try:
            s.file_dialog("ctrl+e", os.path.join(home, "results.csv"))
        finally:
            test_program.DIALOG_TITLES = titles
        wait_for(lambda: "Exported " in s.debug_log(), 15, "the export")

        book = xlrd.open_workbook(saved, formatting_info=True)
        sheet = book.sheet_by_index(0)
        cells = {(r, c): sheet.cell_value(r, c) for r in range(sheet.nrows)
                 for c in range(sheet.ncols) if sheet.cell_value(r, c) != ""}
        self.assertEqual(cells, {(0, 0): "'01", (0, 1): "'+' operation", (3, 0): "0042"})
        # The typed text is marked as text; the file's own apostrophes are text as well
        # (entered so, as ''01, a spreadsheet marks them alike).
        xf = book.xf_list[sheet.cell_xf_index(3, 0)]
        self.assertEqual(xf.lotus_123_prefix, 1, "the quote prefix marks the typed text")

        office = libreoffice_cells(s, saved)
        self.assertEqual(office[0][:2], ["'01", "'+' operation"])
        self.assertEqual(office[3][0], "0042")

        with open(os.path.join(home, "results-DayTime.csv"), encoding="utf-8",
                  newline="") as file:
            text = file.read()
        delimiter = ";" if ";" in text.splitlines()[0] else ","
        rows = list(csv.reader(text.splitlines(keepends=True), delimiter=delimiter))[1:]
        self.assertEqual(rows[0][:2], ["'01", "'+' operation"])
        self.assertEqual(rows[3][0], "0042")
        print(f"\n  typed '0042 -> file 0042 with the quote prefix (xlrd {cells[(3, 0)]!r}, "
              f"LibreOffice {office[3][0]!r}, CSV {rows[3][0]!r}); file text '01 -> xlrd "
              f"{cells[(0, 0)]!r}, LibreOffice {office[0][0]!r}, CSV {rows[0][0]!r}",
              file=sys.stderr)


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvel", required=True)
    parser.add_argument("--sim", required=True)
    options, rest = parser.parse_known_args()
    test_program.HARVEL = os.path.abspath(options.harvel)
    test_program.SIM = os.path.abspath(options.sim)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
