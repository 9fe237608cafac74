#!/usr/bin/env python3
"""A user's own build type builds: configures the sources with
CMAKE_BUILD_TYPE=Release and nothing else of the project's presets, checks
that no compile command treats warnings as errors, and builds the simulated
modem, whose code GCC 12 warns about falsely at -O3."""
import json
import pathlib
import subprocess
import sys
import tempfile


def main():
    source = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="talvorin-release-") as tmp:
        build = pathlib.Path(tmp)
        subprocess.run(["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DTALVORIN_BUILD_DOS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        commands = json.loads((build / "compile_commands.json").read_text())
        strict = [c["file"] for c in commands if "-Werror" in c["command"].split()]
        if strict:
            print("warnings are errors in a Release build:", *strict[:5], sep="\n  ")
            return 1
        result = subprocess.run(["cmake", "--build", str(build), "--target",
                                 "talvorin_modem_core", "-j", "4"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            print(result.stdout[-4000:], result.stderr[-4000:])
            return 1
        if "warning:" in result.stdout + result.stderr:
            print("the modem's code gives warnings at -O3:")
            print(result.stdout[-4000:])
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
