#!/usr/bin/env python3
"""Benchmarks of the resident program in DOSBox (not run by ctest):

  timings   for each swap store, at a fixed `cycles`, the emulated time in
            BIOS ticks from the hot key to the main menu drawn and from X to
            the foreground program running again, averaged over a few
            popups, and as ratios to the EMS figures. TICKPROB.COM, loaded
            first, stays on the timer's chain during the popup too: it notes
            the tick at which the main menu's title appears and the tick at
            which it is gone again (the terminal has taken the X; this
            comes within a tick of the key, alike for every store, and
            keys typed in a popup never reach the BIOS buffer's tail in
            DOSBox's view, so the key itself cannot be timed); FGCHECK P
            notes the tick of each of its loop turns, so the gap in its
            turns gives the tick of the hot key (its last turn before the
            popup) and of its return (its first turn after).
  timer     the timer path's cost of the resident copy: FGCHECK B counts the
            turns of a CPU-bound loop over 91 ticks, without TALVORIN, with
            it resident, and after /U, at a fixed `cycles`, in one DOSBox.
  popups    1,000 popups in a row for each store (test_resident_popups.py
            with TALVORIN_POPUPS=1000): nothing lost, the foreground intact.

  bench_resident.py --com=... --modem=... --build-dir=... [timings] [timer] [popups]
                    [--cycles 20000] [--rounds 5] [--popups 1000]

Without a part name it runs timings and timer."""

import argparse
import os
import struct
import subprocess
import sys

import dosbox_test
import harness
import resident
from resident import STORES
from terminal_screens import settings_record, shows

HERE = os.path.dirname(os.path.abspath(__file__))


def timings(args, session, store, rounds, cycles):
    """[(hot key to menu, X to back)] in ticks, one pair a popup."""
    modem = harness.start_modem(args.modem, session.work, max_seconds=600)
    try:
        folder = session.folder(resident.files(
            args, **{"TALVORIN.DAT": settings_record(set()),
                     "TICKPROB.COM": resident.program(args, "tickprobe")}))
        command = "\r\n".join(["TICKPROB", "TALVORIN " + store.options, "FGCHECK P",
                               "TALVORIN /U"])
        box = session.run(folder, command, hold=True, limit=600, cycles="fixed %d" % cycles,
                          serial=[harness.nullmodem(modem.port)],
                          dos=store.dos, autoexec=store.autoexec(folder))
        try:
            box.wait_for(shows(resident.FG_READY), timeout=120, what="FGCHECK's first screen")
            before = box.wait_stable()
            for n in range(rounds):
                resident.pop_up_main_menu(box, timeout=120)
                # Let the menu stand a little: the X must come after the
                # probe has seen it.
                box.wait_stable(shots=5)
                resident.leave_popup(box, before, timeout=120)
                box.wait_stable(shots=5)
            box.key("q")
            box.wait_for(shows(resident.UNLOADED), timeout=120, what="the unload")
            box.release()
            box.wait()
        finally:
            box.stop()
        with open(os.path.join(folder, "FGTICKS.BIN"), "rb") as f:
            data = f.read()
    finally:
        modem.stop()
    gaps = [struct.unpack_from("<8H", data, i) for i in range(0, len(data), 16)]
    if os.environ.get("BENCH_DEBUG"):
        print("%s gaps (last turn, next turn, menu seen, menu gone, X): %r" % (store.name, gaps))
    out = []
    for last, last_part, back, back_part, menu, _, x, x_part in gaps:
        if menu == 0xFFFF:
            continue                    # a gap with no popup in it
        if (x - last) & 0xFFFF > (back - last) & 0xFFFF:
            raise harness.HarnessError("%s: the X was not seen during the popup: %r"
                                       % (store.name, gaps))
        # Ticks as fractions: the tick count and the part gone by of 65536.
        out.append((((menu - last) & 0xFFFF) - last_part / 65536.0,
                    ((back - x) & 0xFFFF) + (back_part - x_part) / 65536.0))
    return out


def timer_cost(args, session, store, cycles):
    """FGCHECK B's counts: without, resident (twice), after /U."""
    folder = session.folder(resident.files(args))
    command = "\r\n".join(["FGCHECK B", "TALVORIN " + store.options, "FGCHECK B",
                           "FGCHECK B", "TALVORIN /U", "FGCHECK B"])
    box = session.run(folder, command, display=False, limit=120, cycles="fixed %d" % cycles,
                      dos=store.dos, autoexec=store.autoexec(folder))
    box.wait()
    with open(os.path.join(folder, "FGBENCH.BIN"), "rb") as f:
        data = f.read()
    counts = [struct.unpack_from("<L", data, i)[0] for i in range(0, len(data), 4)]
    if len(counts) != 4:
        raise harness.HarnessError("%s: FGCHECK B counts %r" % (store.name, counts))
    return counts


def main():
    p = argparse.ArgumentParser()
    p.add_argument("parts", nargs="*", default=["timings", "timer"],
                   choices=["timings", "timer", "popups"])
    p.add_argument("--cycles", type=int, default=20000)
    p.add_argument("--rounds", type=int, default=10)
    p.add_argument("--popups", type=int, default=1000)
    p.add_argument("--stores", default="ems,xms,disk")
    own, rest = p.parse_known_args()
    args, _ = dosbox_test.parse_args(rest)
    missing = harness.missing_tools() + harness.missing_tools(harness.REQUIRED_TOOLS)
    if missing:
        print("missing %s" % ", ".join(missing))
        return 1
    stores = own.stores.split(",")
    failed = False
    with harness.Session(args.build_dir, keep=args.keep) as session:
        if "timings" in own.parts:
            results = {}
            for name in stores:
                pairs = timings(args, session, STORES[name], own.rounds, own.cycles)
                menu = sum(a for a, _ in pairs) / len(pairs)
                back = sum(b for _, b in pairs) / len(pairs)
                results[name] = (menu, back)
                print("%s: hot key to main menu %.2f ticks, X to foreground %.3f ticks "
                      "(each popup: %s)" % (STORES[name].name, menu, back,
                                            ", ".join("%.2f/%.3f" % p for p in pairs)))
            if "ems" in results:
                ems_menu, ems_back = results["ems"]
                for name, (menu, back) in results.items():
                    print("%s as ratios to EMS: hot key to menu %.2f, X to foreground %.2f"
                          % (STORES[name].name, menu / ems_menu, back / ems_back))
        if "timer" in own.parts:
            for name in stores:
                without, with1, with2, after = timer_cost(args, session, STORES[name],
                                                          own.cycles)
                resident_count = (with1 + with2) / 2
                plain = (without + after) / 2
                cost = (plain - resident_count) / plain * 100
                print("%s: loop turns in 91 ticks: %d without, %d and %d resident, %d after /U;"
                      " timer path cost %.2f %%" % (STORES[name].name, without, with1, with2,
                                                    after, cost))
                if cost >= 1.0:
                    print("error: the resident copy's timer path costs 1 % or more")
                    failed = True
    if "popups" in own.parts:
        env = dict(os.environ, TALVORIN_POPUPS=str(own.popups))
        for name in stores:
            r = subprocess.run([sys.executable, os.path.join(HERE, "test_resident_popups.py")]
                               + rest + ["Popups.test_%s" % name], env=env)
            failed = failed or r.returncode != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
