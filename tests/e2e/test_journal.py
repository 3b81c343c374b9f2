#!/usr/bin/python3
"""End-to-end: the race's journal through crashes on top of crashes and a second start.

Run: test_journal.py --harvel PATH --sim PATH [unittest arguments].
"""
import os
import signal
import stat
import subprocess
import sys
import time
import unittest

import xlrd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, log_rows, wait_for  # noqa: E402
from test_table_safety import logged_numbers, visible_windows  # noqa: E402


def journal_folder(session):
    return os.path.join(session.env["XDG_STATE_HOME"], "harvel", "journal")


def run_files(session):
    folder = journal_folder(session)
    return sorted(name for name in os.listdir(folder) if name.endswith(".jnl"))


class Journal(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(lambda: self.session.close())

    def kill(self):
        self.session.harvel.send_signal(signal.SIGKILL)
        self.session.harvel.wait()

    def test_killed_while_the_question_is_up_is_asked_again(self):
        s = self.session
        sim = s.start_serial("--count", "0", "--rate", "50", Autosave_Enable=1)
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        time.sleep(3)
        self.kill()
        sim.kill()
        sim.wait()
        received = logged_numbers(s)
        saved = xlrd.open_workbook(race).sheet_by_index(1).nrows
        self.assertGreater(len(received), saved, "impulses came after the last save")
        # In the journal's folder, the user's alone; nothing of it in the temporary folder.
        folder = journal_folder(s)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(folder)).st_mode), 0o700)
        self.assertEqual(len(run_files(s)), 1)

        # The next start asks, and is killed while it asks.
        s.write_settings(Com_Port=-1, Autosave_Enable=1)
        s.start_harvel()
        wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the restore question")
        self.kill()

        # The one after asks again, for the same race; Yes brings back every impulse.
        s.start_harvel()
        box = wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the question asked again")
        s.focus(box)
        s.key("Return")  # Yes
        wait_for(lambda: not s.find_window("^Vora Harvel$"), 15, "the question to close")
        s.focus(s.window)
        before = os.path.getmtime(race)
        s.key("ctrl+s")
        wait_for(lambda: os.path.getmtime(race) != before, 20, "the restored table saved")
        numbers = [n for n, _, _ in log_rows(xlrd.open_workbook(race).sheet_by_index(1))]
        self.assertEqual(numbers, received)
        print(f"\n  killed with {len(received) - saved} unsaved of {len(received)}, killed again "
              f"during the question: {len(numbers)} of {len(received)} in race.xls after Yes",
              file=sys.stderr)

    def test_a_second_start_shows_the_first_and_ends(self):
        s = self.session
        sim = s.start_serial("--count", "0", "--rate", "20", Autosave_Enable=0)
        first = s.harvel
        time.sleep(1)
        second = subprocess.Popen([test_program.HARVEL], env=s.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.assertEqual(second.wait(timeout=20), 0)
        self.assertIsNone(first.poll(), "the first program runs on")
        self.assertTrue(s.responsive())
        self.assertEqual(len(run_files(s)), 1, "one race, one journal")
        main_windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                       "Vora Harvel V[0-9]"], env=s.env, capture_output=True,
                                      text=True).stdout.split()
        self.assertEqual(len(main_windows), 1)
        self.assertEqual(len(visible_windows(s)), 1, "no question about the first one's impulses")
        sim.kill()
        sim.wait()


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
