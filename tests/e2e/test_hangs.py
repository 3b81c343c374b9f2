#!/usr/bin/python3
"""End-to-end: no device, driver or file hangs the window or fills the disk.

A USB plug that flaps, a burst of driver messages, a driver that never answers, a
settings file that is a FIFO or 100,000 lines long, and a save killed midway. What each
takes is printed; the checks are what the user sees (boxes, windows, files, the log).
Run: test_hangs.py --harvel PATH --sim PATH [unittest arguments].
"""
import glob
import os
import re
import signal
import subprocess
import sys
import time
import unittest

import xlwt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, wait_for  # noqa: E402


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def visible(session, name):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                            env=session.env, capture_output=True, text=True)
    return result.stdout.split()


def timed_start(session):
    """Starts the program; seconds until its main window is shown."""
    began = time.monotonic()
    session.harvel = subprocess.Popen([test_program.HARVEL], env=session.env,
                                      stdout=subprocess.DEVNULL,
                                      stderr=open(session.path("harvel-stderr.txt"), "ab"))
    session.window = wait_for(lambda: session.find_window("Vora Harvel V[0-9]"), 60,
                              "the main window")
    return time.monotonic() - began


def timed_exit(session):
    """Alt+X, Yes to closing, No to saving; seconds until the process ended."""
    session.focus(session.window)
    began = time.monotonic()
    session.key("alt+x")
    while session.harvel.poll() is None and time.monotonic() - began < 60:
        for name, key in (("^Close Application\\?$", "Return"), ("^Save Data\\?$", "n")):
            question = session.find_window(name)
            if question:
                session.focus(question)
                session.key(key)
        time.sleep(0.05)
    assert session.harvel.poll() is not None, "the program did not end"
    return time.monotonic() - began


def close_box_behind_others(session, name):
    """Closes the box `name`, and any box shown before it (with default settings the
    program opens COM1, which another test may hold: its box comes first). Each box is
    named before a key goes to it: the box looked for may open between two searches, and
    a Return meant for the one before would close it unseen."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                 str(session.harvel.pid), "--name", "."],
                                env=session.env, capture_output=True, text=True)
        for window in result.stdout.split():
            if window == session.window:
                continue
            title = subprocess.run(["xdotool", "getwindowname", window], env=session.env,
                                   capture_output=True, text=True).stdout.strip()
            if re.search(name, title):
                close_box(session, name, box=window)
                return
            session.focus(window)
            session.key("Return")
        time.sleep(0.3)
    raise AssertionError(f"timed out after 30 s waiting for {name}")


def close_box(session, name, box=None, in_front=False):
    """Answers the box `name` with Return. With `in_front`, a box of the program that
    opened after it is answered first: it stands in front and takes the keys (a plug
    flapping to its end may leave a failed reopening's box over the removal box)."""
    box = box or wait_for(lambda: session.find_window(name), 30, name)
    # Return again now and then: under a sanitizer a key sent while the box's text is
    # being updated has been seen to go astray.
    for _ in range(3):
        if in_front:
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                     str(session.harvel.pid), "--name", "."],
                                    env=session.env, capture_output=True, text=True)
            for other in result.stdout.split():
                if other not in (session.window, box):
                    session.focus(other)
                    session.key("Return")
        session.focus(box)
        session.key("Return")
        try:
            wait_for(lambda: box not in visible(session, name), 5, "the box to close")
            return
        except AssertionError:
            pass
    raise AssertionError(f"{name} did not close after three Returns")


class Hangs(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(lambda: self.session.close())

    def start_usb(self):
        s = self.session
        usb = s.start_sim("usb", "--count", "0", "--rate", "50", stdin=subprocess.PIPE)
        s.write_settings(Com_Port=0, Autosave_Enable=0)
        return usb

    @staticmethod
    def tell(sim, line):
        sim.stdin.write(line + "\n")
        sim.stdin.flush()

    def test_a_flapping_plug_and_a_message_burst_open_one_box_each(self):
        s = self.session
        usb = self.start_usb()
        s.start_harvel()
        wait_for(lambda: "Interface: Vora on USB" in s.debug_log(), 15, "USB opened")
        wait_for(lambda: len(s.logged_impulses()) >= 20, 30, "impulses over USB")
        before = rss_mb(s.harvel.pid)
        flips = 1000
        self.tell(usb, f"flap {flips} 10")  # 100 flips a second, for 10 s
        answered = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and \
                s.debug_log().count("USB device removed") < flips // 2:
            boxes = visible(s, "^Vora USB removed")
            # Under the sanitizer, 100 box updates a second keep the slowed program from the
            # box's key until the flapping ends (seen in three runs; the release run answers
            # within a second): there the box is answered after the flapping, below.
            if boxes and len(answered) < 4 and not os.environ.get("HARVEL_E2E_SANITIZED"):
                # The box answers its key at once, whatever the driver does meanwhile.
                began = time.monotonic()
                close_box(s, "^Vora USB removed", box=boxes[0], in_front=True)
                answered.append(time.monotonic() - began)
            time.sleep(1)
        removed = s.debug_log().count("USB device removed")
        self.assertEqual(removed, flips // 2, "every removal logged")
        open_boxes = len(visible(s, "^Vora USB removed"))
        after = rss_mb(s.harvel.pid)
        self.assertLessEqual(open_boxes, 1)
        if not os.environ.get("HARVEL_E2E_SANITIZED"):
            self.assertLess(after - before, 30, "memory during the flapping")
        if open_boxes:
            close_box(s, "^Vora USB removed", in_front=True)

        self.tell(usb, "messages 200")
        wait_for(lambda: s.debug_log().count("USB driver message") >= 200, 30, "200 messages")
        time.sleep(1)
        message_boxes = len(visible(s, "^Message from Vora USB"))
        self.assertEqual(message_boxes, 1)
        close_box(s, "^Message from Vora USB")

        wait_for(lambda: "Interface: Vora on USB" in s.debug_log().rsplit("USB device removed", 1)[-1],
                 30, "USB opened again after the flapping")
        self.tell(usb, "quit")
        sent = s.sim_summary(usb)
        wait_for(lambda: len(s.logged_impulses()) >= sent, 30, "every impulse logged")
        self.assertEqual(len(s.logged_impulses()), sent)
        print(f"\n  {flips} flips at 100/s: {removed} removals logged, {open_boxes} removal box "
              f"open at the end, RSS {before:.0f} -> {after:.0f} MB, the box took its key in "
              + ", ".join(f"{t:.2f}" for t in answered) + " s; 200 messages: "
              f"{message_boxes} box; {sent} impulses sent, all logged", file=sys.stderr)

    def test_a_driver_that_never_answers_never_holds_the_window(self):
        s = self.session
        usb = self.start_usb()
        self.tell(usb, "mute")
        shown = timed_start(s)
        # The window is up while the driver's answers are still awaited, and takes keys.
        self.assertFalse(s.find_window("^Error Opening Vora USB Port"),
                         "the window waited for the driver")
        s.focus(s.window)
        began = time.monotonic()
        s.key("ctrl+o")
        dialog = wait_for(lambda: s.find_window(test_program.DIALOG_TITLES), 15, "the dialog")
        key = time.monotonic() - began
        s.focus(dialog)
        s.key("Escape")
        wait_for(lambda: not s.find_window(test_program.DIALOG_TITLES), 15, "the dialog to close")
        box = wait_for(lambda: s.find_window("^Error Opening Vora USB Port"), 30,
                       "the time limit's box")
        s.focus(box)
        s.key("Return")
        print(f"\n  driver that never answers: window shown after {shown:.2f} s, Ctrl+O "
              f"answered in {key:.2f} s, the open's time limit said in a box", file=sys.stderr)
        self.tell(usb, "quit")

    def test_settings_that_are_a_fifo_or_100000_lines_start_like_normal_ones(self):
        s = self.session
        folder = os.path.join(s.env["XDG_CONFIG_HOME"], "harvel")
        store = os.path.join(folder, "settings.reg")
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        normal = timed_start(s)
        normal_exit = timed_exit(s)

        os.remove(store)
        os.mkfifo(store)
        fifo = timed_start(s)
        close_box_behind_others(s, "^Settings$")
        fifo_exit = timed_exit(s)
        os.remove(store)

        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        with open(store, "a", encoding="utf-8") as file:
            for n in range(100000):
                file.write(f'"Junk value {n}"=dword:{n:08x}\n')
        size = os.path.getsize(store)
        large = timed_start(s)
        close_box_behind_others(s, "^Settings$")
        large_exit = timed_exit(s)
        kept = glob.glob(store + ".bad*")
        self.assertEqual(kept, [store + ".bad"])
        self.assertLess(os.path.getsize(store), 4096)
        with open(store, encoding="utf-8") as file:
            self.assertIn('"Com Port"=dword:ffffffff', file.read())
        print(f"\n  start-up / exit: normal settings {normal:.2f} / {normal_exit:.2f} s, a FIFO "
              f"{fifo:.2f} / {fifo_exit:.2f} s, {size // 1024} KB of 100,000 lines "
              f"{large:.2f} / {large_exit:.2f} s (one .bad, {os.path.getsize(store)} bytes "
              f"left)", file=sys.stderr)

    def test_a_save_killed_midway_leaves_no_temporary_after_the_restart(self):
        s = self.session
        documents = s.path("home", "Documents")
        os.makedirs(documents)
        workbook = os.path.join(documents, "race.xls")
        book = xlwt.Workbook()
        log = book.add_sheet("DayTime")
        for row in range(60000):
            for col in range(10):
                log.write(row, col, "%d:%02d:%02d.%04d" % (8, row // 60 % 60, row % 60, col))
        book.add_sheet("LastDetection")
        book.save(workbook)
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        left = []
        pattern = os.path.join(documents, ".race-*.xls.??????")
        for attempt in range(12):
            s.start_harvel()
            s.file_dialog("ctrl+o", workbook)
            wait_for(lambda: s.find_window("^race.xls"), 30, "the workbook opened")
            # Save as a new name: a full table's write, killed a little later each time.
            target = os.path.join(documents, "race-%d.xls" % attempt)
            s.focus(s.window)
            s.key("ctrl+a")
            dialog = wait_for(lambda: s.find_window(test_program.DIALOG_TITLES), 15, "Save as")
            s.focus(dialog)
            time.sleep(0.5)
            s.key("ctrl+a")
            s.type(target)
            s.key("Return")
            # Killed as soon as the save's temporary is there.
            began = time.monotonic()
            while not glob.glob(pattern) and time.monotonic() - began < 10:
                time.sleep(0.001)
            s.harvel.send_signal(signal.SIGKILL)
            s.harvel.wait()
            left = glob.glob(pattern)
            if left:
                break
        self.assertTrue(left, "no kill landed inside a save")
        s.start_harvel()
        wait_for(lambda: not glob.glob(pattern), 15,
                 "the leftover temporary removed")
        self.assertIn("left by an interrupted save", s.debug_log())
        print(f"\n  killed inside a save after {attempt + 1} tries: {os.path.basename(left[0])} "
              f"left, gone after the restart", file=sys.stderr)


if __name__ == "__main__":
    test_program.main()  # runs this file's tests with the program and simulator given
