#!/usr/bin/python3
"""End-to-end under a real window manager (openbox): where the window goes with a frame.

Without a window manager a window has no title bar, so nothing shows whether a stored
place is the frame's or the client's. Each test starts openbox on its own Xvfb screen of a
1366 x 768 laptop. Run: test_window_manager.py --harvel PATH --sim PATH [unittest args].
"""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402
from test_program import Session, wait_for  # noqa: E402

SCREEN = (1366, 768)


class WindowManager(unittest.TestCase):
    def setUp(self):
        os.environ["HARVEL_E2E_SCREEN"] = f"{SCREEN[0]}x{SCREEN[1]}"
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.start_window_manager()

    def frame(self):
        """The main window's frame as the window manager drew it: left, top, width, height."""
        s = self.session

        def framed():
            extents = subprocess.run(["xprop", "-id", s.window, "_NET_FRAME_EXTENTS"],
                                     env=s.env, capture_output=True, text=True).stdout
            return "=" in extents and extents
        extents = wait_for(framed, 10, "the window's frame")
        left, right, top, bottom = (int(v) for v in extents.split("=")[1].split(","))
        info = subprocess.run(["xwininfo", "-id", s.window], env=s.env, capture_output=True,
                              text=True).stdout

        def field(name):
            return int(re.search(name + r":\s+(-?\d+)", info)[1])
        return (field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
                field("Width") + left + right, field("Height") + top + bottom)

    def settled_frame(self):
        """The frame once it stays put (the window is fitted after the manager framed it)."""
        last = None
        for _ in range(30):
            now = self.frame()
            if now == last:
                return now
            last = now
            time.sleep(0.3)
        return last

    def quit(self):
        s = self.session
        s.focus(s.window)
        s.key("alt+F4")
        wait_for(lambda: s.find_window("^Close Application"), 10, "the close question")
        s.key("Return")  # Yes
        s.harvel.wait(15)

    def test_six_starts_after_a_move_keep_the_frame_where_it_was(self):
        s = self.session
        s.write_settings(Com_Port=-1, Window_Width=900, Window_Height=500)
        s.start_harvel()
        self.settled_frame()
        subprocess.run(["xdotool", "windowmove", s.window, "300", "200"], env=s.env, check=True)
        time.sleep(0.5)
        moved = self.settled_frame()
        frames = []
        for _ in range(6):
            self.quit()
            s.start_harvel()
            frames.append(self.settled_frame())
        print(f"\n  frame after the move {moved}; after each of six starts: {frames}",
              file=sys.stderr)
        self.assertEqual(frames, [moved] * 6)

    def test_a_first_window_and_a_place_off_the_screen_fit_the_screen(self):
        s = self.session
        cases = [
            ("a first start: the design's 1084 x 745 and a title bar", {}),
            ("stored above and right of the screen", dict(Window_Top=-300, Window_Left=2000,
                                                          Window_Width=900, Window_Height=500)),
            ("stored below the screen's lower edge", dict(Window_Top=600, Window_Left=100,
                                                          Window_Width=900, Window_Height=500)),
            ("stored larger than the screen", dict(Window_Top=0, Window_Left=0,
                                                   Window_Width=3000, Window_Height=2000)),
        ]
        for what, place in cases:
            with self.subTest(what):
                s.write_settings(Com_Port=-1, **place)
                s.start_harvel()
                left, top, width, height = self.settled_frame()
                print(f"\n  {what}: frame {width} x {height} at {left},{top}", file=sys.stderr)
                self.assertGreaterEqual(left, 0)
                self.assertGreaterEqual(top, 0, "the title bar can be grabbed")
                self.assertLessEqual(left + width, SCREEN[0])
                self.assertLessEqual(top + height, SCREEN[1])
                s.harvel.kill()
                s.harvel.wait()


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvel", required=True)
    parser.add_argument("--sim", required=True)
    options, rest = parser.parse_known_args()
    test_program.HARVEL = os.path.abspath(options.harvel)
    test_program.SIM = os.path.abspath(options.sim)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
