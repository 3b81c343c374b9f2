#!/usr/bin/python3
"""End-to-end: what a timekeeper at the finish line sees of the device and the link.

A port at the wrong baud rate, a device clock set off this computer's, the device's link
removed and made again, and the export for results programs. The checks read what the
program writes (its debug log, its files) while it runs under Xvfb with vora-sim.
Run: test_finish_line.py --harvel PATH --sim PATH [unittest arguments].
"""
import csv
import datetime
import os
import re
import sys
import time
import unittest

import xlrd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, log_rows, read_manifest, table_time, wait_for  # noqa: E402


def log_time(line):
    """Seconds since midnight of a debug log line's time stamp."""
    stamp = datetime.datetime.strptime(line.split("\t")[0], "%H:%M:%S.%f")
    return stamp.hour * 3600 + stamp.minute * 60 + stamp.second + stamp.microsecond / 1e6


def log_lines(session, pattern):
    return [line for line in session.debug_log().splitlines() if re.search(pattern, line)]


def cell_text(value):
    """A workbook cell as the export writes it: whole numbers without a fraction."""
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


class FinishLine(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def test_a_port_at_the_wrong_baud_rate_is_named_within_seconds(self):
        s = self.session
        # The device sends at 19200 baud, the program's port is set to 9600.
        s.start_sim("serial", "--link", "1", "--rate", "5", "--baud", "19200",
                    "--port-baud", "9600")
        s.write_settings(Com_Port=1, Baud=9600, Autosave_Enable=0)
        s.start_harvel()
        hint = "Data from COM1 but no valid line: is the baud rate 9600 right?"
        wait_for(lambda: log_lines(s, re.escape(hint)), 15, "the wrong-rate hint")
        opened = log_time(log_lines(s, "Interface: Vora on Com 1$")[0])
        shown = log_time(log_lines(s, re.escape(hint))[0])
        print(f"hint {shown - opened:.2f} s after the port opened")
        self.assertLess(shown - opened, 5.0)
        self.assertEqual(s.logged_impulses(), [], "nothing of the wrong rate was taken")
        self.assertTrue(s.responsive())

    def test_a_device_clock_3_s_behind_is_shown_within_a_fifth_of_a_second(self):
        s = self.session
        for offset in (-3.0, 2.5):
            s.start_sim("serial", "--link", "1", "--rate", "10", "--count", "20",
                        "--clock-offset", str(offset), "--seed", "7")
            s.write_settings(Com_Port=1, Baud=115200, Autosave_Enable=0)
            s.start_harvel()
            wait_for(lambda: len(s.logged_impulses()) >= 20, 20, "20 impulses")
            clock = log_lines(s, r"\tDevice clock ")
            self.assertTrue(clock, s.debug_log()[-2000:])
            found = re.search(r"Device clock ([0-9.]+) s (behind|ahead)", clock[-1])
            self.assertTrue(found, clock[-1])
            shown = float(found.group(1)) * (-1 if found.group(2) == "behind" else 1)
            print(f"clock {offset:+.1f} s shown as {shown:+.1f} s ({clock[-1].split(chr(9))[1]})")
            self.assertLessEqual(abs(shown - offset), 0.2)
            self.assertNotIn("jumped", clock[-1])
            s.harvel.kill()
            s.harvel.wait()
            for sim in s.sims:
                sim.kill()
                sim.wait()
            os.remove(os.path.join(s.env["TMPDIR"], "DebugFileharvel.log"))

    def test_a_removed_link_is_waited_for_and_taken_again_without_a_key(self):
        s = self.session
        sim = s.start_serial("--rate", "20", "--manifest", s.path("a.txt"), Autosave_Enable=0)
        wait_for(lambda: len(s.logged_impulses()) >= 20, 20, "the first impulses")
        sim.terminate()  # the device goes, and its link in the ports folder with it
        sim.wait()
        link = os.path.join(s.env["XDG_CONFIG_HOME"], "harvel", "ports", "com1")
        self.assertFalse(os.path.lexists(link))
        wait_for(lambda: "Interface: Vora on Com 1: lost, reconnecting" in s.debug_log(), 15,
                 "the status to say the link is lost")
        time.sleep(3)  # several reconnect attempts, with the built-in port of number 1 there
        after = s.debug_log().split("lost, reconnecting")[-1]
        self.assertNotIn("Interface: Vora on Com 1\n", after,
                         "the status named a port while nothing was linked")
        before = len(s.logged_impulses())
        s.start_sim("serial", "--link", "1", "--rate", "20", "--first-time", "11:00:00",
                    "--seed", "2")
        wait_for(lambda: len(s.logged_impulses()) >= before + 20, 20, "impulses after relinking")
        after = s.debug_log().split("lost, reconnecting")[-1]
        self.assertIn("Serial link back at", after)
        self.assertIn("Interface: Vora on Com 1", after)
        self.assertTrue(s.responsive())

    def test_the_csv_export_equals_the_sheets(self):
        s = self.session
        sim = s.start_serial("--count", "60", "--rate", "100", "--manifest", s.path("m.txt"),
                             Autosave_Enable=0)
        wait_for(lambda: len(s.logged_impulses()) >= 60, 30, "60 impulses")
        self.assertEqual(s.sim_summary(sim), 60)
        workbook = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", workbook)
        wait_for(lambda: os.path.exists(workbook), 20, "the saved workbook")
        exported = s.path("home", "results.csv")
        test_program.DIALOG_TITLES = "^Export as CSV"
        s.file_dialog("ctrl+e", exported)
        wait_for(lambda: "Exported " in s.debug_log(), 20, "the export")
        book = xlrd.open_workbook(workbook)
        files = sorted(f for f in os.listdir(s.path("home")) if f.endswith(".csv"))
        self.assertEqual(len(files), 2, files)
        headers = {1: ["Info", "Number", "Channel", "Type", "Time"],
                   0: [f"C{channel}" for channel in range(10)]}
        for index, name in ((1, "results.csv"),
                            (0, [f for f in files if f != "results.csv"][0])):
            sheet = book.sheet_by_index(index)
            with open(s.path("home", name), encoding="utf-8", newline="") as file:
                text = file.read()
            # The user's separators: ';' where the decimal separator is a comma.
            delimiter = ";" if ";" in text.splitlines()[0] else ","
            rows = list(csv.reader(text.splitlines(), delimiter=delimiter))
            # The first line names the columns: which is the start number, which channel.
            header = rows.pop(0)
            self.assertEqual(header[:len(headers[index])], headers[index], name)
            print(f"\n  {name}: " + " / ".join(text.splitlines()[:4]), file=sys.stderr)
            sheet_rows = [[cell_text(sheet.cell_value(r, c)) for c in range(sheet.ncols)]
                          for r in range(sheet.nrows)]
            self.assertEqual(len(rows), len(sheet_rows), name)
            width = max(len(header), sheet.ncols)
            for got, want in zip(rows, sheet_rows):
                self.assertEqual(len(got), width, name)
                self.assertEqual(got, want + [""] * (width - len(want)), name)
        # And the log sheet is the device's impulses in order.
        sent = read_manifest(s.path("m.txt"))
        self.assertEqual(log_rows(book.sheet_by_index(1)),
                         [(n, c, table_time(t)) for n, c, t in sent])


if __name__ == "__main__":
    test_program.main()  # runs this file's tests with the program and simulator given
