"""The frame every DOSBox end-to-end test file uses: its command line, the
skip when DOSBox, Xvfb or xdotool are missing (exit code 77), one harness
Session per file, and a TestCase that starts modems and cleans up."""

import argparse
import os
import sys
import time
import unittest

import harness

ARGS = None
SESSION = None


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--com", default=os.environ.get("TALVORIN_COM"),
                   help="path of TALVORIN.COM")
    p.add_argument("--modem", default=os.environ.get("TALVORIN_MODEM"),
                   help="path of talvorin-modem (else a stand-in modem)")
    p.add_argument("--build-dir", default=os.environ.get(
        "TALVORIN_BUILD_DIR", os.path.join(os.getcwd(), "dosbox-work")),
        help="folder for caches and scratch runs")
    p.add_argument("--keep", action="store_true",
                   help="keep the scratch folders")
    return p.parse_known_args(argv)


class TestCase(unittest.TestCase):

    @property
    def session(self):
        return SESSION

    @property
    def args(self):
        return ARGS

    def modem(self, **kw):
        m = harness.start_modem(ARGS.modem, SESSION.work, **kw)
        self.addCleanup(m.stop)
        return m

    def note(self, text):
        sys.stderr.write("[measure] %s\n" % text)

    def assert_screen_stays(self, box, expected, seconds):
        """Watch the screen for a while: every shot must show what expected
        shows (the blinking cursor aside)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            now = box.screen()
            changed = now.differences(expected)
            if changed:
                self.fail("screen changed at %s:\n%s" % (changed[:10], now.dump()))


def main(argv=None, require_com=True):
    global ARGS, SESSION
    argv = sys.argv[1:] if argv is None else argv
    ARGS, rest = parse_args(argv)
    missing = harness.missing_tools()
    if missing:
        print("SKIP: missing %s" % ", ".join(missing))
        return harness.SKIP
    missing = harness.missing_tools(harness.REQUIRED_TOOLS)
    if missing:
        print("missing %s (xwd is in the package x11-apps)" % ", ".join(missing))
        return 1
    if require_com and (not ARGS.com or not os.path.exists(ARGS.com)):
        print("TALVORIN.COM not found: %r" % ARGS.com)
        return 1
    SESSION = harness.Session(ARGS.build_dir, keep=ARGS.keep)
    try:
        program = unittest.main(module="__main__", argv=[sys.argv[0]] + rest,
                                exit=False, verbosity=2)
    finally:
        SESSION.close()
    return 0 if program.result.wasSuccessful() else 1
