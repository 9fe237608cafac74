#!/usr/bin/env python3
"""Runs SWAPTEST.COM in DOSBox with each swap store: EMS (DOSBox's EMS on),
XMS (ems=false) and the disk (neither, the swap files on a FAT floppy image
mounted with imgmount, so that their attributes are real). Each run prepares
the store, writes the image, exchanges it in and out, and releases the store;
the check is that the image and the memory come back byte for byte and that
no EMS handle, XMS block or swap file is left behind.

  run_swaptest.py SWAPTEST.COM                 the three stores, as a test
  run_swaptest.py SWAPTEST.COM --pairs 20      the time of the exchanges, as
                                               ratios to the EMS time (a
                                               benchmark, not a test)
"""
import argparse
import os
import re
import shutil
import struct
import sys
import tempfile
import threading

from run_selftest import batch_recording_exit_code, run_dosbox

FLOPPY_BYTES = 1474560
ROOT_SECTOR, ROOT_ENTRIES = 19, 224


def blank_floppy(path):
    """A formatted 1.44 MB FAT12 floppy with an empty root directory."""
    boot = bytearray(512)
    boot[0:3] = b"\xEB\x3C\x90"
    boot[3:11] = b"TALVORIN"
    struct.pack_into("<HBHBHHBHHHLL", boot, 11, 512, 1, 1, 2, ROOT_ENTRIES, 2880, 0xF0, 9, 18,
                     2, 0, 0)
    boot[38] = 0x29
    boot[43:54] = b"SWAPTEST   "
    boot[54:62] = b"FAT12   "
    boot[510:512] = b"\x55\xAA"
    image = bytearray(FLOPPY_BYTES)
    image[0:512] = boot
    for fat in (1, 10):
        image[fat * 512:fat * 512 + 3] = b"\xF0\xFF\xFF"
    with open(path, "wb") as f:
        f.write(image)


def root_entries(path):
    """The live entries of the floppy's root directory: (name, attributes, size)."""
    with open(path, "rb") as f:
        data = f.read()
    entries = []
    for i in range(ROOT_ENTRIES):
        e = data[ROOT_SECTOR * 512 + 32 * i:ROOT_SECTOR * 512 + 32 * (i + 1)]
        if e[0] == 0:
            break
        if e[0] == 0xE5 or e[11] == 0x0F:
            continue
        name = e[0:8].decode("latin-1").rstrip() + "." + e[8:11].decode("latin-1").rstrip()
        entries.append((name, e[11], struct.unpack_from("<L", e, 28)[0]))
    return entries


STORES = {
    # name: (SWAPTEST argument, [dos] settings, floppy)
    "EMS": ("E", "xms=true\nems=true", False),
    "XMS": ("X", "xms=true\nems=false", False),
    "DISK": ("D A:\\", "xms=false\nems=false", True),
}


def run_store(program, store, pairs):
    argument, dos, floppy = STORES[store]
    with tempfile.TemporaryDirectory(prefix="talvorin-swaptest-") as folder:
        shutil.copy(program, os.path.join(folder, "SWAPTEST.COM"))
        command = f"SWAPTEST {argument} {pairs}" if floppy else f"SWAPTEST {argument} C:\\ {pairs}"
        lines = ["@ECHO OFF"] + batch_recording_exit_code(command, "RESULT.TXT", "CODES.TXT")
        with open(os.path.join(folder, "RUN.BAT"), "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        image = os.path.join(folder, "FLOPPY.IMG")
        config = os.path.join(folder, "dosbox.conf")
        with open(config, "w") as f:
            f.write("[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n")
            f.write("[cpu]\ncore=normal\ncputype=386\ncycles=fixed 20000\n")
            f.write(f"[dos]\n{dos}\numb=true\n[serial]\nserial1=disabled\nserial2=disabled\n")
            f.write("[autoexec]\n")
            if floppy:
                blank_floppy(image)
                f.write(f"imgmount a \"{image}\" -t floppy\n")
            f.write(f"mount c \"{folder}\"\nc:\ncall run.bat\nexit\n")
        status = run_dosbox(config)

        def read(name):
            path = os.path.join(folder, name)
            return open(path, errors="replace").read() if os.path.exists(path) else ""

        report = {"status": status, "result": read("SWAPTEST.LOG").replace("\r", ""),
                  "codes": read("CODES.TXT").split()}
        if floppy:
            report["floppy"] = root_entries(image)
        return report


def numbers(result, label, count):
    m = re.search(label + r"".join(r" (\d+)" for _ in range(count)), result)
    return [int(n) for n in m.groups()] if m else None


def check(store, report):
    """What is wrong with a store's run, as a list of messages."""
    result = report["result"]
    failures = []
    if report["status"] != 0:
        failures.append(f"dosbox ended with status {report['status']}")
    if report["codes"] != ["0"]:
        failures.append(f"exit codes {report['codes']}, expected ['0']")
    if f"STORE {store}\n" not in result:
        failures.append(f"the store is not {store}")
    wrong = numbers(result, "WRONG IN", 1)
    out = numbers(result, "OUT", 1)
    if wrong != [0] or out != [0]:
        failures.append("the image or the memory did not come back byte for byte")
    handles = numbers(result, "EMS HANDLES", 2)
    if not handles or handles[0] != handles[1]:
        failures.append(f"EMS handles before and after: {handles}")
    free = numbers(result, "XMS FREE", 2)
    if not free or free[0] != free[1]:
        failures.append(f"XMS free kilobytes before and after: {free}")
    if numbers(result, "LEFT", 1) != [0]:
        failures.append("swap files left after the release")
    if store == "DISK":
        files = numbers(result, "FILES", 1)
        attributes = numbers(result, "ATTRIBUTES", 1)
        size, s = numbers(result, "SIZE", 1), numbers(result, " S", 1)
        if files != [1] or attributes != [6] or size is None or size != s:
            failures.append("the image was not one hidden and system file of S bytes")
        left = [e for e in report["floppy"] if e[0].startswith("TALVO")]
        if left:
            failures.append(f"the floppy still lists {left}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--pairs", type=int, default=1)
    args = parser.parse_args()
    if shutil.which("dosbox") is None:
        print("dosbox is not installed")
        return 1
    reports = {}
    threads = [threading.Thread(target=lambda s=s: reports.__setitem__(
        s, run_store(args.program, s, args.pairs))) for s in STORES]
    # A benchmark runs one DOSBox at a time, so that they do not share the CPU.
    for t in threads:
        t.start()
        if args.pairs > 1:
            t.join()
    for t in threads:
        t.join()
    failed = False
    for store in STORES:
        report = reports[store]
        print(f"--- {store}\n{report['result']}", end="")
        for f in check(store, report):
            print(f"error: {store}: {f}")
            failed = True
    if args.pairs > 1 and not failed:
        ticks = {s: numbers(reports[s]["result"], "TICKS", 1)[0] for s in STORES}
        print("ticks for %d exchanges in and out: %s" % (args.pairs, ticks))
        if ticks["EMS"]:
            print("as ratios to EMS: " + ", ".join(
                f"{s} {ticks[s] / ticks['EMS']:.2f}" for s in STORES))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
