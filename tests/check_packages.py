#!/usr/bin/env python3
"""./run and ./test in a copy of the project whose package list names
packages this machine has or lacks, with a cmake, a ctest and package
managers that only note that they ran: what the user is told, the exit code,
and what ran.
  check_packages.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROJECT = None
# Installed on every Debian machine (essential packages).
HAS = ("bash", "dpkg")
LACKS = "talvorin-no-such-package"
TOOLS = ("cmake", "ctest", "apt-get", "apt-cache", "apt", "sudo")
# Each fake tool appends its name and arguments to the log; apt-get also the
# front end it was given, and fails when FAKE_APT_FAIL is set (its first
# install alone with FAKE_APT_FAIL_ONCE); apt-cache
# knows the packages FAKE_ARCHIVE names.
FAKE = """#!/bin/sh
name=$(basename "$0")
if [ "$name" = apt-get ]; then
    echo "$name $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND-}" >>"$FAKE_LOG"
    if [ "$1" = install ] && [ -n "${FAKE_APT_FAIL_ONCE-}" ] && [ ! -e "$FAKE_LOG.failed" ]; then
        touch "$FAKE_LOG.failed"
        exit 100
    fi
    [ -z "${FAKE_APT_FAIL-}" ]
    exit
fi
echo "$name $*" >>"$FAKE_LOG"
if [ "$name" = apt-cache ]; then
    for arg; do last=$arg; done
    case " $FAKE_ARCHIVE " in *" $last "*) exit 0 ;; esac
    exit 100
fi
exit 0
"""


def as_nobody():
    if os.getuid() == 0:
        os.setgid(65534)
        os.setgroups([])
        os.setuid(65534)


class PackageCheckTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="talvorin-packages-")
        os.chmod(self.top, 0o755)
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        os.makedirs(os.path.join(self.top, ".ci"))
        for path in ("run", "test", ".ci/check-packages", "doc/README."):
            os.makedirs(os.path.dirname(os.path.join(self.top, path)), exist_ok=True)
            shutil.copy(os.path.join(PROJECT, path), os.path.join(self.top, path))
        host = os.path.join(self.top, "build", "default", "host")
        os.makedirs(host)
        open(os.path.join(self.top, "build", "default", "build.ninja"), "w").close()
        self.write_tool(os.path.join(host, "talvorin"), "#!/bin/sh\necho \"talvorin $*\"\n")
        tools = os.path.join(self.top, "tools")
        os.makedirs(tools)
        for tool in TOOLS:
            self.write_tool(os.path.join(tools, tool), FAKE)
        self.log = os.path.join(self.top, "log")
        open(self.log, "w").close()
        os.chmod(self.log, 0o666)
        # An index of the package archive of its own, so that the check's
        # idea of a stale index is the test's.
        self.lists = os.path.join(self.top, "lists")
        os.makedirs(self.lists)
        apt_config = os.path.join(self.top, "apt.conf")
        with open(apt_config, "w") as f:
            f.write('Dir::State::lists "%s/";\n' % self.lists)
        self.env = {k: v for k, v in os.environ.items() if k != "DEBIAN_FRONTEND"}
        self.env.update(PATH=tools + os.pathsep + os.environ["PATH"], FAKE_LOG=self.log, FAKE_ARCHIVE="",
                        APT_CONFIG=apt_config)

    @staticmethod
    def write_tool(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def packages(self, *lines):
        with open(os.path.join(self.top, ".ci", "packages"), "w") as f:
            f.write("# name  command\n\n" + "".join("%s %s\n" % line for line in lines))

    def start(self, command, nobody=False, **env):
        open(self.log, "w").close()
        result = subprocess.run([os.path.join(self.top, command)], capture_output=True, text=True, timeout=60,
                                cwd="/", env=dict(self.env, **env), stdin=subprocess.DEVNULL,
                                preexec_fn=as_nobody if nobody else None)
        with open(self.log) as f:
            ran = f.read().splitlines()
        return result, ran

    def test_missing_packages_are_named_and_nothing_is_built_without_root(self):
        self.packages(("bash", "run"), (LACKS, "run"), ("talvorin-test-only", "test"), ("dpkg", "test"),
                      ("talvorin-fuzz", "fuzz"))
        # The fuzz package joins the line only where the archive has it.
        cases = [
            ("run", "", "sudo apt-get install %s\n" % LACKS),
            ("test", "", "sudo apt-get install %s talvorin-test-only\n" % LACKS),
            ("test", "talvorin-fuzz", "sudo apt-get install %s talvorin-test-only talvorin-fuzz\n" % LACKS),
        ]
        for command, archive, line in cases:
            with self.subTest(command=command, archive=archive):
                result, ran = self.start(command, nobody=True, FAKE_ARCHIVE=archive)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", line))
                self.assertEqual([r for r in ran if not r.startswith("apt-cache show")], [])

    def test_nothing_missing_runs_no_package_manager(self):
        self.packages(*[(name, command) for name in HAS for command in ("run", "test")])
        for command in ("run", "test"):
            with self.subTest(command=command):
                result, ran = self.start(command)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertNotIn("apt", result.stdout)
                self.assertEqual([r for r in ran if r.split()[0] not in ("cmake", "ctest")], [])
                self.assertIn("cmake --build --preset default" + (" --target talvorin talvorin-modem"
                                                                   if command == "run" else ""), ran)
        result, _ = self.start("run")
        self.assertEqual(result.stdout, "talvorin --dir build/drive-c\n")

    def test_a_missing_fuzz_package_alone_leaves_out_the_fuzz_build_without_root(self):
        self.packages(("bash", "run"), ("talvorin-fuzz", "fuzz"))
        result, ran = self.start("test", nobody=True, FAKE_ARCHIVE="talvorin-fuzz")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout,
                         "The fuzz targets are not built: they need sudo apt-get install talvorin-fuzz\n")
        self.assertEqual([r for r in ran if r.split()[0] not in ("cmake", "ctest")], [])
        self.assertNotIn("cmake --preset fuzz", ran)

    def test_root_installs_what_is_missing_after_updating_a_stale_index(self):
        if os.getuid() != 0:
            self.skipTest("needs root")
        self.packages(("bash", "run"), (LACKS, "run"), ("talvorin-fuzz", "fuzz"), ("talvorin-gone", "fuzz"))
        packages = os.path.join(self.lists, "deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages")
        month_ago = time.time() - 30 * 86400
        # (index, command, whether it updates, what it installs): no lists,
        # a month-old index, one of today; a fuzz package the archive lacks
        # is left out.
        cases = [
            (None, "run", True, LACKS),
            ("old", "run", True, LACKS),
            ("new", "run", False, LACKS),
            ("new", "test", False, LACKS + " talvorin-fuzz"),
        ]
        for index, command, updates, names in cases:
            with self.subTest(index=index, command=command):
                if index:
                    open(packages, "w").close()
                    stamp = month_ago if index == "old" else time.time()
                    for path in (packages, self.lists):
                        os.utime(path, (stamp, stamp))
                result, ran = self.start(command, FAKE_ARCHIVE="talvorin-fuzz")
                self.assertEqual(result.returncode, 0, result.stderr)
                calls = ["apt-get update -qq DEBIAN_FRONTEND="] if updates else []
                calls.append("apt-get install -y -qq --no-install-recommends %s DEBIAN_FRONTEND=noninteractive"
                             % names)
                self.assertEqual([r for r in ran if r.startswith("apt-get")], calls)
                self.assertEqual(result.stdout.splitlines()[0],
                                 "Installing the Debian packages that ./%s needs: %s" % (command, names))
                self.assertIn("cmake --build --preset default", "\n".join(ran))
        # An install that fails on a fresh-looking index is tried again on a
        # new one.
        result, ran = self.start("run", FAKE_ARCHIVE="talvorin-fuzz", FAKE_APT_FAIL_ONCE="1")
        self.assertEqual(result.returncode, 0, result.stderr)
        install = "apt-get install -y -qq --no-install-recommends %s DEBIAN_FRONTEND=noninteractive" % LACKS
        self.assertEqual([r for r in ran if r.startswith("apt-get")],
                         [install, "apt-get update -qq DEBIAN_FRONTEND=", install])
        # A failed install ends the command before anything is built.
        result, ran = self.start("run", FAKE_ARCHIVE="talvorin-fuzz", FAKE_APT_FAIL="1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("apt-get could not install %s" % LACKS, result.stderr)
        self.assertEqual([r for r in ran if r.startswith("cmake")], [])


if __name__ == "__main__":
    PROJECT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
