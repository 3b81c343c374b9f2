#!/usr/bin/python3
"""End-to-end: what a race office does to its database, against the built program.

Each test runs inside a throw-away cluster (pg_virtualenv); the stations log in with a role
of their own in harvel_station, as the README says. After each fault the test counts what
the device sent, what the debug log holds, the rows in harvel.impulses, what is missing
and what is there twice, and how long the station took to heal.
Run: test_race_office.py --harvel PATH --sim PATH [unittest arguments].
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, wait_for  # noqa: E402
from test_shared_race import (CLUSTER, cluster_pids, freeze, logged_impulses,  # noqa: E402
                              manifest_impulses, psql)

BIN = "/usr/lib/postgresql/15/bin"
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                      "harvel.sql")


def office(sql):
    """The office's statements, as the cluster's superuser."""
    return psql(sql)


def value(sql):
    rows = office(sql)
    return rows[0][0] if rows else None


def prepare_office(*stations):
    """The README's steps: the schema, and a login role per station in harvel_station."""
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", SCHEMA], check=True,
                   capture_output=True, timeout=60)
    for station in stations:
        office(f"DROP ROLE IF EXISTS {station}; CREATE ROLE {station} LOGIN PASSWORD "
               f"'{station}-pw' IN ROLE harvel_station")


def rows_of(station, only=""):
    """(number, channel, device time) of the station's rows (`only`: those of them that
    hold), and of its clashes apart."""
    try:
        rows = psql(f"SELECT number, channel, device_time FROM harvel.impulses "
                    f"WHERE station = '{station}' {only}")
        clashes = psql(f"SELECT number, channel, device_time FROM harvel.clashes "
                       f"WHERE station = '{station}'")
    except AssertionError:
        return [], []  # the schema is not there (yet)
    def as_tuple(row):
        return int(row[0]), int(row[1]), int(row[2])
    return [as_tuple(row) for row in rows], [as_tuple(row) for row in clashes]


def count_rows(station):
    return len(rows_of(station)[0])


def tally(sent, logged, station, only=""):
    """sent / logged / rows / missing / duplicated, as the closing note quotes them. Two
    impulses may have the same fields (two runs of one simulator): counted as many."""
    rows, clashes = rows_of(station, only)
    held = Counter(rows + clashes)
    wanted = Counter(logged)
    missing = sum((wanted - held).values())
    duplicated = sum((held - wanted).values())
    return dict(sent=len(sent), logged=len(logged), rows=len(rows), clashes=len(clashes),
                missing=missing, duplicated=duplicated)


def harvel_sessions(user=None):
    where = "application_name = 'harvel'" + (f" AND usename = '{user}'" if user else "")
    return [row[0] for row in psql(f"SELECT pid FROM pg_stat_activity WHERE {where}")]


def end_sessions():
    """What a restore or a failover does to the stations' connections."""
    office("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
           "WHERE application_name = 'harvel'")


class DelayingProxy:
    """A TCP proxy on the loopback that holds every chunk `delay` seconds each way."""

    def __init__(self, target_port, delay):
        self.target_port = target_port
        self.delay = delay
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.closed = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closed:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=self.pump, args=(source, sink), daemon=True).start()

    def pump(self, source, sink):
        queue = []
        ready = threading.Condition()

        def deliver():
            while True:
                with ready:
                    while not queue:
                        ready.wait()
                    due, data = queue.pop(0)
                time.sleep(max(0.0, due - time.monotonic()))
                try:
                    if data is None:
                        sink.shutdown(socket.SHUT_WR)
                        return
                    sink.sendall(data)
                except OSError:
                    return
        threading.Thread(target=deliver, daemon=True).start()
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            with ready:
                queue.append((time.monotonic() + self.delay, data or None))
                ready.notify()
            if not data:
                return

    def close(self):
        self.closed = True
        self.server.close()


class RaceOffice(unittest.TestCase):
    def setUp(self):
        self.sessions = []
        self.cleanups = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        freeze(cluster_pids(), signal.SIGCONT)
        subprocess.run(["pg_ctlcluster", *CLUSTER, "start"], capture_output=True)
        for session in self.sessions:
            session.close()

    def station(self, name, role=None, connection=""):
        """A session whose program logs in as `role` (default: the station's name)."""
        s = Session()
        self.sessions.append(s)
        s.env["PGUSER"] = role or name
        s.env["PGPASSWORD"] = f"{role or name}-pw"
        s.share = dict(Share_Enable=1, Share_Connection=connection, Station_Name=name,
                       Autosave_Enable=0)
        return s

    def stream(self, s, count, rate, seed=1, **settings):
        manifest = s.path(f"sent-{time.monotonic_ns()}.txt")
        sim = s.start_serial("--count", str(count), "--rate", str(rate), "--manifest", manifest,
                             "--seed", str(seed), **{**s.share, **settings})
        return sim, manifest

    def finish_stream(self, s, sim, manifest, count, before=0):
        wait_for(lambda: len(s.logged_impulses()) >= before + count, 60,
                 f"{count} impulses logged")
        s.sim_summary(sim)
        sent = manifest_impulses(manifest)
        self.assertEqual(len(sent), count)
        return sent

    def report(self, what, figures, healed=None, since="the fault"):
        text = " / ".join(f"{key} {figures[key]}" for key in
                          ("sent", "logged", "rows", "clashes", "missing", "duplicated"))
        took = f"; healed {healed:.1f} s after {since}" if healed is not None else ""
        print(f"\n  {what}: {text}{took}", file=sys.stderr)

    def quit(self, s):
        s.focus(s.window)
        s.key("alt+F4")
        # Autosave is off: first the unsaved table's question (No), then the close one.
        save = wait_for(lambda: s.find_window("^Save Data"), 10, "the save question")
        s.focus(save)
        s.key("alt+n")
        close = wait_for(lambda: s.find_window("^Close Application"), 10, "the close question")
        s.focus(close)
        s.key("Return")  # Yes
        s.harvel.wait(15)

    def test_a_dump_restored_from_100_impulses_earlier_is_healed(self):
        prepare_office("finish")
        s = self.station("finish")
        sim, manifest = self.stream(s, 250, 25)
        wait_for(lambda: count_rows("finish") >= 150, 60, "150 impulses shared")
        dump = s.path("race.dump")
        subprocess.run(["pg_dump", "-Fc", "-n", "harvel", "-f", dump], check=True, timeout=60)
        sent = self.finish_stream(s, sim, manifest, 250)
        wait_for(lambda: count_rows("finish") >= 250, 30, "all 250 shared")
        # The office restores its dump over the race: the schema as it was, the sessions
        # ended.
        office("DROP SCHEMA harvel CASCADE")
        subprocess.run(["pg_restore", "-d", os.environ["PGDATABASE"], dump], check=True,
                       timeout=60)
        end_sessions()
        fault = time.monotonic()
        lost = 250 - count_rows("finish")
        self.assertGreater(lost, 0)
        wait_for(lambda: count_rows("finish") >= 250, 60, "the lost impulses sent again")
        healed = time.monotonic() - fault
        figures = tally(sent, logged_impulses(s), "finish")
        self.assertEqual((figures["missing"], figures["duplicated"], figures["rows"]),
                         (0, 0, 250), figures)
        self.assertIn(f"lacks {lost} impulses", s.debug_log())
        self.report(f"dump restored {lost} impulses back", figures, healed)

    def test_a_new_empty_database_gets_the_runs_already_sent(self):
        prepare_office("finish")
        office("DROP DATABASE IF EXISTS race2")
        office("CREATE DATABASE race2")
        s = self.station("finish")
        s.start_window_manager()
        sim, manifest = self.stream(s, 100, 50)
        first = self.finish_stream(s, sim, manifest, 100)
        wait_for(lambda: count_rows("finish") >= 100, 30, "the first run shared")
        self.quit(s)
        journal = s.path("state", "harvel", "journal")
        self.assertFalse([name for name in os.listdir(journal) if name.endswith(".jnl")],
                         "the closed run left its journal")
        # The station is pointed at a new, empty database and started again.
        subprocess.run(["psql", "-X", "-q", "-d", "race2", "-v", "ON_ERROR_STOP=1", "-f",
                        SCHEMA], check=True, capture_output=True, timeout=60)
        office("GRANT CONNECT ON DATABASE race2 TO harvel_station")
        s.share["Share_Connection"] = "dbname=race2"
        sim, manifest = self.stream(s, 50, 50, seed=2)  # other times than the first run's
        started = time.monotonic()
        second = self.finish_stream(s, sim, manifest, 50, before=len(first))
        os.environ["PGDATABASE"], before = "race2", os.environ["PGDATABASE"]
        try:
            wait_for(lambda: count_rows("finish") >= 150, 60, "both runs in the new database")
            healed = time.monotonic() - started
            figures = tally(first + second, logged_impulses(s), "finish")
        finally:
            os.environ["PGDATABASE"] = before
        self.assertEqual((figures["missing"], figures["duplicated"], figures["rows"]),
                         (0, 0, 150), figures)
        self.report("a new database after a restart", figures, healed, since="the start")

    def test_a_promoted_async_standby_gets_what_it_lagged_behind(self):
        prepare_office("finish")
        office("CREATE ROLE replicator LOGIN REPLICATION PASSWORD 'replicator-pw'")
        primary_port = int(os.environ["PGPORT"])
        standby = tempfile.mkdtemp(prefix="harvel-standby-")
        shutil.chown(standby, "postgres", "postgres")
        os.chmod(standby, 0o700)
        data = os.path.join(standby, "data")
        as_postgres = ["runuser", "-u", "postgres", "--"]
        env = dict(os.environ, PGPASSWORD="replicator-pw")
        subprocess.run([*as_postgres, f"{BIN}/pg_basebackup", "-h", "localhost", "-p",
                        str(primary_port), "-U", "replicator", "-D", data, "-R", "-X", "stream"],
                       check=True, env=env, capture_output=True, timeout=120)
        for name in ("pg_hba.conf", "pg_ident.conf"):
            shutil.copy(f"/etc/postgresql/{CLUSTER[0]}/{CLUSTER[1]}/{name}", standby)
            shutil.chown(os.path.join(standby, name), "postgres", "postgres")
        with open(os.path.join(data, "postgresql.conf"), "w") as conf:
            conf.write(f"hba_file = '{standby}/pg_hba.conf'\n"
                       f"ident_file = '{standby}/pg_ident.conf'\n"
                       f"unix_socket_directories = '{standby}'\n"
                       "listen_addresses = 'localhost'\n")
        standby_port = primary_port + 1
        subprocess.run([*as_postgres, f"{BIN}/pg_ctl", "-D", data, "-w", "-l",
                        os.path.join(standby, "log"), "-o", f"-p {standby_port}", "start"],
                       check=True, capture_output=True, timeout=60)
        self.cleanups.append(lambda: subprocess.run(
            [*as_postgres, f"{BIN}/pg_ctl", "-D", data, "-m", "immediate", "stop"],
            capture_output=True))
        self.cleanups.append(lambda: shutil.rmtree(standby, ignore_errors=True))

        def standby_rows():
            try:
                return int(subprocess.run(
                    ["psql", "-X", "-At", "-p", str(standby_port), "-c",
                     "SELECT count(*) FROM harvel.impulses WHERE station = 'finish'"],
                    capture_output=True, text=True, timeout=10).stdout.strip() or -1)
            except ValueError:
                return -1

        s = self.station("finish", connection=(
            f"host=localhost,localhost port={primary_port},{standby_port} "
            "target_session_attrs=read-write"))
        sim, manifest = self.stream(s, 900, 100)
        wait_for(lambda: standby_rows() >= 200, 60, "the standby following")
        # The standby falls behind (its sender held), then the primary is killed.
        senders = [int(pid) for pid in subprocess.run(
            ["pgrep", "-f", "postgres.*walsender"], capture_output=True,
            text=True).stdout.split()]
        freeze(senders, signal.SIGSTOP)
        time.sleep(1.5)
        # The primary dies at once, as in a power cut.
        freeze(cluster_pids(), signal.SIGKILL)
        subprocess.run([*as_postgres, f"{BIN}/pg_ctl", "-D", data, "-w", "promote"], check=True,
                       capture_output=True, timeout=60)
        fault = time.monotonic()
        at_promotion = standby_rows()
        sent = self.finish_stream(s, sim, manifest, 900)
        wait_for(lambda: standby_rows() >= 900, 90, "every impulse on the promoted standby")
        healed = time.monotonic() - fault
        os.environ["PGPORT"], before = str(standby_port), os.environ["PGPORT"]
        try:
            figures = tally(sent, logged_impulses(s), "finish")
        finally:
            os.environ["PGPORT"] = before
        self.assertEqual((figures["missing"], figures["duplicated"], figures["rows"]),
                         (0, 0, 900), figures)
        self.assertIn("lacks", s.debug_log())
        self.report(f"async standby promoted with {at_promotion} rows while the device "
                    "streamed", figures, healed)

    def test_another_station_can_neither_forge_nor_take_a_name(self):
        prepare_office("sta", "stb")
        b = self.station("B", role="stb")
        sim, manifest = self.stream(b, 100, 10)
        wait_for(lambda: count_rows("B") >= 20, 30, "B's first impulses")
        run = value("SELECT max(run) FROM harvel.impulses WHERE station = 'B'")
        next_seq = int(value("SELECT max(seq) FROM harvel.impulses WHERE station = 'B'")) + 1
        refused = []
        for sql in (
                f"INSERT INTO harvel.impulses VALUES ('B', '{run}', {next_seq + 30}, now(), ' ',"
                " 666, 1, 'M', 1, '\\x41')",
                "INSERT INTO harvel.stations (station, last_seen, role) "
                "VALUES ('ghost', now(), 'stb')",
                "INSERT INTO harvel.stations (station, last_seen, link, role) VALUES "
                "('B', now(), 'forged', current_user) ON CONFLICT (station) DO UPDATE SET "
                "link = 'forged', role = current_user"):
            result = subprocess.run(["psql", "-X", "-At", "-U", "sta", "-c", sql],
                                    env=dict(os.environ, PGPASSWORD="sta-pw"),
                                    capture_output=True, text=True, timeout=30)
            self.assertNotEqual(result.returncode, 0, sql)
            self.assertIn("row-level security", result.stderr)
            refused.append(result.stderr.strip().splitlines()[0])
        updated = subprocess.run(["psql", "-X", "-At", "-U", "sta", "-c",
                                  "UPDATE harvel.stations SET link = 'forged' "
                                  "WHERE station = 'B'"],
                                 env=dict(os.environ, PGPASSWORD="sta-pw"),
                                 capture_output=True, text=True, timeout=30)
        self.assertIn("UPDATE 0", updated.stdout)
        # The office itself writes other rows under B's next 40 identities: each of B's own
        # impulses there is a clash, kept and told.
        office(f"INSERT INTO harvel.impulses SELECT 'B', '{run}', s, now(), ' ', 999, 9, 'M', "
               f"s, '\\x41' FROM generate_series({next_seq + 10}, {next_seq + 49}) s")
        sent = self.finish_stream(b, sim, manifest, 100)
        wait_for(lambda: sum(map(len, rows_of("B"))) >= 140, 30, "B's impulses and clashes")
        figures = tally(sent, logged_impulses(b), "B", only="AND number <> 999")
        self.assertEqual((figures["missing"], figures["duplicated"], figures["clashes"],
                          figures["rows"]), (0, 0, 40, 60), figures)
        self.assertEqual(count_rows("B"), 100)  # the office's 40 rows stay as it wrote them
        self.assertIn("clash", b.debug_log())
        self.assertEqual(value("SELECT count(*) FROM harvel.stations"), "1")
        self.assertNotEqual(value("SELECT link FROM harvel.stations WHERE station = 'B'"),
                            "forged")
        self.report("forged rows refused, 40 of B's identities taken by the office", figures)
        print("  the server's answers to station A's role: " + " | ".join(refused),
              file=sys.stderr)

    def test_a_refusal_keeps_its_connection_and_says_since_when(self):
        prepare_office("finish")
        cases = [
            ("a revoked INSERT", "REVOKE INSERT ON harvel.impulses FROM harvel_station",
             "GRANT INSERT ON harvel.impulses TO harvel_station", False),
            ("a read-only database", "ALTER ROLE finish SET default_transaction_read_only = on",
             "ALTER ROLE finish RESET default_transaction_read_only", True),
        ]
        s = self.station("finish")
        sim, manifest = self.stream(s, 0, 10)
        wait_for(lambda: count_rows("finish") >= 20, 30, "impulses being shared")
        for what, fault, mend, new_sessions in cases:
            with self.subTest(what):
                office(fault)
                if new_sessions:
                    end_sessions()
                log_before = len(s.debug_log().splitlines())
                pids = set()
                began = time.monotonic()
                while time.monotonic() - began < 15:
                    pids.update(harvel_sessions("finish"))
                    time.sleep(0.25)
                new_lines = [line for line in s.debug_log().splitlines()[log_before:]
                             if "Shared race" in line]
                refusals = [line for line in new_lines if "refused by the database" in line]
                self.assertEqual(len(refusals), 1, new_lines)
                # A read-only session is replaced at each retry (1, 2, 4, 8 s): a few
                # sessions; any other refusal keeps its one.
                self.assertLessEqual(len(pids), 6 if new_sessions else 1, pids)
                self.assertLessEqual(len(new_lines), 12, new_lines)
                office(mend)
                target = len(s.logged_impulses())
                fault_mended = time.monotonic()
                wait_for(lambda: count_rows("finish") >= target, 60, "the backlog sent")
                print(f"\n  {what} for 15 s: {len(pids)} server session(s), "
                      f"{len(new_lines)} debug-log line(s) ({refusals[0].split(chr(9))[1][:90]}"
                      f"…); sent {time.monotonic() - fault_mended:.1f} s after the mend",
                      file=sys.stderr)
        sent = end_stream_all(s, sim, manifest)
        wait_for(lambda: count_rows("finish") >= len(logged_impulses(s)), 60, "every impulse")
        figures = tally(sent, logged_impulses(s), "finish")
        self.assertEqual((figures["missing"], figures["duplicated"]), (0, 0), figures)
        self.report("after both refusals", figures)

    def test_a_table_lock_never_piles_up_sessions(self):
        prepare_office("finish")
        s = self.station("finish")
        sim, manifest = self.stream(s, 0, 10)
        wait_for(lambda: count_rows("finish") >= 20, 30, "impulses being shared")
        locker = subprocess.Popen(["psql", "-X", "-q", "-c",
                                   "BEGIN; LOCK TABLE harvel.impulses; SELECT pg_sleep(30); "
                                   "COMMIT"], stdout=subprocess.DEVNULL)
        time.sleep(1)
        most = 0
        pids = set()
        while locker.poll() is None:
            now = harvel_sessions("finish")
            most = max(most, len(now))
            pids.update(now)
            time.sleep(0.5)
        fault_over = time.monotonic()
        target = len(s.logged_impulses())
        wait_for(lambda: count_rows("finish") >= target, 60, "the backlog sent")
        sent = end_stream_all(s, sim, manifest)
        wait_for(lambda: count_rows("finish") >= len(logged_impulses(s)), 60, "every impulse")
        figures = tally(sent, logged_impulses(s), "finish")
        self.assertEqual((figures["missing"], figures["duplicated"]), (0, 0), figures)
        self.assertEqual((most, len(pids)), (1, 1))
        self.assertIn("statement timeout", s.debug_log())
        self.report(f"a 30 s table lock: at most {most} session, {len(pids)} in all; "
                    f"backlog sent {time.monotonic() - fault_over:.1f} s after it", figures)

    def test_sharing_needs_no_view(self):
        prepare_office("finish")
        office("DROP VIEW harvel.times")
        s = self.station("finish")
        sim, manifest = self.stream(s, 60, 30)
        sent = self.finish_stream(s, sim, manifest, 60)
        wait_for(lambda: count_rows("finish") >= 60, 30, "every impulse")
        figures = tally(sent, logged_impulses(s), "finish")
        self.assertEqual((figures["missing"], figures["duplicated"]), (0, 0), figures)
        self.assertNotIn("permission denied", s.debug_log())
        self.report("the view dropped by the office", figures)

    def test_a_slow_link_with_tls_and_scram_connects(self):
        prepare_office("finish")
        # TLS on the cluster, with a certificate of its own.
        folder = tempfile.mkdtemp(prefix="harvel-tls-")
        self.cleanups.append(lambda: shutil.rmtree(folder, ignore_errors=True))
        key, cert = os.path.join(folder, "server.key"), os.path.join(folder, "server.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                       check=True, capture_output=True, timeout=60)
        for path in (folder, key, cert):
            shutil.chown(path, "postgres", "postgres")
        os.chmod(key, 0o600)
        office(f"ALTER SYSTEM SET ssl_cert_file = '{cert}'")
        office(f"ALTER SYSTEM SET ssl_key_file = '{key}'")
        office("ALTER SYSTEM SET ssl = on")
        office("SELECT pg_reload_conf()")
        self.cleanups.append(lambda: (office("ALTER SYSTEM RESET ssl"),
                                      office("SELECT pg_reload_conf()")))
        wait_for(lambda: value("SHOW ssl") == "on", 10, "TLS on")
        proxy = DelayingProxy(int(os.environ["PGPORT"]), 0.5)
        self.cleanups.append(proxy.close)
        connection = f"host=127.0.0.1 port={proxy.port} sslmode=require"
        began = time.monotonic()
        result = subprocess.run(["psql", "-X", "-At", "-d", connection, "-U", "finish", "-c",
                                 "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"],
                                env=dict(os.environ, PGPASSWORD="finish-pw"),
                                capture_output=True, text=True, timeout=60)
        psql_took = time.monotonic() - began
        self.assertEqual(result.stdout.strip(), "t", result.stderr)
        s = self.station("finish", connection=connection)
        sim, manifest = self.stream(s, 10, 5)
        started = time.monotonic()
        sent = self.finish_stream(s, sim, manifest, 10)
        wait_for(lambda: count_rows("finish") >= 10, 60, "the impulses over the slow link")
        took = time.monotonic() - started
        figures = tally(sent, logged_impulses(s), "finish")
        self.assertEqual((figures["missing"], figures["rows"]), (0, 10), figures)
        self.assertIn("Shared race: connected as station", s.debug_log())
        self.report(f"500 ms each way, TLS and SCRAM (psql connected in {psql_took:.1f} s): "
                    f"all rows {took:.1f} s after the start", figures)


def end_stream_all(session, sim, manifest):
    """Stops an endless simulator; what it sent, once the program's log is quiet."""
    session.sim_summary(sim)
    counts = [-1]

    def quiet():
        counts.append(len(session.logged_impulses()))
        return len(counts) > 15 and counts[-1] == counts[-15]
    wait_for(quiet, 30, "the last lines read")
    return manifest_impulses(manifest)


if __name__ == "__main__":
    test_program.main()
