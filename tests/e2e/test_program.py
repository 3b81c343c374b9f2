#!/usr/bin/python3
"""End-to-end tests: the built program as a timekeeper uses it, with vora-sim as the device.

Each test starts its own X server (Xvfb) and runs the program with fresh HOME,
XDG_CONFIG_HOME and TMPDIR; keys and typing go through xdotool; workbooks are read back
with xlrd. Run: test_program.py --harvel PATH --sim PATH [unittest arguments].
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import xlrd
import xlwt

HARVEL = None
SIM = None
WINDOW = 1000  # corresponding-time window in ten-thousandths of a second
HALF_DAY = 12 * 3600 * 10000
# File dialogs; the main window's title starts with its file's name instead.
DIALOG_TITLES = "^(Save|Open|Speichern|Öffnen)( |$)"


def wait_for(predicate, timeout, what, every=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(every)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Session:
    """One X server, one scratch user and the processes of one test."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="harvel-e2e-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("TMPDIR", "tmp"),
                          ("XDG_RUNTIME_DIR", "runtime"), ("XDG_STATE_HOME", "state")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env.pop("QT_QPA_PLATFORM", None)
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            # -noreset: a server that resets when its last client leaves refuses the next
            # program started on it for a moment (a restart after a kill).
            ["Xvfb", "-displayfd", str(write), "-screen", "0",
             os.environ.get("HARVEL_E2E_SCREEN", "1024x768") + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as display:
            self.env["DISPLAY"] = ":" + display.readline().strip()
        self.harvel = None
        self.sims = []
        self.window = None
        self.window_manager = None

    def close(self):
        for process in self.sims + [self.harvel, self.window_manager]:
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        # HARVEL_E2E_KEEP keeps a failed run's files to look at.
        if not os.environ.get("HARVEL_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    # Files of the scratch user
    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write_settings(self, **values):
        lines = ["Windows Registry Editor Version 5.00", "",
                 "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]"]
        for name, value in values.items():
            name = name.replace("_", " ")
            if isinstance(value, int):
                lines.append(f'"{name}"=dword:{value & 0xFFFFFFFF:08x}')
            else:
                lines.append(f'"{name}"="{value}"')
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "harvel")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.reg"), "w", encoding="utf-8") as file:
            file.write("\n".join(lines) + "\n")

    def debug_log(self):
        try:
            with open(os.path.join(self.env["TMPDIR"], "DebugFileharvel.log"), encoding="utf-8",
                      errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def logged_impulses(self):
        return [line for line in self.debug_log().splitlines() if "Info:" in line]

    # Processes
    def start_window_manager(self):
        """openbox on this display, with its defaults; returns once it manages windows."""
        self.window_manager = subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

        def managing():
            root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                  capture_output=True, text=True)
            return "window id" in root.stdout
        wait_for(managing, 15, "the window manager")

    def start_sim(self, *args, stdin=None):
        process = subprocess.Popen([SIM, *args], env=self.env, stdin=stdin,
                                   stdout=subprocess.PIPE, text=True)
        self.sims.append(process)
        first = process.stdout.readline()
        assert first.startswith("vora-sim:"), first
        return process

    @staticmethod
    def sim_summary(process):
        """Stops a simulator and returns how many valid lines it says it sent."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        out, _ = process.communicate(timeout=20)
        summary = [line for line in out.splitlines() if line.startswith("vora-sim: sent")]
        assert summary, out
        return int(summary[-1].split("(")[1].split()[0])

    def start_serial(self, *sim_args, stdin=None, **settings):
        """vora-sim on COM1 and the program set to it; returns the simulator."""
        sim = self.start_sim("serial", "--link", "1", *sim_args, stdin=stdin)
        self.write_settings(Com_Port=1, Baud=115200, **settings)
        self.start_harvel()
        return sim

    def start_harvel(self):
        # What the program says on stderr is kept for a failure's message.
        self.harvel = subprocess.Popen([HARVEL], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=open(self.path("harvel-stderr.txt"), "ab"))
        self.window = wait_for(lambda: self.find_window("Vora Harvel V[0-9]"), 30, "the main window")
        time.sleep(0.5)
        self.focus(self.window)

    def find_window(self, name):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                env=self.env, capture_output=True, text=True)
        ids = result.stdout.split()
        return ids[0] if ids else None

    def focus(self, window):
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env, check=True)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "80", *keys], env=self.env, check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.env, check=True)

    def responsive(self):
        """The window answers the X server and its process is alive."""
        if self.harvel.poll() is not None:
            return False
        result = subprocess.run(["xdotool", "getwindowname", self.window], env=self.env,
                                capture_output=True, text=True, timeout=5)
        return result.returncode == 0 and "Vora Harvel V" in result.stdout

    def file_dialog(self, keys, path):
        """Opens a file dialog with `keys` and types `path` into it."""
        self.focus(self.window)
        self.key(keys)
        dialog = wait_for(lambda: self.find_window(DIALOG_TITLES), 15,
                          "the file dialog")
        self.focus(dialog)
        time.sleep(0.5)
        self.key("ctrl+a")
        self.type(path)
        self.key("Return")
        wait_for(lambda: not self.find_window(DIALOG_TITLES), 15,
                 "the file dialog to close")
        self.focus(self.window)


def read_manifest(path):
    with open(path, encoding="ascii") as file:
        return [(int(n), int(c), t) for n, c, t in (line.split() for line in file)]


def table_time(text):
    """The table's time text: no leading zero on the hour."""
    return text[1:] if text.startswith("0") else text


def ticks(text):
    hours, minutes, rest = text.split(":")
    seconds, fraction = rest.split(".")
    return ((int(hours) * 60 + int(minutes)) * 60 + int(seconds)) * 10000 + int(fraction)


def expected_pairing(impulses, first_row=1):
    """Where the program puts each impulse in the pairing sheet with the default columns,
    corresponding times and windows: {(row, col): time text}, rows and cols from 1."""
    cells = {}
    row_counter = first_row
    last = [0] * 10
    for _, channel, text in impulses:
        time_value = ticks(text)
        if last[channel] == 0:
            last[channel] = time_value
        row = row_counter
        difference = time_value - last[channel]
        if difference < -HALF_DAY:  # across midnight: the next day's impulse
            difference += 2 * HALF_DAY
        if difference > WINDOW:
            row += 1
        if (row, channel + 1) in cells:
            row += 1
        row_counter = row
        if row >= 2:
            last[channel] = time_value
        else:
            last = [time_value if value == 0 else value for value in last]
        cells[(row, channel + 1)] = table_time(text)
    return cells


def sheet_cells(sheet):
    cells = {}
    for row in range(sheet.nrows):
        for col in range(sheet.ncols):
            value = sheet.cell_value(row, col)
            if value != "":
                cells[(row + 1, col + 1)] = value
    return cells


def log_rows(sheet):
    return [(int(float(sheet.cell_value(row, 1))), int(float(sheet.cell_value(row, 2))),
             sheet.cell_value(row, 4)) for row in range(sheet.nrows)]


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def start_serial(self, *sim_args, stdin=None, **settings):
        return self.session.start_serial(*sim_args, stdin=stdin, **settings)

    def test_serial_2000_impulses_at_line_rate(self):
        s = self.session
        manifest = s.path("sent.txt")
        sim = self.start_serial("--count", "2000", "--baud", "115200", "--manifest", manifest,
                                "--malformed", "0", Autosave_Enable=0)
        wait_for(lambda: len(s.logged_impulses()) >= 2000, 60, "2000 impulses in the debug log")
        self.assertEqual(s.sim_summary(sim), 2000)
        sent = read_manifest(manifest)
        self.assertEqual(len(sent), 2000)
        logged = s.logged_impulses()
        self.assertEqual(len(logged), 2000)
        for line, (number, channel, text) in zip(logged, sent):
            self.assertIn(f"StartNumber:{number} Channel:{channel} ", line)
            self.assertIn(text, line)

        workbook = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", workbook)
        wait_for(lambda: os.path.exists(workbook), 20, "the saved workbook")
        book = xlrd.open_workbook(workbook)
        self.assertEqual(book.sheet_names(), ["DayTime", "LastDetection"])
        self.assertEqual(log_rows(book.sheet_by_index(1)),
                         [(n, c, table_time(t)) for n, c, t in sent])
        self.assertEqual(sheet_cells(book.sheet_by_index(0)), expected_pairing(sent))

    def test_a_night_race_pairs_across_midnight(self):
        s = self.session
        manifest = s.path("sent.txt")
        sim = self.start_serial("--count", "60", "--rate", "120", "--first-time", "23:59:31",
                                "--manifest", manifest, "--malformed", "0", Autosave_Enable=0)
        # (Not from 23:59:30: the simulator counts a line at 00:00:00.0000 as malformed.)
        # The line is held until everything is read: a hang-up drops what the port still holds.
        wait_for(lambda: len(s.logged_impulses()) >= 60, 30, "the impulses received")
        self.assertEqual(s.sim_summary(sim), 60)
        sent = read_manifest(manifest)
        self.assertTrue(any(t.startswith("00:") for _, _, t in sent), "the race crosses 00:00")
        workbook = s.path("home", "race.xls")
        s.file_dialog("ctrl+s", workbook)
        wait_for(lambda: os.path.exists(workbook), 20, "the saved workbook")
        pairing = sheet_cells(xlrd.open_workbook(workbook).sheet_by_index(0))
        # Where each time lands (the text of a time under an hour is shorter than
        # table_time's and not what is tested here).
        self.assertEqual(sorted(pairing), sorted(expected_pairing(sent)))
        rows = max(row for row, _ in pairing)
        print(f"\n  60 impulses from 23:59:31 across midnight: {rows} pairing rows, as the "
              f"window decides on both sides of 00:00", file=sys.stderr)

    def test_device_unplugged_and_back(self):
        s = self.session
        sim = self.start_serial("--count", "200", "--rate", "400", "--manifest", s.path("a.txt"))
        wait_for(lambda: len(s.logged_impulses()) >= 200, 30, "the first 200 impulses")
        sim.kill()  # the cable is pulled
        sim.wait()
        wait_for(lambda: "Interface: Vora on Com 1: lost, reconnecting" in s.debug_log(), 15,
                 "the status bar to tell the device is gone")
        self.assertTrue(s.responsive())

        # Plugged in again: the program takes it back by itself, no dialog, no box.
        s.start_sim("serial", "--link", "1", "--count", "100", "--rate", "400",
                    "--first-time", "11:00:00", "--seed", "2", "--manifest", s.path("b.txt"))
        try:
            wait_for(lambda: len(s.logged_impulses()) >= 300, 30, "100 more impulses")
        except AssertionError:
            print(s.debug_log()[-3000:])
            raise
        after = s.debug_log().split("lost, reconnecting")[-1]
        self.assertIn("Serial link back at", after)
        self.assertIn("Interface: Vora on Com 1", after)

        workbook = s.path("home", "unplugged.xls")
        s.file_dialog("ctrl+s", workbook)
        wait_for(lambda: os.path.exists(workbook), 20, "the saved workbook")
        sent = read_manifest(s.path("a.txt")) + read_manifest(s.path("b.txt"))
        rows = log_rows(xlrd.open_workbook(workbook).sheet_by_index(1))
        self.assertEqual(rows, [(n, c, table_time(t)) for n, c, t in sent])

    def test_usb_removal_and_plug_in(self):
        s = self.session
        usb = s.start_sim("usb", "--count", "50", "--rate", "100", "--manifest", s.path("u.txt"),
                          stdin=subprocess.PIPE)
        s.write_settings(Com_Port=0)
        s.start_harvel()
        wait_for(lambda: len(s.logged_impulses()) >= 50, 30, "50 impulses over USB")
        self.assertIn("Interface: Vora on USB", s.debug_log())

        usb.stdin.write("unplug\n")
        usb.stdin.flush()
        box = wait_for(lambda: s.find_window("^Vora USB removed"), 15, "the removal box")
        s.focus(box)
        s.key("Return")
        wait_for(lambda: not s.find_window("^Vora USB removed"), 15, "the box to close")
        wait_for(lambda: "Interface: Vora USB removed" in s.debug_log(), 15,
                 "the removal in the status bar")

        connected = s.debug_log().count("Interface: Vora on USB")
        usb.stdin.write("plug\nsend 10\n")
        usb.stdin.flush()
        wait_for(lambda: s.debug_log().count("Interface: Vora on USB") > connected, 15,
                 "the connected text again")
        try:
            wait_for(lambda: len(s.logged_impulses()) >= 60, 30, "10 more impulses")
        except AssertionError:
            print("\n".join(l for l in s.debug_log().splitlines() if "Info:" not in l))
            raise
        self.assertTrue(s.responsive())

        # The driver's message and error each come up in a box.
        for command, caption in (("message Start list loaded", "^Message from Vora USB"),
                                 ("error 7 Buffer overflow", "^Error$")):
            usb.stdin.write(command + "\n")
            usb.stdin.flush()
            box = wait_for(lambda: s.find_window(caption), 15, f"the box of '{command}'")
            s.focus(box)
            s.key("Return")
            wait_for(lambda: not s.find_window(caption), 15, "the box to close")
        usb.stdin.write("quit\n")
        usb.stdin.flush()
        self.assertEqual(s.sim_summary(usb), 60)
        self.assertEqual(len(s.logged_impulses()), 60)

    def test_autosave_survives_a_killed_program(self):
        s = self.session
        sim = self.start_serial("--count", "0", "--rate", "40", "--manifest", s.path("m.txt"),
                                Autosave_Enable=1)
        wait_for(lambda: len(s.logged_impulses()) >= 40, 30, "the first impulses")
        workbook = s.path("home", "autosaved.xls")
        s.file_dialog("ctrl+s", workbook)
        wait_for(lambda: os.path.exists(workbook), 20, "the first save")
        samples = []
        deadline = time.monotonic() + 14
        while time.monotonic() < deadline:
            samples.append((time.monotonic(), len(s.logged_impulses())))
            time.sleep(0.25)
        s.harvel.send_signal(signal.SIGKILL)
        killed = time.monotonic()
        s.harvel.wait()
        sim.kill()
        # Everything logged more than one autosave interval (5 s, and 1 s to write) before
        # the kill is in the file.
        older = max(count for moment, count in samples if moment <= killed - 6)
        rows = log_rows(xlrd.open_workbook(workbook).sheet_by_index(1))
        self.assertGreaterEqual(len(rows), older)
        sent = read_manifest(s.path("m.txt"))
        self.assertEqual(rows, [(n, c, table_time(t)) for n, c, t in sent[:len(rows)]])

    def test_open_an_xlwt_workbook_and_continue_below(self):
        s = self.session
        workbook = s.path("home", "earlier.xls")
        book = xlwt.Workbook()
        pairing = book.add_sheet("DayTime")
        log = book.add_sheet("LastDetection")
        for row in range(5):
            pairing.write(row, 0, f"9:0{row}:00.0000")
        for row in range(8):
            for col, value in enumerate([" ", 100 + row, 0, " ", f"9:0{row}:00.0000"]):
                log.write(row, col, value)
        book.save(workbook)

        sim = self.start_serial("--count", "30", "--rate", "50", "--manifest", s.path("o.txt"),
                                "--go-on-stdin", stdin=subprocess.PIPE, Autosave_Enable=0)
        s.file_dialog("ctrl+o", workbook)
        time.sleep(1)  # the file is read before the device starts
        sim.stdin.write("go\n")
        sim.stdin.flush()
        wait_for(lambda: len(s.logged_impulses()) >= 30, 30, "30 impulses")
        s.sim_summary(sim)
        s.focus(s.window)
        before = os.path.getmtime(workbook)
        s.key("ctrl+s")  # the opened file's name is kept
        wait_for(lambda: os.path.getmtime(workbook) != before, 20, "the save")
        result = xlrd.open_workbook(workbook)
        sent = read_manifest(s.path("o.txt"))
        rows = log_rows(result.sheet_by_index(1))
        self.assertEqual(rows[:8], [(100 + r, 0, f"9:0{r}:00.0000") for r in range(8)])
        self.assertEqual(rows[8:], [(n, c, table_time(t)) for n, c, t in sent])
        cells = sheet_cells(result.sheet_by_index(0))
        for row in range(5):
            self.assertEqual(cells[(row + 1, 1)], f"9:0{row}:00.0000")
        self.assertEqual({key: value for key, value in cells.items() if key[0] > 5},
                         expected_pairing(sent, first_row=6))


class Simulator(unittest.TestCase):
    """What vora-sim puts on the line, read from the other end of its pseudo-terminal."""

    def run_sim(self, *args):
        sim = subprocess.Popen([SIM, "serial", "--no-wait", "--hold", "1", *args],
                               stdout=subprocess.PIPE, text=True)
        name = sim.stdout.readline().split()[3]
        fd = os.open(name, os.O_RDONLY | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        received = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the simulator closed its end
                break
            if not chunk:
                break
            received += chunk
        summary = sim.communicate(timeout=20)[0]
        return received, summary

    def test_replays_a_file_line_by_line(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as file:
            file.write(" 0007  0  09:00:00.0000   \n 0007  1  09:01:02.3456   \r\nnot a line\n")
        self.addCleanup(os.remove, file.name)
        received, summary = self.run_sim("--replay", file.name, "--rate", "100")
        self.assertEqual(received, b" 0007  0  09:00:00.0000   \r 0007  1  09:01:02.3456   \r"
                                   b"not a line\r")
        self.assertIn("sent 3 lines", summary)

    def test_a_share_of_malformed_lines(self):
        received, summary = self.run_sim("--count", "400", "--malformed", "25", "--seed", "4")
        lines = received.split(b"\r")[:-1]
        self.assertEqual(len(lines), 400)
        valid = [line for line in lines if len(line) == 26 and line[7:8].isdigit()]
        self.assertIn(f"sent 400 lines ({len(valid)} valid, {400 - len(valid)} malformed)",
                      summary)
        self.assertTrue(60 <= 400 - len(valid) <= 140, summary)


def main():
    global HARVEL, SIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvel", required=True)
    parser.add_argument("--sim", required=True)
    options, rest = parser.parse_known_args()
    HARVEL, SIM = os.path.abspath(options.harvel), os.path.abspath(options.sim)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
