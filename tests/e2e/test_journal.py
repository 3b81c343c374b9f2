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

    # --- A full disk under the journal ---------------------------------------------------

    def mount_small_state(self, size="1m"):
        """The journal's folder on a small file system of its own, which a test fills."""
        state = self.session.env["XDG_STATE_HOME"]
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs",
                                  state], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no tmpfs can be mounted here (not root)")
        self.addCleanup(lambda: subprocess.run(["umount", "-l", state]))
        return state

    @staticmethod
    def fill(folder):
        filler = os.path.join(folder, "filler")
        free = os.statvfs(folder)
        # Unbuffered: what does not fit is refused by the write, not left for the close.
        with open(filler, "ab", buffering=0) as file:
            try:
                file.write(b"\0" * (free.f_bavail * free.f_frsize))
                while True:
                    file.write(b"\0" * 4096)
            except OSError:
                pass
        return filler

    def answer_boxes(self, most):
        """Return on the program's boxes (OK, or Yes to a question), the innermost first,
        until none is left; how many were closed."""
        s = self.session

        def boxes():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vora Harvel$"],
                                   env=s.env, capture_output=True, text=True).stdout.split()
            return found

        answered = 0
        deadline = time.monotonic() + 30
        while answered < most and time.monotonic() < deadline:
            try:
                shown = wait_for(boxes, 4, "a box")
            except AssertionError:
                break
            # A box opened while another was up is the one that takes keys: try each.
            for box in reversed(shown):
                s.focus(box)
                s.key("Return")
                time.sleep(0.5)
                if box not in boxes():
                    answered += 1
                    break
        s.focus(s.window)
        return answered

    def killed_with_unsaved_impulses(self):
        """A race saved into race.xls, killed with 20 impulses or more after the last
        autosave; returns the file and the numbers the program received."""
        s = self.session
        sim = s.start_serial("--count", "0", "--rate", "50", Autosave_Enable=1)
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        wait_for(lambda: os.path.exists(race), 20, "the race saved")
        wait_for(lambda: len(logged_numbers(s)) >
                 xlrd.open_workbook(race).sheet_by_index(1).nrows + 20, 10, "unsaved impulses")
        self.kill()
        sim.kill()
        sim.wait()
        return race, logged_numbers(s)

    def restore_and_save(self, race):
        """The next start: Yes to the one question, then the table saved into `race`;
        returns the log sheet's rows."""
        s = self.session
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        s.start_harvel()
        box = wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the restore question")
        s.focus(box)
        s.key("Return")  # Yes
        wait_for(lambda: not s.find_window("^Vora Harvel$"), 15, "the question to close")
        time.sleep(2)
        self.assertEqual(len(visible_windows(s)), 1, "a second question")
        if os.path.exists(race):
            before = os.path.getmtime(race)
            s.focus(s.window)
            s.key("ctrl+s")
            wait_for(lambda: os.path.getmtime(race) != before, 20, "the restored table saved")
        else:
            s.file_dialog("ctrl+s", race)
            wait_for(lambda: os.path.exists(race), 20, "the restored table saved")
        return log_rows(xlrd.open_workbook(race).sheet_by_index(1))

    def test_a_journal_disk_that_fills_mid_race_loses_nothing_and_its_box_holds_nothing(self):
        s = self.session
        state = self.mount_small_state()
        sim = s.start_serial("--count", "0", "--rate", "300", Autosave_Enable=1)
        race = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", race)
        filler = self.fill(state)
        # The room held ahead takes the next seconds' lines; then one box says it.
        box = wait_for(lambda: s.find_window("^Vora Harvel$"), 60, "the journal's box")
        # Left open, as by a timekeeper away from the laptop: the race goes on into the table
        # and autosave writes it.
        saved = []
        for _ in range(2):
            before = os.path.getmtime(race)
            wait_for(lambda: os.path.getmtime(race) != before, 20, "an autosave with the box up")
            saved.append(xlrd.open_workbook(race).sheet_by_index(1).nrows)
        self.assertGreater(saved[1], saved[0] + 300, "the table grew while the box was up")
        self.assertTrue(s.find_window("^Vora Harvel$"), "the box is still up")
        self.kill()
        sim.kill()
        sim.wait()
        received = logged_numbers(s)
        at_kill = xlrd.open_workbook(race).sheet_by_index(1).nrows
        os.unlink(filler)  # room again

        rows = self.restore_and_save(race)
        numbers = [n for n, _, _ in rows]
        self.assertEqual(numbers, received)
        self.assertEqual(len(rows), len(set(rows)))
        print(f"\n  journal disk full mid-race (box left open): {len(received)} received, "
              f"{saved[0]} then {saved[1]} rows autosaved with the box up, {at_kill} in race.xls "
              f"at the kill, {len(rows)} after Yes: {len(received) - len(rows)} lost, "
              f"{len(rows) - len(set(rows))} twice", file=sys.stderr)

    def test_a_journal_disk_full_from_the_start_loses_nothing(self):
        s = self.session
        state = self.mount_small_state("256k")
        filler = self.fill(state)
        sim = s.start_serial("--count", "100", "--rate", "50", "--hold", "-1", Autosave_Enable=0)
        # The box is left open while the impulses come.
        wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the journal's box")
        wait_for(lambda: len(logged_numbers(s)) >= 100, 30, "100 impulses")
        self.kill()
        sim.kill()
        sim.wait()
        received = logged_numbers(s)
        os.unlink(filler)

        rows = self.restore_and_save(s.path("home", "race.xls"))
        self.assertEqual([n for n, _, _ in rows], received)
        self.assertEqual(len(rows), len(set(rows)))
        print(f"\n  journal disk full from the start: {len(received)} received, {len(rows)} "
              f"in race.xls after Yes, {len(received) - len(rows)} lost, "
              f"{len(rows) - len(set(rows))} twice", file=sys.stderr)

    def test_a_restore_answered_while_the_journal_cannot_be_written_is_offered_once(self):
        s = self.session
        state = self.mount_small_state()
        race, received = self.killed_with_unsaved_impulses()

        # The next start restores while its journal's disk is full; room comes back while it
        # runs, and then it is killed.
        filler = self.fill(state)
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        s.start_harvel()
        self.assertGreaterEqual(self.answer_boxes(3), 1)  # Yes, and the journal's box
        os.unlink(filler)
        time.sleep(2.5)  # the journal tries again each second
        self.kill()

        rows = self.restore_and_save(race)
        self.assertEqual([n for n, _, _ in rows], received)
        self.assertEqual(len(rows), len(set(rows)))
        print(f"\n  restored while the journal's disk was full, room again, killed, restarted: "
              f"one question, {len(received)} received, {len(rows)} in race.xls, "
              f"{len(rows) - len(set(rows))} twice", file=sys.stderr)

    def test_a_damaged_journal_line_costs_no_time(self):
        s = self.session
        race, received = self.killed_with_unsaved_impulses()
        # A byte changed in the first saved impulse's line (a bad sector, an editor).
        path = os.path.join(journal_folder(s), run_files(s)[0])
        with open(path, "rb") as file:
            data = bytearray(file.read())
        at = data.index(b"StartNumber:")
        data[at + 3] = 0xFF
        with open(path, "wb") as file:
            file.write(data)

        rows = self.restore_and_save(race)
        self.assertEqual([n for n, _, _ in rows], received)
        self.assertEqual(len(rows), len(set(rows)))
        print(f"\n  a damaged journal line: {len(received)} received, {len(rows)} in race.xls "
              f"after Yes, {len(received) - len(rows)} lost", file=sys.stderr)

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
                # strace shows a buffer's first 32 bytes: an impulse line is known by its
                # number after the stamp ("\t#12 t=…").
                elif journal_fd and call.startswith(f"write({journal_fd},") and "\\t#" in call:
                    writes.append(at)
                elif journal_fd and call.startswith(f"writev({journal_fd},") and "\\t#" in call:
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
        # The state folder as mkdir -p or a restore from a backup leaves it: open to others.
        folder = os.path.join(s.env["XDG_STATE_HOME"], "harvel")
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        sim = s.start_serial("--count", "0", "--rate", "20", Autosave_Enable=0)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, "made private")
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
