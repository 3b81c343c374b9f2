#!/usr/bin/python3
"""The program's CPU share and memory as a timekeeper runs it: the built program under
Xvfb, its window shown and following the race, autosave on to a named file, a device on a
pseudo-terminal (vora-sim) at each rate. CPU time of the process and its children from
/proc over the measured span, as a share of one core; RSS sampled each second.

  bench/cpu_share.py --harvel build/release/src/harvel --sim build/release/src/vora-sim
                     [--seconds 45] [--rates idle,10,384] [--runs 1] [--rows 0[,60000]]
  port-idle as a rate: the program on /dev/ttyS0 (COM1) with nothing sending.
  --rows N: the race already has N rows in both sheets (a workbook opened first), so each
  autosave writes a table that size; several sizes take turns, run by run side by side.
  --share off,on: each rate without and with the shared race, run by run side by side;
  "on" sends to the server libpq's PG* variables name (run it inside pg_virtualenv).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import xlwt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_program  # noqa: E402
from test_program import Session, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process and of its reaped children."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    utime, stime, cutime, cstime = (int(v) for v in fields[11:15])
    return (utime + cutime) / TICKS, (stime + cstime) / TICKS


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def race_workbook(path, rows):
    """A workbook with `rows` rows in both sheets, as an earlier part of the day left it."""
    book = xlwt.Workbook()
    pairs = book.add_sheet("DayTime")
    log = book.add_sheet("LastDetection")
    for row in range(rows):
        for col, value in enumerate([row + 1, "9:00:00.0000", "9:01:00.0000", "0:01:00.0000"]):
            pairs.write(row, col, value)
        for col, value in enumerate([" ", row + 1, 0, " ", "9:00:00.0000"]):
            log.write(row, col, value)
    book.save(path)


def measure(rate, seconds, rows, share="off"):
    s = Session()
    extra = ({"Share_Enable": 1, "Share_Connection": "", "Station_Name": "bench"}
             if share == "on" else {})
    try:
        sim = None
        if rate == "idle":
            s.write_settings(Com_Port=-1, Autosave_Enable=1, **extra)
            s.start_harvel()
        elif rate == "port-idle":
            # COM1 is the machine's first serial port here (/dev/ttyS0): a UART with modem
            # lines that are watched, which a pseudo-terminal has not; nothing sends.
            s.write_settings(Com_Port=1, Baud=9600, Autosave_Enable=1, **extra)
            s.start_harvel()
        else:
            # With a day's workbook to open, the device waits until it is open (the table
            # must be empty for the opening to go without a question).
            waits = ["--go-on-stdin"] if rows else []
            sim = s.start_serial("--count", "0", "--rate", rate, *waits,
                                 stdin=subprocess.PIPE if rows else None, Autosave_Enable=1,
                                 **extra)
        # Autosave goes to a named file: a new one, or the day's so far.
        workbook = s.path("home", "race.xls")
        if rows:
            race_workbook(workbook, rows)
            s.file_dialog("ctrl+o", workbook)
            wait_for(lambda: s.find_window("^race.xls"), 20, "the opened file")
            if sim is not None:
                sim.stdin.write("go\n")
                sim.stdin.flush()
        else:
            s.file_dialog("ctrl+s", workbook)
            wait_for(lambda: os.path.exists(workbook), 20, "the named file")
        # Past the start: the first autosave of the race (which encodes an opened table
        # whole) and a little more, so that a race's steady cost is measured.
        if sim is not None:
            saved = os.stat(workbook).st_mtime_ns
            wait_for(lambda: os.stat(workbook).st_mtime_ns != saved, 30, "the first autosave")
        time.sleep(2)
        pid = s.harvel.pid
        user0, sys0 = cpu_seconds(pid)
        began = time.monotonic()
        rss = []
        while time.monotonic() - began < seconds:
            time.sleep(1)
            rss.append(rss_mb(pid))
        user1, sys1 = cpu_seconds(pid)
        span = time.monotonic() - began
        user, system = user1 - user0, sys1 - sys0
        impulses = len(s.logged_impulses())
        if sim is not None:
            sim.kill()
        return 100 * (user + system) / span, max(rss), impulses, 100 * user / span, 100 * system / span
    finally:
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--seconds", type=float, default=45)
    parser.add_argument("--rates", default="idle,10,384")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--rows", default="0")
    parser.add_argument("--share", default="off")
    options = parser.parse_args()
    test_program.HARVEL = os.path.abspath(options.harvel)
    test_program.SIM = os.path.abspath(options.sim)
    modes = [(share, int(rows)) for rows in options.rows.split(",")
             for share in options.share.split(",")]
    print(f"{'rate':>6} | {'share':>5} | {'rows':>6} | {'CPU % of one core':>18} | "
          f"{'user / sys %':>13} | {'peak RSS MB':>11} | impulses logged")
    for rate in options.rates.split(","):
        # Side by side: the modes take turns, run by run, so the machine's noise falls on
        # all alike.
        results = {mode: [] for mode in modes}
        for _ in range(options.runs):
            for mode in modes:
                results[mode].append(measure(rate, options.seconds, mode[1], mode[0]))
        for mode in modes:
            shares = [r[0] for r in results[mode]]
            share = statistics.median(shares)
            spread = f" ({min(shares):.2f}-{max(shares):.2f})" if len(shares) > 1 else ""
            user = statistics.median(r[3] for r in results[mode])
            system = statistics.median(r[4] for r in results[mode])
            print(f"{rate:>6} | {mode[0]:>5} | {mode[1]:>6} | {share:>8.2f}{spread:>10} | "
                  f"{user:>6.2f}/{system:<6.2f} | {max(r[1] for r in results[mode]):>11.1f} | "
                  f"{results[mode][-1][2]}", flush=True)


if __name__ == "__main__":
    main()
