#!/usr/bin/env python3
"""Fails when a C++ source of the project differs from what clang-format makes
of it with the project's .clang-format, and names the files.
  check_format.py CLANG_FORMAT SOURCE_DIR
"""
import os
import subprocess
import sys

FOLDERS = ["app", "host", "modem", "platform", "resident", "startup", "swap", "popup", "tests"]


def sources(top):
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(root, name)


def main():
    clang_format, top = sys.argv[1], sys.argv[2]
    files = list(sources(top))
    result = subprocess.run([clang_format, "--dry-run", "--Werror", "--style=file"] + files,
                            capture_output=True, text=True)
    if result.returncode != 0:
        differing = sorted({line.split(":")[0] for line in result.stderr.splitlines()
                            if ": error:" in line})
        print("not formatted (run clang-format -i on them):")
        for path in differing:
            print("  " + os.path.relpath(path, top))
        return 1
    print(f"{len(files)} files formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
