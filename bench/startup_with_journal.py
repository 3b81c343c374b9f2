#!/usr/bin/python3
"""Start-up to a usable window after a day-long race, as a timekeeper meets it: the built
program under Xvfb takes IMPULSES impulses from vora-sim at the line rate and saves none of
them (the journal's worst case: what is saved leaves it), is killed (a crash), and is
started again. Reports the journal's size and
the seconds from the start until the window is shown, median of RUNS starts, against the
same with an empty journal.

  bench/startup_with_journal.py --harvel build/release/src/harvel --sim build/release/src/vora-sim
                                [--impulses 65000] [--runs 5] [--log-mb 10]

--log-mb fills the debug log first with that many MB of earlier runs that closed (a day of
races before this one), measured alone and then under the crashed run.
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_program  # noqa: E402
from test_program import Session, wait_for  # noqa: E402


def journal_files(session):
    return glob.glob(os.path.join(session.env["XDG_STATE_HOME"], "harvel", "journal", "*"))


def start(session):
    """Seconds from the start to the main window shown."""
    began = time.monotonic()
    session.harvel = subprocess.Popen([test_program.HARVEL], env=session.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.window = wait_for(lambda: session.find_window("Vora Harvel V[0-9]"), 60,
                              "the main window")
    shown = time.monotonic() - began
    return shown


def starts(session, runs, after=lambda: None):
    """`runs` starts, each killed once its window is shown; their seconds to the window."""
    times = []
    for _ in range(runs):
        times.append(start(session))
        session.harvel.kill()
        session.harvel.wait()
        after()
    return times


def pad_debug_log(session, megabytes):
    """Earlier runs that closed, each with its journal's name and its impulses, until the
    debug log holds `megabytes`."""
    path = os.path.join(session.env["TMPDIR"], "DebugFileharvel.log")
    with open(path, "ab") as log:
        run = 0
        while log.tell() < megabytes * 1e6:
            run += 1
            lines = [f"08:00:00.000\tLogfile opend: 14 Dec 2026",
                     f"08:00:00.000\tJournal run run-20261214-080000-000-{run}",
                     "08:00:00.000\tStart FormCreate"]
            for n in range(1, 1001):
                lines.append(f"08:{n // 600:02d}:{n // 10 % 60:02d}.{n % 10}00\tInfo:  "
                             f"StartNumber:{n} Channel:{n % 3} Mode:  Time:{288000000 + n * 1000} "
                             f"VoraString: {n:04d}  {n % 3}  08:00:00.0000   \\r")
            lines += ["08:10:00.000\tLogfile closed", "", ""]
            log.write("\n".join(lines).encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--impulses", type=int, default=65000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--log-mb", type=float, default=0)
    options = parser.parse_args()
    test_program.HARVEL = os.path.abspath(options.harvel)
    test_program.SIM = os.path.abspath(options.sim)
    s = Session()
    try:
        # An empty journal first: the start-up as it is without a race behind it.
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        empty = starts(s, options.runs,
                       lambda: [os.remove(name) for name in journal_files(s)])
        measured = [("empty journal", empty)]
        if options.log_mb > 0:
            pad_debug_log(s, options.log_mb)
            measured.append((f"{options.log_mb:g} MB debug log",
                             starts(s, options.runs,
                                    lambda: [os.remove(name) for name in journal_files(s)])))
        # The worst case: nothing saved all day (a saved impulse leaves the journal, and a
        # full sheet, 65,536 rows, is saved by itself).
        sim = s.start_serial("--count", str(options.impulses), Autosave_Enable=0)
        wait_for(lambda: len(s.logged_impulses()) >= options.impulses, 3600,
                 f"{options.impulses} impulses")
        time.sleep(2)  # on the disk
        s.harvel.kill()  # the crash
        s.harvel.wait()
        sim.kill()
        files = journal_files(s)
        size = sum(os.path.getsize(name) for name in files)
        lines = 0
        for name in files:
            with open(name, "rb") as journal:
                lines += journal.read().count(b"\n")
        s.write_settings(Com_Port=-1, Autosave_Enable=0)
        # The crashed run's file stays: each start meets the day-long journal again (killed
        # before it is answered), beside the short runs of the starts before it.
        crashed = starts(s, options.runs)
        print(f"journal: {len(files)} file(s), {size / 1e6:.1f} MB, {lines} lines")
        log_size = sum(os.path.getsize(name) for name in
                       glob.glob(os.path.join(s.env["TMPDIR"], "DebugFileharvel.log*")))
        print(f"debug log and its backup: {log_size / 1e6:.1f} MB")
        measured.append(("crashed run", crashed))
        for what, times in measured:
            print(f"{what:>17}: window after {statistics.median(times):.3f} s median "
                  f"({min(times):.3f}-{max(times):.3f}), {len(times)} starts, "
                  f"{statistics.median(times) / statistics.median(empty):.2f}x the empty start")
    finally:
        s.close()


if __name__ == "__main__":
    main()
