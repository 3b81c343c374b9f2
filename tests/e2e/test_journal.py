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
        # Killed between two autosaves, with impulses read since the last one: right after
        # an autosave, once the log holds more than the file; the next is five seconds off.
        wait_for(lambda: os.path.exists(race), 20, "the race saved")
        first = os.path.getmtime(race)
        wait_for(lambda: os.path.getmtime(race) != first, 20, "an autosave")
        wait_for(lambda: len(logged_numbers(s)) > xlrd.open_workbook(race).sheet_by_index(1).nrows,
                 5, "impulses after the autosave")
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

    def test_a_full_journal_disk_loses_nothing(self):
        s = self.session
        # The journal's folder on a small file system of its own, which the test fills.
        state = s.env["XDG_STATE_HOME"]
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0700", "tmpfs",
                                  state], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no tmpfs can be mounted here (not root)")
        self.addCleanup(lambda: subprocess.run(["umount", "-l", state]))
        sim = s.start_serial("--count", "0", "--rate", "50", "--manifest", s.path("m1.txt"),
                             Autosave_Enable=1)
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        time.sleep(1)
        free = os.statvfs(state)
        filler = os.path.join(state, "filler")
        # Unbuffered: what does not fit is refused by the write, not left for the close to
        # raise (the program's journal takes a few bytes between statvfs and the write).
        with open(filler, "wb", buffering=0) as file:
            try:
                file.write(b"\0" * (free.f_bavail * free.f_frsize))
            except OSError:
                pass
        # One box says it; the race goes on, autosave too.
        box = wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the journal's box")
        s.focus(box)
        s.key("Return")
        wait_for(lambda: not s.find_window("^Vora Harvel$"), 15, "the box to close")
        before = os.path.getmtime(race)
        wait_for(lambda: os.path.getmtime(race) != before, 20, "an autosave after the disk filled")
        time.sleep(1)
        self.assertEqual(len(visible_windows(s)), 1, "one box, not one per impulse")
        self.kill()
        sim.kill()
        sim.wait()
        received = logged_numbers(s)
        at_kill = log_rows(xlrd.open_workbook(race).sheet_by_index(1))
        os.unlink(filler)  # room again

        # The restart restores; new impulses go below every row the file holds.
        sim = s.start_serial("--count", "20", "--rate", "20", "--first-time", "12:00:00",
                             "--hold", "-1", "--manifest", s.path("m2.txt"), Autosave_Enable=0)
        box = wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the restore question")
        s.focus(box)
        s.key("Return")  # Yes
        wait_for(lambda: not s.find_window("^Vora Harvel$"), 15, "the question to close")
        s.focus(s.window)
        wait_for(lambda: len(test_program.read_manifest(s.path("m2.txt"))) >= 20, 20,
                 "the new impulses sent")
        sent = test_program.read_manifest(s.path("m2.txt"))
        new = [n for n, _, _ in sent]
        wait_for(lambda: all(t in s.debug_log() for _, _, t in sent), 20,
                 "the new impulses received")
        time.sleep(0.5)
        before = os.path.getmtime(race)
        s.key("ctrl+s")
        wait_for(lambda: os.path.getmtime(race) != before, 20, "the restored race saved")
        sim.kill()
        sim.wait()
        rows = log_rows(xlrd.open_workbook(race).sheet_by_index(1))
        # Every row the file held stays as it was; nothing twice; the new ones follow.
        self.assertEqual(rows[:len(at_kill)], at_kill)
        self.assertEqual(len(rows), len(set(rows)))
        self.assertEqual([n for n, _, _ in rows[-len(new):]], new)
        restored = [n for n, _, _ in rows[len(at_kill):len(rows) - len(new)]]
        self.assertEqual(restored, received[len(at_kill):len(at_kill) + len(restored)])
        print(f"\n  journal disk full mid-race: {len(received)} received, {len(at_kill)} in "
              f"race.xls at the kill, {len(restored)} restored from the journal, "
              f"{len(received) - len(at_kill) - len(restored)} only in the debug log (came "
              f"after the last autosave while the disk was full); {len(new)} new below them, "
              f"0 rows overwritten, 0 twice", file=sys.stderr)

    def test_a_crash_with_everything_saved_goes_on_in_its_file(self):
        s = self.session
        sim = s.start_serial("--count", "30", "--rate", "50", "--hold", "-1", Autosave_Enable=1)
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        wait_for(lambda: len(logged_numbers(s)) >= 30, 20, "30 impulses")
        wait_for(lambda: xlrd.open_workbook(race).sheet_by_index(1).nrows == 30, 20,
                 "an autosave with all 30")
        self.kill()
        sim.kill()
        sim.wait()

        # No question: the race goes on in race.xls, and autosave keeps writing it.
        sim = s.start_serial("--count", "5", "--rate", "10", "--first-time", "12:00:00",
                             "--hold", "-1", Autosave_Enable=1)
        wait_for(lambda: s.find_window("^race.xls – Vora Harvel V"), 15, "race.xls in the title")
        self.assertEqual(len(visible_windows(s)), 1, "no question, no file dialog")
        wait_for(lambda: xlrd.open_workbook(race).sheet_by_index(1).nrows == 35, 30,
                 "the 5 new impulses saved into race.xls")
        rows = log_rows(xlrd.open_workbook(race).sheet_by_index(1))
        self.assertEqual(len(set(rows)), 35)
        sim.kill()
        sim.wait()
        print("\n  killed with all 30 saved: the next start went on in race.xls (35 rows after "
              "5 more, no question, no name asked)", file=sys.stderr)

    def test_a_power_cut_loses_at_most_the_last_second(self):
        """A power cut keeps what reached the disk: every journal line of an impulse must
        be followed by its fdatasync within a second (traced), so a cut loses at most the
        impulses of the last second."""
        s = self.session
        s.write_settings(Com_Port=1, Baud=115200, Autosave_Enable=0)
        sim = s.start_sim("serial", "--link", "1", "--count", "0", "--rate", "10")
        trace = s.path("trace.txt")
        s.harvel = subprocess.Popen(["strace", "-f", "-tt", "-e", "trace=openat,write,writev,fdatasync",
                                     "-o", trace, test_program.HARVEL], env=s.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.window = wait_for(lambda: s.find_window("Vora Harvel V[0-9]"), 60, "the main window")
        wait_for(lambda: len(logged_numbers(s)) >= 60, 60, "60 impulses")
        # The cut: the program and the tracer die at once, as with the power.
        subprocess.run(["pkill", "-KILL", "-P", str(s.harvel.pid)])
        s.harvel.kill()
        s.harvel.wait()
        sim.kill()
        sim.wait()
        journal_fd, writes, syncs = None, [], []
        with open(trace, encoding="utf-8", errors="replace") as file:
            for line in file:
                parts = line.split(None, 2)
                if len(parts) < 3:
                    continue
                hours, minutes, seconds = parts[1].split(":")
                at = int(hours) * 3600 + int(minutes) * 60 + float(seconds)
                call = parts[2]
                if call.startswith("openat(") and "/journal/run-" in call and '.jnl"' in call:
                    journal_fd = call.rsplit("= ", 1)[-1].strip()
                elif journal_fd and call.startswith(f"write({journal_fd},") and "Info:" in call:
                    writes.append(at)
                elif journal_fd and call.startswith(f"writev({journal_fd},") and "Info:" in call:
                    # The lines of one reading in one call: each of them counts.
                    lines = int(call.split("], ", 1)[1].split(")", 1)[0])
                    writes.extend([at] * lines)
                elif journal_fd and call.startswith(f"fdatasync({journal_fd})"):
                    syncs.append(at)
        self.assertGreaterEqual(len(writes), 50)
        late = [w for w in writes if not any(w <= t <= w + 1.05 for t in syncs)]
        # Only the lines of the last second before the cut may still wait for their sync.
        self.assertTrue(all(w >= writes[-1] - 1.05 for w in late), late)
        worst = max((min(t for t in syncs if t >= w) - w for w in writes
                     if any(t >= w for t in syncs)), default=0)
        print(f"\n  power cut at 10 impulses/s: {len(writes)} journal lines, {len(syncs)} syncs, "
              f"longest line-to-sync {worst:.3f} s, {len(late)} lines of the last second not yet "
              f"on the disk", file=sys.stderr)

    def test_a_demo_that_ends_badly_never_reaches_the_real_race(self):
        s = self.session
        scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
        demo_root = s.path("demo")
        printed = subprocess.run(["bash", "-c", f'source "{scripts}/demo_env.sh" "{demo_root}" && env -0'],
                                 env=s.env, capture_output=True, check=True).stdout
        demo_env = dict(item.split("=", 1) for item in printed.decode().split("\0") if "=" in item)
        sim = subprocess.Popen([test_program.SIM, "serial", "--link", "1", "--rate", "20",
                                "--count", "0"], env=demo_env, stdout=subprocess.DEVNULL)
        time.sleep(0.5)
        demo = subprocess.Popen([test_program.HARVEL], env=demo_env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_for(lambda: s.find_window("Vora Harvel V[0-9]"), 30, "the demo's window")
        demo_log = os.path.join(demo_env["TMPDIR"], "DebugFileharvel.log")
        wait_for(lambda: os.path.exists(demo_log) and open(demo_log).read().count("Info:") >= 20,
                 20, "the demo's impulses")
        demo.kill()  # the demo ends badly
        demo.wait()
        sim.kill()
        sim.wait()
        self.assertTrue(os.listdir(os.path.join(demo_root, "state", "harvel", "journal")))

        # The real program: nothing of the demo is offered.
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        s.start_harvel()
        time.sleep(2)
        self.assertEqual(len(visible_windows(s)), 1, "a question about the demo's times")
        self.assertEqual(logged_numbers(s), [])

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


if __name__ == "__main__":
    test_program.main()  # runs this file's tests with the program and simulator given
