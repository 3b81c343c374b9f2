#!/usr/bin/python3
"""Start-up with the shared race's server gone: the built program under Xvfb, seconds from
its start to its window, with sharing off and with sharing on to no server, a wrong
password and a host that does not exist, the cases taking turns run by run. Run inside
a throw-away cluster (the wrong password needs a server that answers):

  pg_virtualenv bench/share_startup.py --harvel build/release/src/harvel
                                       --sim build/release/src/vora-sim [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_program  # noqa: E402
from test_program import Session, wait_for  # noqa: E402


def cases():
    port = os.environ.get("PGPORT", "5432")
    return [
        ("sharing off", {}),
        ("no server", {"Share_Enable": 1, "Share_Connection": "host=127.0.0.1 port=1"}),
        ("wrong password", {"Share_Enable": 1,
                            "Share_Connection": f"host=localhost port={port} user=nobody"}),
        ("wrong host", {"Share_Enable": 1, "Share_Connection": "host=no-such-host.invalid"}),
    ]


def timed_start(settings):
    s = Session()
    try:
        s.write_settings(Com_Port=-1, Autosave_Enable=0, Station_Name="bench", **settings)
        began = time.monotonic()
        s.harvel = subprocess.Popen([test_program.HARVEL], env=s.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        wait_for(lambda: s.find_window("Vora Harvel V[0-9]"), 60, "the main window")
        shown = time.monotonic() - began
        said = ""
        if settings:
            wait_for(lambda: "Shared race: database unreachable" in s.debug_log(), 30, "why")
            said = [line for line in s.debug_log().splitlines()
                    if "database unreachable" in line][0].split("\t", 1)[1]
        return shown, said
    finally:
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    test_program.HARVEL = os.path.abspath(options.harvel)
    test_program.SIM = os.path.abspath(options.sim)
    times = {name: [] for name, _ in cases()}
    said = {}
    for _ in range(options.runs):
        for name, settings in cases():
            shown, why = timed_start(settings)
            times[name].append(shown)
            said[name] = why
    for name, _ in cases():
        values = times[name]
        print(f"{name:>15}: window after {statistics.median(values):.2f} s median "
              f"({min(values):.2f}-{max(values):.2f}, {len(values)} runs)  {said[name][:90]}",
              flush=True)


if __name__ == "__main__":
    main()
