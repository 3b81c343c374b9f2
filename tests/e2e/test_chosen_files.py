#!/usr/bin/python3
"""End-to-end: files the timekeeper picks never cost another file or the race.

Save as and Export ask before they replace a file that is not the race's own; the export's
fields never reach a spreadsheet as formulas; a small workbook that points one long text
at every cell is refused before it takes the program's memory.
Run: test_chosen_files.py --harvel PATH --sim PATH [unittest arguments].
"""
import csv
import os
import subprocess
import sys
import time
import unittest

import xlwt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, wait_for  # noqa: E402
from test_table_safety import logged_numbers, visible_windows  # noqa: E402

# Texts a spreadsheet would take for formulas, and numbers and times that must stay plain.
FIELDS = [
    ("=HYPERLINK(\"http://example.invalid\")", "'=HYPERLINK(\"http://example.invalid\")"),
    ("+1+2", "'+1+2"),
    ("-2+3", "'-2+3"),
    ("@SUM(1)", "'@SUM(1)"),
    ("\tx", "'\tx"),
    ("\rx", "'\rx"),
    ("=1+1", "'=1+1"),
    ("-0:00.0300", "-0:00.0300"),
    ("10:15:30.1234", "10:15:30.1234"),
    ("-42", "-42"),
    ("Finish", "Finish"),
]


def windows(session, title):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                          env=session.env, capture_output=True, text=True).stdout.split()


def peak_memory_mb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


class ChosenFiles(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(lambda: self.session.close())

    def open_dialog(self, keys, title, name):
        """Opens a file dialog with `keys` and types `name` and Return into it."""
        s = self.session
        s.focus(s.window)
        s.key(keys)
        dialog = wait_for(lambda: windows(s, title), 15, "the file dialog")[0]
        s.focus(dialog)
        time.sleep(0.5)
        s.key("ctrl+a")
        s.type(name)
        s.key("Return")
        time.sleep(1)
        return dialog

    def test_save_as_and_export_ask_before_replacing_and_export_inert_texts(self):
        s = self.session
        home = s.path("home")
        opened = os.path.join(home, "formulas.xls")
        book = xlwt.Workbook()
        book.add_sheet("DayTime").write(0, 0, "start")
        log = book.add_sheet("LastDetection")
        for col, (text, _) in enumerate(FIELDS):
            log.write(0, col, text)
        book.save(opened)
        other = os.path.join(home, "other.xls")
        other_book = xlwt.Workbook()
        other_book.add_sheet("Another race").write(0, 0, "keep")
        other_book.save(other)
        with open(other, "rb") as file:
            other_bytes = file.read()
        beside = os.path.join(home, "results-DayTime.csv")
        with open(beside, "wb") as file:
            file.write(b"another program's file\r\n")
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        s.start_harvel()
        s.file_dialog("ctrl+o", opened)
        wait_for(lambda: s.find_window("^formulas.xls – Vora Harvel"), 15, "formulas.xls opened")

        # Save as onto another race's workbook: asked; No keeps it, and the dialog stays.
        self.open_dialog("ctrl+a", test_program.DIALOG_TITLES, other)
        # The dialog is down and the question up, in the dialog's title; without it the
        # file would be written and no window of that title left.
        asked = bool(windows(s, test_program.DIALOG_TITLES))
        s.key("Return")  # No, the default
        time.sleep(1)
        dialog = windows(s, test_program.DIALOG_TITLES)
        if dialog:
            s.focus(dialog[0])
            s.key("Escape")
        wait_for(lambda: not windows(s, test_program.DIALOG_TITLES), 15, "the dialog to close")
        with open(other, "rb") as file:
            self.assertEqual(file.read(), other_bytes, "other.xls replaced")
        self.assertTrue(asked, "no question before replacing other.xls")
        self.assertTrue(s.find_window("^formulas.xls – Vora Harvel"))

        # Export beside another program's file: asked; No writes neither file.
        exported = os.path.join(home, "results.csv")
        self.open_dialog("ctrl+e", "^Export as CSV", exported)
        box = wait_for(lambda: windows(s, "^Export as CSV$"), 15, "the export's question")[0]
        s.focus(box)
        s.key("Return")  # No, the default
        wait_for(lambda: not windows(s, "^Export as CSV"), 15, "the question to close")
        with open(beside, "rb") as file:
            self.assertEqual(file.read(), b"another program's file\r\n")
        self.assertFalse(os.path.exists(exported))

        # Yes: both written, every text inert, times and numbers plain.
        self.open_dialog("ctrl+e", "^Export as CSV", exported)
        box = wait_for(lambda: windows(s, "^Export as CSV$"), 15, "the export's question")[0]
        s.focus(box)
        s.key("alt+y")
        wait_for(lambda: "Exported " in s.debug_log(), 15, "the export")
        with open(exported, encoding="utf-8", newline="") as file:
            text = file.read()
        delimiter = ";" if text.count(";") >= len(FIELDS) - 1 else ","
        # Below the header line.
        fields = list(csv.reader(text.splitlines(keepends=True), delimiter=delimiter))[1]
        self.assertEqual(fields, [want for _, want in FIELDS])
        print(f"\n  Save as onto other.xls asked, No: its {len(other_bytes)} bytes unchanged; "
              f"Export beside results-DayTime.csv asked, No: unchanged; exported fields: "
              f"{fields}", file=sys.stderr)

    def test_a_workbook_whose_texts_would_fill_the_memory_is_refused(self):
        s = self.session
        # 4.6 MB on disk: one 3,000-character text that 327,680 cells point to.
        crafted = s.path("home", "crafted.xls")
        book = xlwt.Workbook()
        text = "x" * 3000
        for n in range(5):
            sheet = book.add_sheet(f"S{n}")
            for row in range(65536):
                sheet.write(row, 0, text)
        book.save(crafted)
        sim = s.start_serial("--count", "20", "--rate", "50", "--hold", "-1", Autosave_Enable=0)
        wait_for(lambda: len(logged_numbers(s)) >= 20, 20, "impulses")
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        wait_for(lambda: os.path.exists(race), 20, "the race saved")
        start_mb = peak_memory_mb(s.harvel.pid)
        s.file_dialog("ctrl+o", crafted)
        box = wait_for(lambda: s.find_window("^Error$"), 60, "the refusal")
        peak_mb = peak_memory_mb(s.harvel.pid)
        s.focus(box)
        s.key("Return")
        wait_for(lambda: not s.find_window("^Error$"), 15, "the box to close")
        self.assertEqual(len(visible_windows(s)), 1)
        self.assertTrue(s.responsive())
        self.assertTrue(s.find_window("^race.xls – Vora Harvel"), "the table stays the race")
        if not os.environ.get("HARVEL_E2E_SANITIZED"):
            self.assertLess(peak_mb, 400, "the program's peak memory")
        sim.kill()
        sim.wait()
        print(f"\n  crafted workbook of {os.path.getsize(crafted) / 1e6:.1f} MB (327,680 cells, "
              f"one 3,000-character text): refused; the program's peak memory {start_mb} MB "
              f"before, {peak_mb} MB after", file=sys.stderr)


if __name__ == "__main__":
    test_program.main()  # runs this file's tests with the program and simulator given
