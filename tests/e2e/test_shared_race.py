#!/usr/bin/python3
"""End-to-end: stations that share one race through a real PostgreSQL server.

The test command runs this inside a throw-away cluster (pg_virtualenv), whose PG*
variables say where it is; the program's connection setting is empty, so libpq takes them
too. Each test starts the built program under Xvfb with vora-sim as its device and reads
the database back with psql.
Run: test_shared_race.py --harvel PATH --sim PATH [unittest arguments].
"""
import os
import signal
import statistics
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, read_manifest, ticks, wait_for  # noqa: E402

CLUSTER = ["15", "regress"]
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
# How long the server is away in the stop test (the benchmark note uses 60 s).
STOP_SECONDS = float(os.environ.get("HARVEL_SHARE_STOP_SECONDS", "20"))


def psql(sql):
    result = subprocess.run(["psql", "-X", "-At", "-F", "\t", "-c", sql], capture_output=True,
                            text=True, timeout=30)
    if result.returncode != 0:
        raise AssertionError(f"psql: {result.stderr}")
    return [line.split("\t") for line in result.stdout.splitlines() if line]


def db_impulses(station):
    """The station's rows: (number, channel, device time) each, in the order received."""
    try:
        rows = psql("SELECT number, channel, device_time FROM harvel.impulses WHERE station = "
                    f"'{station}' ORDER BY received_at, run, seq")
    except AssertionError:
        return []  # the schema is not there yet
    return [(int(n), int(c), int(t)) for n, c, t in rows]


def identities(station):
    rows = psql(f"SELECT count(*), count(DISTINCT (number, channel, device_time)) "
                f"FROM harvel.impulses WHERE station = '{station}'")
    return int(rows[0][0]), int(rows[0][1])


def manifest_impulses(path):
    return [(n, c, ticks(t)) for n, c, t in read_manifest(path)]


def logged_impulses(session):
    """What the program received, from its debug log: (number, channel, time) each."""
    found = []
    for line in session.logged_impulses():
        fields = dict(part.split(":", 1) for part in line.split("\t", 1)[1].split(" ")
                      if ":" in part and part.split(":", 1)[0] in
                      ("StartNumber", "Channel", "Time"))
        found.append((int(fields["StartNumber"]), int(fields["Channel"]), int(fields["Time"])))
    return found


def cluster_pids():
    result = subprocess.run(["pgrep", "-f", "postgres.*15/regress"], capture_output=True,
                            text=True)
    return [int(pid) for pid in result.stdout.split()]


def freeze(pids, sig):
    """SIGSTOP or SIGCONT to every process of the cluster."""
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def sharing(station, **settings):
    return dict(Share_Enable=1, Share_Connection="", Station_Name=station, **settings)


class SharedRace(unittest.TestCase):
    def setUp(self):
        self.sessions = []

    def tearDown(self):
        freeze(cluster_pids(), signal.SIGCONT)
        subprocess.run(["pg_ctlcluster", *CLUSTER, "start"], capture_output=True)
        for session in self.sessions:
            session.close()

    def session(self):
        session = Session()
        self.sessions.append(session)
        return session

    def test_two_stations_reach_one_database_exactly_once(self):
        stations = []
        for name in ("start", "finish"):
            s = self.session()
            manifest = s.path(f"{name}.txt")
            sim = s.start_serial("--count", "400", "--rate", "100", "--manifest", manifest,
                                 "--seed", str(len(stations) + 3), **sharing(name))
            stations.append((name, s, sim, manifest))
        for name, s, sim, manifest in stations:
            wait_for(lambda: len(s.logged_impulses()) >= 400, 30, f"{name}'s 400 impulses")
            s.sim_summary(sim)
            wanted = manifest_impulses(manifest)
            self.assertEqual(len(wanted), 400)
            wait_for(lambda: len(db_impulses(name)) >= len(wanted), 30, f"{name}'s impulses")
            self.assertEqual(db_impulses(name), wanted, name)
            self.assertEqual(identities(name), (400, 400), name)
        seen = {row[0] for row in psql("SELECT station FROM harvel.stations")}
        self.assertEqual(seen, {"start", "finish"})
        for _, s, _, _ in stations:
            self.assertIn("Shared race: connected as station", s.debug_log())
        print("\n  two stations, 400 impulses each: both in the database, equal to the "
              "simulators' lists, 0 duplicates", file=sys.stderr)

    def test_race_control_sees_every_devices_clock_against_the_servers(self):
        # start: its device at this computer's clock. finish: its computer 2 s ahead
        # (faketime), its device 3 s behind the true time.
        stations = {}
        for name, device, computer in (("start", "0", None), ("finish", "-3", "+2s")):
            s = self.session()
            sim = s.start_sim("serial", "--link", "1", "--count", "0", "--rate", "2",
                              "--clock-offset", device, "--manifest", s.path("sent.txt"))
            s.write_settings(Com_Port=1, Baud=115200, **sharing(name, Autosave_Enable=0))
            if computer:
                s.env.update(LD_PRELOAD=FAKETIME, FAKETIME=computer, FAKETIME_NO_CACHE="1",
                             FAKETIME_DONT_FAKE_MONOTONIC="1")
            s.start_harvel()
            for key in ("LD_PRELOAD", "FAKETIME", "FAKETIME_NO_CACHE",
                        "FAKETIME_DONT_FAKE_MONOTONIC"):
                s.env.pop(key, None)
            stations[name] = (s, sim)

        def clocks():
            try:
                rows = psql("SELECT station, device_offset_ms, computer_offset_ms, "
                            "offset_error_ms FROM harvel.stations WHERE device_offset_ms IS "
                            "NOT NULL")
            except AssertionError:
                return {}
            return {row[0]: tuple(int(v) for v in row[1:]) for row in rows}

        # The least delayed of 8 impulses is the one believed.
        for s, _ in stations.values():
            wait_for(lambda: len(s.logged_impulses()) >= 8, 30, "8 impulses")
        wait_for(lambda: len(clocks()) == 2, 30, "both stations' clocks in their rows")
        time.sleep(3.5)  # one more note, after the eighth impulse
        measured = clocks()
        for name, (device, computer) in {"start": (0, 0), "finish": (-3000, 2000)}.items():
            got_device, got_computer, error = measured[name]
            self.assertLessEqual(abs(got_computer - computer), error, (name, measured))
            # A line read late only makes its device look further behind.
            self.assertLessEqual(got_device, device + error, (name, measured))
            self.assertGreaterEqual(got_device, device - error - 100, (name, measured))
        # The finish's own panel compares its device with its (wrong) computer clock.
        self.assertIn("Device clock 5.0 s behind", stations["finish"][0].debug_log())
        self.assertIn("Shared race: this computer's clock is 2.0",
                      stations["finish"][0].debug_log())
        for s, sim in stations.values():
            s.sim_summary(sim)
        print(f"\n  device, computer offsets and error (ms): {measured}", file=sys.stderr)

    def test_a_server_stopped_at_once_gets_everything_once_when_back(self):
        s = self.session()
        manifest = s.path("sent.txt")
        sim = s.start_serial("--count", "0", "--rate", "50", "--manifest", manifest,
                             **sharing("finish", Autosave_Enable=0))
        wait_for(lambda: len(db_impulses("finish")) >= 100, 30, "the first impulses shared")
        subprocess.run(["pg_ctlcluster", *CLUSTER, "stop", "-m", "immediate"], check=True)
        stopped = time.monotonic()
        wait_for(lambda: "Shared race: database unreachable" in s.debug_log(), 15,
                 "the loss in the debug log")
        seen_after = time.monotonic() - stopped
        time.sleep(max(0.0, STOP_SECONDS - (time.monotonic() - stopped)))
        self.assertTrue(s.responsive())
        backlog = len(s.logged_impulses()) - len(db_impulses_safe())
        subprocess.run(["pg_ctlcluster", *CLUSTER, "start"], check=True)
        back = time.monotonic()
        target = len(s.logged_impulses())
        wait_for(lambda: len(db_impulses("finish")) >= target, 60, "the backlog sent")
        catch_up = time.monotonic() - back
        wanted = end_stream(s, sim, manifest)
        self.assertGreater(len(wanted), 50 * STOP_SECONDS)
        wait_for(lambda: len(db_impulses("finish")) >= len(wanted), 30, "every impulse")
        self.assertEqual(db_impulses("finish"), wanted)
        self.assertEqual(identities("finish"), (len(wanted), len(wanted)))
        print(f"\n  server stopped -m immediate for {STOP_SECONDS:.0f} s: loss logged after "
              f"{seen_after:.1f} s; {backlog} waiting; caught up {catch_up:.1f} s after the "
              f"start (incl. reconnect); {len(wanted)} impulses, each once",
              file=sys.stderr)

    def test_killed_during_a_send_then_restored_with_yes_is_exactly_once(self):
        s = self.session()
        sim = s.start_serial("--count", "0", "--rate", "200", **sharing("finish",
                                                                           Autosave_Enable=0))
        wait_for(lambda: len(db_impulses("finish")) >= 300, 30, "impulses being shared")
        # The server holds its answer: the kill comes while a batch waits for it (the
        # server may still take it, after the program is gone).
        pids = cluster_pids()
        freeze(pids, signal.SIGSTOP)
        time.sleep(1.5)
        s.harvel.send_signal(signal.SIGKILL)
        s.harvel.wait()
        freeze(pids, signal.SIGCONT)
        sim.kill()
        sim.wait()
        received = logged_impulses(s)  # the program is gone: its log is complete
        time.sleep(1)
        shared_before = len(db_impulses("finish"))
        self.assertGreater(len(received), shared_before)
        # The next start: the crashed run's question, Yes; the restored impulses are
        # written into this run's journal again, under their first identity.
        s.write_settings(**sharing("finish", Com_Port=-1, Autosave_Enable=0))
        s.start_harvel()
        box = wait_for(lambda: s.find_window("^Vora Harvel$"), 15, "the restore question")
        s.focus(box)
        s.key("Return")
        wait_for(lambda: len(db_impulses("finish")) >= len(received), 30, "every impulse")
        time.sleep(2)  # what the restore wrote again has been sent too
        self.assertEqual(sorted(db_impulses("finish")), sorted(received))
        self.assertEqual(identities("finish"), (len(received), len(received)))
        self.assertIn("Restoring", s.debug_log())
        print(f"\n  killed during a send with {shared_before} of {len(received)} shared; "
              f"restarted and restored with Yes: {len(received)} rows, each once",
              file=sys.stderr)

    def test_a_server_that_answers_nothing_never_holds_the_window(self):
        s = self.session()
        # Autosave off: its first save's file dialog would take the keys.
        sim = s.start_serial("--count", "0", "--rate", "50", **sharing("finish",
                                                                          Autosave_Enable=0))
        wait_for(lambda: len(db_impulses("finish")) >= 50, 30, "impulses being shared")
        pids = cluster_pids()
        freeze(pids, signal.SIGSTOP)
        stopped = time.monotonic()
        latencies = []
        seen_after = None
        while time.monotonic() - stopped < 15:
            latencies.append(key_latency(s))
            if seen_after is None and "Shared race: database unreachable" in s.debug_log():
                seen_after = time.monotonic() - stopped
        freeze(pids, signal.SIGCONT)
        self.assertIsNotNone(seen_after, "the loss was never logged")
        self.assertLess(seen_after, 10)
        target = len(s.logged_impulses())
        wait_for(lambda: len(db_impulses("finish")) >= target, 60, "the backlog sent")
        received = end_stream(s, sim)
        wait_for(lambda: len(db_impulses("finish")) >= len(received), 30, "every impulse")
        self.assertEqual(db_impulses("finish"), received)
        # A key is answered while the server is stopped (a generous bound for a shared
        # machine; the closing note quotes the figures).
        self.assertLess(max(latencies), 2.0, latencies)
        print(f"\n  server stopped with SIGSTOP for 15 s: {len(latencies)} keys, median "
              f"{statistics.median(latencies) * 1000:.0f} ms, worst {max(latencies) * 1000:.0f} "
              f"ms; loss logged after {seen_after:.1f} s; all {len(received)} arrived after",
              file=sys.stderr)

    def test_no_server_a_wrong_password_or_host_changes_nothing_else(self):
        port = os.environ["PGPORT"]
        cases = [
            ("no server", "host=127.0.0.1 port=1", "Connection refused"),
            ("wrong password", f"host=localhost port={port} user=nobody_here",
             "nobody_here"),
            ("wrong host", "host=no-such-host.invalid", "no-such-host.invalid"),
        ]
        for name, connection, said in cases:
            with self.subTest(name):
                s = self.session()
                sim = s.start_sim("serial", "--link", "1", "--count", "30", "--rate", "50")
                s.write_settings(Com_Port=1, Baud=115200, Autosave_Enable=0, Share_Enable=1,
                                 Share_Connection=connection, Station_Name="finish")
                began = time.monotonic()
                s.start_harvel()
                shown = time.monotonic() - began
                wait_for(lambda: len(s.logged_impulses()) >= 30, 20, "the impulses received")
                s.sim_summary(sim)
                wait_for(lambda: "Shared race: database unreachable" in s.debug_log(), 20,
                         "the reason in the debug log")
                line = [line for line in s.debug_log().splitlines()
                        if "database unreachable" in line][0]
                self.assertIn(said, line)
                self.assertTrue(s.responsive())
                print(f"\n  {name}: window after {shown:.2f} s; logged: "
                      f"{line.split(chr(9), 1)[1][:110]}", file=sys.stderr)


def end_stream(session, sim, manifest=None):
    """Stops the simulator; what the program received, once its log is quiet. The lines
    still in the pseudo-terminal when the simulator ends are gone with it (its list names
    them): whatever was received is a beginning of the list."""
    if manifest is None:
        sim.kill()
        sim.wait()
    else:
        session.sim_summary(sim)
    counts = [-1]

    def quiet():
        counts.append(len(session.logged_impulses()))
        return len(counts) > 15 and counts[-1] == counts[-15]
    wait_for(quiet, 30, "the last lines read")
    received = logged_impulses(session)
    if manifest is not None:
        sent = manifest_impulses(manifest)
        assert received == sent[:len(received)] and len(sent) - len(received) < 50, \
            (len(received), len(sent))
    return received


def db_impulses_safe():
    try:
        return db_impulses("finish")
    except Exception:  # noqa: BLE001 - the server is down
        return []


def key_latency(session):
    """Ctrl+M shows the device monitor, Escape puts it away: the slower of the two answers
    in seconds, from the key's sending to the window's change."""
    session.focus(session.window)
    def press(key):
        subprocess.run(["xdotool", "key", key], env=session.env, check=True)
    began = time.monotonic()
    press("ctrl+m")
    # Polled every 5 ms: wait_for's usual 0.1 s would hide what is measured.
    monitor = wait_for(lambda: session.find_window("^Device monitor$"), 10, "the monitor",
                       every=0.005)
    shown = time.monotonic() - began
    session.focus(monitor)
    began = time.monotonic()
    press("Escape")
    wait_for(lambda: not session.find_window("^Device monitor$"), 10, "the monitor to close",
             every=0.005)
    return max(shown, time.monotonic() - began)


if __name__ == "__main__":
    test_program.main()
