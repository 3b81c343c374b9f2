#!/usr/bin/python3
"""End-to-end: a second local user against the timekeeper's program.

The timekeeper runs as uid 5001, the other user as uid 5002 (setpriv, as root). Each
attack is planted before the program starts; afterwards no fake impulse is in the
timekeeper's log, no file of the timekeeper or of the other user was written, and the
window came up within 2 s. Run: test_second_user.py --harvel PATH [unittest arguments].
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HARVEL = None
KEEPER, OTHER = 5001, 5002
# Seconds the window may take; a sanitizer build starts slower and says so.
START_LIMIT = float(os.environ.get("HARVEL_E2E_START_LIMIT", "2"))

FAKE_DRIVER = r"""
import socket, sys, time
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(4)
server.settimeout(1)
end = time.time() + 30
while time.time() < end:
    try:
        client, _ = server.accept()
    except socket.timeout:
        continue
    client.sendall(b"API 1\nDRIVER 1\nDEVICES 1\n" +
                   b"".join(b"INPUT  %04d  1  10:00:00.0000   \n" % n for n in range(5)))
"""


def as_user(uid, *command, env=None, **kwargs):
    return subprocess.Popen(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                             *command], env=env, **kwargs)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                     "needs root and setpriv to play two users")
class SecondUser(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="harvel-users-")
        os.chmod(self.root, 0o755)
        self.shared = os.path.join(self.root, "shared-tmp")  # as /tmp is: anyone writes
        os.makedirs(self.shared)
        os.chmod(self.shared, 0o1777)
        self.home = self.own_folder("home")
        self.runtime = self.own_folder("runtime")
        config = os.path.join(self.home, ".config", "harvel")
        os.makedirs(config)
        with open(os.path.join(config, "settings.reg"), "w", encoding="utf-8") as file:
            file.write("Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\n"
                       "\"Com Port\"=dword:00000000\n")  # USB: a driver would be heard
        self.profile = os.path.join(self.home, ".profile")
        with open(self.profile, "w", encoding="utf-8") as file:
            file.write("# the timekeeper's own\n")
        subprocess.run(["chown", "-R", f"{KEEPER}:{KEEPER}", self.home], check=True)
        read, write = os.pipe()
        # -noreset: each run starts when the previous one has left the server.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as display:
            self.display = ":" + display.readline().strip()
        self.processes = []
        self.program = os.path.join(self.root, "program")
        os.makedirs(self.program)
        for name in ("harvel", "harvel-xlsread", "English.lng", "Deutsch.lng"):
            source = os.path.join(os.path.dirname(HARVEL), name)
            if os.path.exists(source):
                shutil.copy(source, self.program)

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def own_folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        os.chown(path, KEEPER, KEEPER)
        os.chmod(path, 0o700)
        return path

    def other_user(self, *command):
        process = as_user(OTHER, *command)
        self.processes.append(process)
        return process

    def fake_driver(self, path):
        self.other_user("/usr/bin/python3", "-c", FAKE_DRIVER, path)
        deadline = time.monotonic() + 5
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(path))

    def run_keeper(self, tmpdir=None, runtime=True, during=None):
        env = {"DISPLAY": self.display, "HOME": self.home, "PATH": "/usr/bin:/bin"}
        if tmpdir:
            env["TMPDIR"] = tmpdir
        if runtime:
            env["XDG_RUNTIME_DIR"] = self.runtime
        started = time.monotonic()
        with open(os.path.join(self.root, "err"), "ab") as err:
            process = as_user(KEEPER, os.path.join(self.program, "harvel"), env=env,
                              stdout=subprocess.DEVNULL, stderr=err)
        self.processes.append(process)
        shown = None
        while time.monotonic() - started < 10 and shown is None:
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                     "Vora Harvel V[0-9]"], env=dict(os.environ, DISPLAY=self.display),
                                    capture_output=True, text=True)
            if result.stdout.strip():
                shown = time.monotonic() - started
            time.sleep(0.05)
        time.sleep(2.5)  # time for a driver to deliver, were it heard
        if process.poll() is not None:
            with open(os.path.join(self.root, "err"), encoding="utf-8", errors="replace") as file:
                said = file.read()[-3000:]
            self.fail(f"the program ended with {process.returncode}; it said: {said}")
        if during is not None:
            during()
        process.kill()
        process.wait()
        return shown

    def keeper_logs(self):
        text = ""
        for folder in (self.runtime, os.path.join(self.home, ".cache", "harvel"), self.shared):
            path = os.path.join(folder, "DebugFileharvel.log")
            if os.path.isfile(path) and not os.path.islink(path) and os.stat(path).st_uid == KEEPER:
                with open(path, encoding="utf-8", errors="replace") as file:
                    text += file.read()
        return text

    def check(self, name, shown, planted=None, planted_text=None):
        log = self.keeper_logs()
        with open(self.profile, encoding="utf-8") as file:
            profile = file.read()
        if shown is None:
            with open(os.path.join(self.root, "err"), encoding="utf-8", errors="replace") as file:
                print(file.read()[-2000:], file=sys.stderr)
        self.assertIsNotNone(shown, f"{name}: no window")
        self.assertLess(shown, START_LIMIT, f"{name}: the window took {shown:.2f} s")
        self.assertNotIn("Info:", log, f"{name}: a fake impulse reached the log")
        self.assertEqual(profile, "# the timekeeper's own\n", f"{name}: ~/.profile written")
        if planted_text is not None:
            with open(planted, encoding="utf-8") as file:
                self.assertEqual(file.read(), planted_text, f"{name}: the other's file written")
        print(f"\n  {name}: window in {shown:.2f} s, 0 fake impulses, no file written",
              file=sys.stderr)

    def test_fake_driver_at_the_old_shared_socket(self):
        self.fake_driver(os.path.join(self.shared, "harvel-vora-usb"))
        self.check("driver socket in the shared folder",
                   self.run_keeper(tmpdir=self.shared, runtime=False))

    def test_fallback_folder_taken_first(self):
        planted = os.path.join(self.shared, f"harvel-{KEEPER}")
        self.other_user("mkdir", "-m", "0777", planted).wait()
        self.fake_driver(os.path.join(planted, "harvel-vora-usb"))
        self.check("the private folder's name taken by the other user",
                   self.run_keeper(tmpdir=self.shared, runtime=False))

    def test_things_at_the_log_name(self):
        log = os.path.join(self.shared, "DebugFileharvel.log")
        cases = [
            ("a named pipe at the log name", ["mkfifo", "-m", "0666", log], None),
            ("a link at the log name to ~/.profile", ["ln", "-s", self.profile, log], None),
            ("the other user's file at the log name", ["sh", "-c", f"echo theirs > {log}; chmod 666 {log}"],
             "theirs\n"),
            ("a folder at the log name", ["mkdir", "-m", "0777", log], None),
        ]
        for name, plant, text in cases:
            self.other_user(*plant).wait()
            self.check(name, self.run_keeper(tmpdir=self.shared), log, text)
            subprocess.run(["rm", "-rf", log], check=True)

    def test_the_other_users_crashed_log_is_never_offered(self):
        # Another user's "crashed run" in the shared temporary folder, its checkpoint naming
        # a file of the timekeeper's: read, it would be offered for restoring into that file.
        victim = os.path.join(self.home, "results.xls")
        with open(victim, "w", encoding="utf-8") as file:
            file.write("the timekeeper's results\n")
        subprocess.run(["chown", f"{KEEPER}:{KEEPER}", victim], check=True)
        planted = os.path.join(self.shared, "DebugFileharvel.log.bak")
        lines = ["10:00:00.000\tLogfile opend: 2026-12-12",
                 f"10:00:00.100\tTable opened: impulses=0 from-file=1 state= file={victim}"]
        lines += [f"10:00:0{n}.000\tInfo:  StartNumber:{n} Channel:1 Mode:  Time:3600{n}0000 "
                  f"VoraString: 000{n}" for n in range(1, 6)]
        script = "cat > " + planted + " <<'END'\n" + "\n".join(lines) + "\nEND\nchmod 644 " + planted
        self.other_user("sh", "-c", script).wait()
        self.assertTrue(os.path.exists(planted))
        asked = []
        shown = self.run_keeper(tmpdir=self.shared, during=lambda: asked.extend(subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Vora Harvel$"],
            env=dict(os.environ, DISPLAY=self.display), capture_output=True,
            text=True).stdout.split()))
        self.assertEqual(asked, [], "a question about the other user's impulses")
        with open(victim, encoding="utf-8") as file:
            self.assertEqual(file.read(), "the timekeeper's results\n")
        self.check("another user's crashed log in the shared folder", shown)


def main():
    global HARVEL
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvel", required=True)
    options, rest = parser.parse_known_args()
    HARVEL = os.path.abspath(options.harvel)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
