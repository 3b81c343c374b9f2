#!/usr/bin/python3
"""End-to-end: no path of the built program loses a stored time.

A full log sheet mid-stream, a failed Open under autosave, and a program killed during a
stream and restored at the next start. Durations and repeats are short for the test
command; HARVEL_E2E_SECONDS and HARVEL_E2E_KILLS make them longer by hand.
Run: test_table_safety.py --harvel PATH --sim PATH [unittest arguments].
"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import xlrd
import xlwt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, log_rows, read_manifest, table_time, wait_for  # noqa: E402

SECONDS = int(os.environ.get("HARVEL_E2E_SECONDS", "12"))
KILLS = int(os.environ.get("HARVEL_E2E_KILLS", "2"))


def visible_windows(session):
    """Top-level windows of the program that are shown: the main window and any box."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                             str(session.harvel.pid), "--name", "."],
                            env=session.env, capture_output=True, text=True)
    return set(result.stdout.split())


def shown_titles(session):
    """The titles of the program's shown windows, for a failure's message."""
    return sorted(subprocess.run(["xdotool", "getwindowname", window], env=session.env,
                                 capture_output=True, text=True).stdout.strip()
                  for window in visible_windows(session))


def seconds_of_day(text):
    hours, minutes, seconds = text.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def logged_numbers(session):
    numbers = []
    for line in session.logged_impulses():
        numbers.append(int(line.split("StartNumber:")[1].split()[0]))
    return numbers


def journal_numbers(session):
    """The start numbers of the journal's impulse lines as they stand, in their order."""
    folder = os.path.join(session.env["XDG_STATE_HOME"], "harvel", "journal")
    numbers = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.endswith(".jnl"):
            with open(os.path.join(folder, name), "rb") as file:
                for line in file.read().split(b"\n"):
                    if b"\t#" in line and b"StartNumber:" in line:
                        numbers.append(int(line.split(b"StartNumber:")[1].split()[0]))
    return numbers


class TableSafety(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        # The session in use at the end, which a test may have replaced.
        self.addCleanup(lambda: self.session.close())

    def start(self, *sim_args, stdin=None, **settings):
        return self.session.start_serial(*sim_args, stdin=stdin, **settings)

    def test_full_log_sheet_mid_stream(self):
        s = self.session
        count = 50 * SECONDS
        prefilled = 65536 - count // 2
        workbook = s.path("home", "race.xls")
        book = xlwt.Workbook()
        book.add_sheet("DayTime").write(0, 0, "9:00:00.0000")
        log = book.add_sheet("LastDetection")
        for row in range(prefilled):
            for col, value in enumerate([" ", -1 - row, 0, " ", "9:00:00.0000"]):
                log.write(row, col, value)
        book.save(workbook)

        sim = self.start("--count", str(count), "--rate", "50", "--manifest", s.path("m.txt"),
                         "--go-on-stdin", stdin=subprocess.PIPE, Autosave_Enable=1)
        s.file_dialog("ctrl+o", workbook)
        time.sleep(1)
        main = visible_windows(s)
        sim.stdin.write("go\n")
        sim.stdin.flush()
        boxes = set()
        deadline = time.monotonic() + SECONDS + 30
        # (Those placed in the table the file replaced are logged again after it.)
        while (len({line.split("\t", 1)[-1] for line in s.logged_impulses()}) < count
               and time.monotonic() < deadline):
            boxes |= visible_windows(s) - main
            time.sleep(0.2)
        self.assertEqual(s.sim_summary(sim), count)
        self.assertEqual(boxes, set(), "a box came up during the stream")
        self.assertIsNone(s.harvel.poll(), "the program ended")
        self.assertTrue(s.responsive())
        continued = s.path("home", "race-2.xls")
        self.assertIn("continued in " + continued, s.debug_log())

        s.focus(s.window)
        s.key("ctrl+s")
        wait_for(lambda: os.path.exists(continued) and
                 xlrd.open_workbook(continued).sheet_by_index(1).nrows >= count - count // 2,
                 20, "the continuation saved")
        full = log_rows(xlrd.open_workbook(workbook).sheet_by_index(1))
        rest = log_rows(xlrd.open_workbook(continued).sheet_by_index(1))
        self.assertEqual(len(full), 65536)
        sent = [(n, c, table_time(t)) for n, c, t in read_manifest(s.path("m.txt"))]
        self.assertEqual(full[prefilled:] + rest, sent)
        print(f"\n  {count} impulses at 50/s: {len(full) - prefilled} in race.xls, "
              f"{len(rest)} in race-2.xls, boxes {len(boxes)}", file=sys.stderr)

    def test_failed_open_leaves_the_file_alone(self):
        s = self.session
        sim = self.start("--count", "0", "--rate", "20", "--manifest", s.path("m.txt"),
                         Autosave_Enable=1)
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        wait_for(lambda: os.path.exists(race), 20, "the race saved")
        results = s.path("home", "results.xls")
        html = b"<html><body><table><tr><td>10:00:00.1234</td></tr></table></body></html>\n"
        with open(results, "wb") as file:
            file.write(html)
        # The port is read a few times a second: an impulse read after the save is what
        # leaves something unsaved.
        at_save = len(s.logged_impulses())
        wait_for(lambda: len(s.logged_impulses()) > at_save, 15, "an impulse after the save")

        s.key("ctrl+o")  # unsaved impulses: the question first, Yes saves
        question = wait_for(lambda: s.find_window("^Save Data\\?$"), 30, "the save question")
        s.focus(question)
        s.key("Return")
        dialog = wait_for(lambda: s.find_window(test_program.DIALOG_TITLES), 15, "the dialog")
        s.focus(dialog)
        time.sleep(0.5)
        s.key("ctrl+a")
        s.type(results)
        s.key("Return")
        box = wait_for(lambda: s.find_window("^Error$"), 30, "the open failure")
        s.focus(box)
        s.key("Return")
        wait_for(lambda: not s.find_window("^Error$"), 15, "the box to close")
        saved = os.path.getmtime(race)
        began = time.monotonic()
        wait_for(lambda: os.path.getmtime(race) > saved, 30, "autosave to go on into the race")
        time.sleep(max(0.0, max(SECONDS, 12) - (time.monotonic() - began)))
        with open(results, "rb") as file:
            self.assertEqual(file.read(), html)
        title = subprocess.run(["xdotool", "getwindowname", s.window], env=s.env,
                               capture_output=True, text=True).stdout
        self.assertTrue(title.startswith("race.xls ") and "Vora Harvel V" in title, title)
        sim.kill()

    def test_open_a_large_workbook_during_a_stream(self):
        s = self.session
        workbook = s.path("home", "earlier.xls")
        rows = 60000
        book = xlwt.Workbook()
        pairing = book.add_sheet("DayTime")
        log = book.add_sheet("LastDetection")
        earlier = []
        for row in range(rows):
            text = "%d:%02d:%02d.%04d" % (8 + row // 3600, row // 60 % 60, row % 60, row % 10000)
            earlier.append((row + 1, row % 10, text))
            for col, value in enumerate([" ", row + 1, row % 10, " ", text]):
                log.write(row, col, value)
            if row < 20000:
                pairing.write(row, row % 10, text)
        log.col(4).width = 5000
        pairing.col(0).width = 4000
        book.save(workbook)

        count = 50 * SECONDS
        sim = self.start("--count", str(count), "--rate", "50", "--manifest", s.path("m.txt"),
                         "--go-on-stdin", stdin=subprocess.PIPE, Autosave_Enable=0)
        s.focus(s.window)
        s.key("ctrl+o")
        dialog = wait_for(lambda: s.find_window(test_program.DIALOG_TITLES), 15, "the dialog")
        s.focus(dialog)
        time.sleep(0.5)
        s.key("ctrl+a")
        s.type(workbook)
        sim.stdin.write("go\n")  # the device runs while the file is read
        sim.stdin.flush()
        time.sleep(0.3)
        s.key("Return")
        # Impulses go on into the debug log and the window answers while the file is read.
        answered = 0
        deadline = time.monotonic() + SECONDS + 30
        # (Those placed in the table the file replaced are logged again after it.)
        while (len({line.split("\t", 1)[-1] for line in s.logged_impulses()}) < count
               and time.monotonic() < deadline):
            answered += 1 if s.responsive() else 0
            time.sleep(0.2)
        self.assertEqual(s.sim_summary(sim), count)
        self.assertGreater(answered, 0)
        title = subprocess.run(["xdotool", "getwindowname", s.window], env=s.env,
                               capture_output=True, text=True).stdout
        self.assertTrue(title.startswith("earlier.xls"), title)

        s.focus(s.window)
        before = os.path.getmtime(workbook)
        s.key("ctrl+s")
        wait_for(lambda: os.path.getmtime(workbook) != before, 30, "the save")
        saved = xlrd.open_workbook(workbook, formatting_info=True)
        sent = [(n, c, table_time(t)) for n, c, t in read_manifest(s.path("m.txt"))]
        placed = log_rows(saved.sheet_by_index(1))
        self.assertEqual(placed[:rows], earlier)
        self.assertEqual(placed[rows:], sent)
        self.assertEqual(saved.sheet_by_index(1).colinfo_map[4].width, 5000)
        self.assertEqual(saved.sheet_by_index(0).colinfo_map[0].width, 4000)
        first = saved.sheet_by_index(0)
        self.assertEqual([first.cell_value(r, r % 10) for r in (0, 9999, 19999)],
                         [earlier[r][2] for r in (0, 9999, 19999)])
        print(f"\n  {rows} rows opened while {count} impulses came at 50/s: "
              f"{len(placed) - rows} placed below them, window answered {answered} times",
              file=sys.stderr)

    def test_close_with_save_keeps_what_came_during_the_question(self):
        s = self.session
        # The device's times are this computer's clock: what was sent before the close shows.
        sim = self.start("--count", "0", "--rate", "50", "--manifest", s.path("m.txt"),
                         "--clock-offset", "0", Autosave_Enable=0)
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        wait_for(lambda: os.path.exists(race), 20, "the race saved")
        wait_for(lambda: len(s.logged_impulses()) >= 20, 20, "20 impulses")
        # As in the failed open: only an impulse read after the save is unsaved.
        at_save = len(s.logged_impulses())
        wait_for(lambda: len(s.logged_impulses()) > at_save, 15, "an impulse after the save")
        s.focus(s.window)
        s.key("alt+x")
        try:
            question = wait_for(lambda: s.find_window("^Save Data\\?$"), 15, "the save question")
        except AssertionError as error:
            raise AssertionError(f"{error}; shown: {shown_titles(s)}") from None
        s.focus(question)
        s.key("Return")  # Yes
        question = wait_for(lambda: s.find_window("^Close Application\\?$"), 30,
                            "the close question")
        during = len(s.logged_impulses())
        time.sleep(3)  # the device goes on while the question is up
        s.focus(question)
        now = time.localtime()
        pressed = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec + time.time() % 1
        s.key("Return")  # Yes
        s.harvel.wait(timeout=30)
        sim.kill()
        logged = logged_numbers(s)
        saved = [n for n, _, _ in log_rows(xlrd.open_workbook(race).sheet_by_index(1))]
        self.assertGreater(len(logged), during, "no impulse came during the close question")
        self.assertEqual(saved, logged)
        # Lines sent before Yes may still wait in the port, unread: the close takes them too.
        # A margin for the simulator between its clock and its write.
        sent = [n for n, _, t in read_manifest(s.path("m.txt"))
                if seconds_of_day(t) < pressed - 0.05]
        if pressed > 60:  # a close just after midnight compares no times
            self.assertEqual(saved[:len(sent)], sent, "sent before the close, not saved")
        print(f"\n  closed with Save: {len(logged)} logged, {len(saved)} in race.xls, "
              f"{len(logged) - during} of them during the close question", file=sys.stderr)

    def test_clear_table_keeps_every_impulse_in_a_file(self):
        s = self.session
        workbook = s.path("home", "race.xls")
        book = xlwt.Workbook()
        book.add_sheet("DayTime").write(0, 0, "9:00:00.0000")
        log = book.add_sheet("LastDetection")
        for row in range(60000):
            for col, value in enumerate([" ", -1 - row, 0, " ", "9:00:00.0000"]):
                log.write(row, col, value)
        book.save(workbook)
        sim = self.start("--count", "0", "--rate", "50", "--go-on-stdin", stdin=subprocess.PIPE,
                         Autosave_Enable=0)
        s.file_dialog("ctrl+o", workbook)
        time.sleep(1)
        sim.stdin.write("go\n")
        sim.stdin.flush()
        for _ in range(3):  # each clear saves 60,000 rows or more while impulses come
            wait_for(lambda: len(s.logged_impulses()) >= 10, 20, "impulses")
            s.focus(s.window)
            s.key("ctrl+alt+c")
            question = wait_for(lambda: s.find_window("^Clear Data\\?$"), 15, "the question")
            s.focus(question)
            s.key("alt+y")
            wait_for(lambda: not s.find_window("^Clear Data\\?$"), 15, "the question to close")
            time.sleep(1)
        s.focus(s.window)
        before = os.path.getmtime(workbook)
        sim.kill()
        time.sleep(0.5)
        s.key("ctrl+s")
        wait_for(lambda: os.path.getmtime(workbook) != before, 30, "the save")
        kept = []
        for name in sorted(os.listdir(s.path("home"))):
            if name.startswith("race-cleared-"):
                kept.append(name)
        self.assertGreaterEqual(len(kept), 1)
        placed = []
        for name in kept + ["race.xls"]:
            rows = log_rows(xlrd.open_workbook(s.path("home", name)).sheet_by_index(1))
            placed += [n for n, _, _ in rows if n > 0]
        self.assertEqual(sorted(placed), sorted(logged_numbers(s)))
        print(f"\n  three Clear Tables during a 50/s stream: {len(placed)} impulses logged, "
              f"all in race.xls and its {len(kept)} cleared copies", file=sys.stderr)

    def test_killed_during_a_stream_and_restored(self):
        rng = random.Random(int(os.environ.get("HARVEL_E2E_SEED", "7")))
        results = []
        for run in range(KILLS):
            if run > 0:
                self.session.close()
                self.session = Session()
            s = self.session
            sim = self.start("--count", "0", "--rate", "50", "--manifest", s.path("m.txt"),
                             Autosave_Enable=1)
            race = s.path("home", "race.xls")
            s.file_dialog("ctrl+s", race)
            time.sleep(rng.uniform(1.0, 9.0))
            # Only impulses read since the last save are asked about at the restart: an
            # autosave just before the kill can have taken them all, until the next read.
            wait_for(lambda: len(logged_numbers(s)) >
                     xlrd.open_workbook(race).sheet_by_index(1).nrows, 5, "an unsaved impulse")
            s.harvel.send_signal(signal.SIGKILL)
            s.harvel.wait()
            sim.kill()
            sim.wait()
            received = logged_numbers(s)
            journaled = journal_numbers(s)
            saved = xlrd.open_workbook(race).sheet_by_index(1).nrows

            s.write_settings(Com_Port=-1, Autosave_Enable=1)
            log_at_kill = s.debug_log()
            try:
                s.start_harvel()
            except AssertionError:
                with open(s.path("harvel-stderr.txt"), encoding="utf-8", errors="replace") as err:
                    said = err.read()[-2000:]
                ended = s.harvel.poll()
                with open(os.path.join(tempfile.gettempdir(), f"harvel-killed-run-{run}.log"),
                          "w", encoding="utf-8") as keep:
                    keep.write(log_at_kill)
                print(f"run {run}: the program {'ended with ' + str(ended) if ended is not None else 'runs'}; "
                      f"it said: {said}", file=sys.stderr)
                raise
            box = wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the restore question")
            s.focus(box)
            s.key("Return")  # Yes
            wait_for(lambda: not s.find_window("^Vora Harvel$"), 15, "the question to close")
            s.focus(s.window)
            before = os.path.getmtime(race)
            s.key("ctrl+s")
            wait_for(lambda: os.path.getmtime(race) != before, 20, "the restored table saved")
            rows = log_rows(xlrd.open_workbook(race).sheet_by_index(1))
            numbers = [n for n, _, _ in rows]
            sent = read_manifest(s.path("m.txt"))
            # Only what the device sent, in its order, each once; every impulse of the
            # debug log; beyond it only what the journal had (a reading reaches the
            # journal a moment before the debug log when the kill falls between).
            self.assertEqual(rows, [(n, c, table_time(t)) for n, c, t in sent[:len(rows)]])
            self.assertEqual(numbers[:len(received)], received, "an impulse of the debug log lost")
            beyond = numbers[len(received):]
            if beyond:
                self.assertEqual(journaled[-len(beyond):], beyond,
                                 "more than the journal and the debug log held")
            results.append((len(received), saved, len(numbers) - len(received)))
        print("\n  runs (in the debug log at the kill, in the file at the kill, restored beyond "
              "the debug log from the journal): " +
              ", ".join(f"({a}, {b}, {c})" for a, b, c in results), file=sys.stderr)


if __name__ == "__main__":
    test_program.main()  # runs this file's tests with the program and simulator given
