#!/usr/bin/python3
"""End-to-end: a crashed run whose journal or debug log a bad sector, a full disk or a
stray hand has hurt. Run 1 saves 40 impulses into race.xls, receives 60 more and is
killed; the files are hurt; the next start is answered Yes and the table saved. Every
impulse that either record still holds must come back, once, and none that neither holds.

HARVEL_E2E_SHOTS=FOLDER keeps a screenshot of each question there.
Run: test_damaged_records.py --harvel PATH --sim PATH [unittest arguments].
"""
import os
import signal
import subprocess
import sys
import time
import unittest

import xlrd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, log_rows, read_manifest, table_time, wait_for  # noqa: E402
from test_table_safety import visible_windows  # noqa: E402

SAVED, MORE = 40, 60
LOG = "DebugFileharvel.log"


class DamagedRecords(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(lambda: self.session.close())

    # --- Run 1 --------------------------------------------------------------------------

    def saved_then_killed(self):
        """40 impulses saved into race.xls, 60 more received, the program killed; returns
        what the device sent, in order."""
        s = self.session
        first = s.start_serial("--count", str(SAVED), "--rate", "40", "--hold", "-1",
                               "--manifest", s.path("m1.txt"), Autosave_Enable=0)
        wait_for(lambda: len(s.logged_impulses()) >= SAVED, 20, "the first 40 impulses")
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        wait_for(lambda: os.path.exists(race) and
                 xlrd.open_workbook(race).sheet_by_index(1).nrows == SAVED, 20, "40 saved")
        first.kill()
        first.wait()
        # The same port again a moment later: the program takes it back by itself.
        s.start_sim("serial", "--link", "1", "--count", str(MORE), "--rate", "40",
                    "--first-time", "11:00:00", "--hold", "-1", "--manifest", s.path("m2.txt"))
        wait_for(lambda: len(s.logged_impulses()) >= SAVED + MORE, 30, "60 more impulses")
        time.sleep(1.5)  # the journal's lines on the disk
        s.harvel.send_signal(signal.SIGKILL)
        s.harvel.wait()
        for sim in s.sims:
            sim.kill()
            sim.wait()
        sent = read_manifest(s.path("m1.txt")) + read_manifest(s.path("m2.txt"))
        self.assertEqual(len(sent), SAVED + MORE)
        return race, [(n, c, table_time(t)) for n, c, t in sent]

    # --- The files ----------------------------------------------------------------------

    def journal(self):
        folder = os.path.join(self.session.env["XDG_STATE_HOME"], "harvel", "journal")
        names = [name for name in os.listdir(folder) if name.endswith(".jnl")]
        self.assertEqual(len(names), 1)
        return os.path.join(folder, names[0])

    def cut_journal_after(self, number):
        """The journal as a disk that filled after its line #number left it."""
        path = self.journal()
        with open(path, "rb") as file:
            data = file.read()
        at = data.index(b"\t#%d " % number)
        with open(path, "wb") as file:
            file.write(data[:data.index(b"\n", at) + 1])

    def damage_log_impulse(self, nth):
        """The debug log's line of the run's nth impulse as a bad sector leaves it."""
        path = os.path.join(self.session.env["TMPDIR"], LOG)
        with open(path, "rb") as file:
            lines = file.read().split(b"\n")
        impulses = [i for i, line in enumerate(lines) if b"\tInfo:" in line]
        lines[impulses[nth - 1]] = lines[impulses[nth - 1]].replace(b"StartNumber:", b"StartNumbr:")
        with open(path, "wb") as file:
            file.write(b"\n".join(lines))

    def append_to_journal(self, line):
        with open(self.journal(), "ab") as file:
            file.write(b"12:00:00.000\t" + line + b"\n")

    # --- The next start -----------------------------------------------------------------

    def restore_and_save(self, race, name):
        """The next start: Yes to the one question, the table saved; returns the log
        sheet's rows, the seconds to the window, and what the debug log said of the run."""
        s = self.session
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        started = time.monotonic()
        s.start_harvel()
        to_window = time.monotonic() - started
        box = wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the restore question")
        shots = os.environ.get("HARVEL_E2E_SHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            time.sleep(0.5)
            subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")],
                           env=s.env, check=False)
        s.focus(box)
        s.key("Return")  # Yes
        wait_for(lambda: not s.find_window("^Vora Harvel$"), 15, "the question to close")
        time.sleep(1)
        self.assertEqual(len(visible_windows(s)), 1, "a second question")
        before = os.path.getmtime(race)
        s.focus(s.window)
        s.key("ctrl+s")
        wait_for(lambda: os.path.getmtime(race) != before, 20, "the restored table saved")
        said = [line.split("\t", 1)[1] for line in s.debug_log().splitlines()
                if "\tCrashed run " in line or "\tRestoring " in line]
        return log_rows(xlrd.open_workbook(race).sheet_by_index(1)), to_window, said

    def check(self, name, rows, expected, to_window, said):
        self.assertEqual(rows, expected, "lost, doubled or invented impulses")
        lost = len([row for row in expected if row not in rows])
        print(f"\n  {name}: {SAVED + MORE} sent, {len(rows)} in race.xls after Yes, {lost} lost, "
              f"{len(rows) - len(set(rows))} twice, window after {to_window:.1f} s; "
              f"{' / '.join(said)}", file=sys.stderr)

    # --- The cases ----------------------------------------------------------------------

    def test_a_damaged_debug_log_line_before_the_journals_end(self):
        race, sent = self.saved_then_killed()
        self.cut_journal_after(30)
        self.damage_log_impulse(20)  # a saved impulse's line
        rows, to_window, said = self.restore_and_save(race, "log-damaged-before")
        self.assertIn("lines not read: 0 in the journal, 1 in the debug log; read in neither: 0",
                      " ".join(said))
        self.check("journal cut at #30, a saved impulse's debug-log line damaged", rows, sent,
                   to_window, said)

    def test_a_journal_that_is_gone(self):
        race, sent = self.saved_then_killed()
        os.unlink(self.journal())
        rows, to_window, said = self.restore_and_save(race, "journal-gone")
        self.check("journal file deleted", rows, sent, to_window, said)

    def test_a_damaged_debug_log_line_after_the_journals_end(self):
        race, sent = self.saved_then_killed()
        self.cut_journal_after(70)
        self.damage_log_impulse(80)
        rows, to_window, said = self.restore_and_save(race, "log-damaged-after")
        self.assertIn("read in neither: 1", " ".join(said))
        # Neither record can read the 80th: it is said, and nothing takes its place.
        self.check("journal cut at #70, an unsaved impulse's debug-log line damaged", rows,
                   sent[:79] + sent[80:], to_window, said)

    def test_a_lock_that_is_a_pipe(self):
        race, sent = self.saved_then_killed()
        lock = self.journal()[:-4] + ".lock"
        os.unlink(lock)
        os.mkfifo(lock, 0o600)
        rows, to_window, said = self.restore_and_save(race, "lock-a-pipe")
        self.assertLess(to_window, 30)
        self.check("the run's lock a named pipe", rows, sent, to_window, said)

    def test_a_checkpoint_that_counts_more_than_the_run_holds(self):
        for how in ("a checkpoint of 150 added", "a bit flipped in the count (40 to 60)"):
            with self.subTest(how):
                if how != "a checkpoint of 150 added":
                    self.session.close()
                    self.session = Session()
                race, sent = self.saved_then_killed()
                path = self.journal()
                with open(path, "rb") as file:
                    data = file.read()
                checkpoint = next(line for line in data.split(b"\n")
                                  if b"\tTable saved: impulses=40 " in line)
                if how == "a checkpoint of 150 added":
                    self.append_to_journal(checkpoint.split(b"\t", 1)[1].replace(
                        b"impulses=40 ", b"impulses=150 "))
                else:
                    with open(path, "wb") as file:
                        file.write(data.replace(checkpoint, checkpoint.replace(
                            b"impulses=40 ", b"impulses=60 ")))
                rows, to_window, said = self.restore_and_save(race, "checkpoint-" + how[2:5])
                self.check(how, rows, sent, to_window, said)

    def test_a_run_that_names_itself_answered(self):
        race, sent = self.saved_then_killed()
        name = os.path.basename(self.journal())[:-4]
        self.append_to_journal(b"Answered run " + name.encode())
        rows, to_window, said = self.restore_and_save(race, "answers-itself")
        self.check("the run answers itself", rows, sent, to_window, said)


if __name__ == "__main__":
    test_program.main()  # runs this file's tests with the program and simulator given
