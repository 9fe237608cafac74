#!/usr/bin/env python3
"""Runs SELFTEST.COM in DOSBox and reports its checks.

  run_selftest.py SELFTEST.COM            start-up, memory functions, interrupts,
                                          far calls, far memory (run twice, so
                                          that the second run sees a dirty bss)
  run_selftest.py SELFTEST.COM --serial   the serial receive handler, with this
                                          script as the peer on a loopback socket

Exits 0 when DOSBox ran the program and every check passed.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

DOSBOX_SECONDS = 30
SERIAL_COUNT = 1100


def batch_recording_exit_code(command, result_file, code_file):
    """Batch lines that run a command and write its exit code to a file.
    IF ERRORLEVEL n is true for n and above, so test from the top down."""
    lines = [f"{command} >> {result_file}"]
    for n in range(255, 0, -1):
        lines.append(f"IF ERRORLEVEL {n} GOTO E{n}")
    lines += [f"ECHO 0 >> {code_file}", "GOTO DONE"]
    for n in range(255, 0, -1):
        lines += [f":E{n}", f"ECHO {n} >> {code_file}", "GOTO DONE"]
    lines.append(":DONE")
    return lines


def write_batch(folder, name, runs):
    lines = ["@ECHO OFF"]
    for i, command in enumerate(runs):
        body = batch_recording_exit_code(command, "RESULT.TXT", "CODES.TXT")
        # Each run needs labels of its own.
        body = [line.replace(":E", f":R{i}E").replace("GOTO E", f"GOTO R{i}E")
                    .replace("GOTO DONE", f"GOTO R{i}DONE").replace(":DONE", f":R{i}DONE")
                for line in body]
        lines += body
    with open(os.path.join(folder, name), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def write_config(folder, serial_line):
    config = os.path.join(folder, "dosbox.conf")
    with open(config, "w") as f:
        f.write("[sdl]\noutput=surface\n")
        f.write("[dosbox]\nmachine=svga_s3\nmemsize=16\n")
        f.write("[cpu]\ncore=normal\ncputype=386\ncycles=fixed 20000\n")
        f.write("[dos]\nxms=true\nems=true\numb=true\n")
        f.write(f"[serial]\nserial1={serial_line}\nserial2=disabled\n")
        f.write("[autoexec]\n")
        f.write(f"mount c \"{folder}\"\nc:\ncall run.bat\nexit\n")
    return config


def run_dosbox(config):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.run(["timeout", "-k", "5", str(DOSBOX_SECONDS), "dosbox", "-conf", config,
                           "-exit"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=DOSBOX_SECONDS + 15).returncode


def pattern(i):
    return i % 251


def serial_peer(server, report):
    """Waits for the program's 'R', sends the numbered bytes, collects its answer."""
    server.settimeout(DOSBOX_SECONDS)
    try:
        connection, _ = server.accept()
    except OSError as e:
        report["error"] = f"DOSBox did not connect: {e}"
        return
    with connection:
        connection.settimeout(DOSBOX_SECONDS)
        received = b""
        try:
            while b"R" not in received:
                chunk = connection.recv(64)
                if not chunk:
                    report["error"] = "line closed before the program was ready"
                    return
                received += chunk
            connection.sendall(bytes(pattern(i) for i in range(SERIAL_COUNT)))
            received = b""
            while not (b"K" in received or b"F" in received):
                chunk = connection.recv(64)
                if not chunk:
                    break
                received += chunk
        except OSError as e:
            report["error"] = f"line: {e}"
        report["answer"] = received


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--serial", action="store_true")
    args = parser.parse_args()
    if shutil.which("dosbox") is None:
        print("dosbox is not installed")
        return 1

    with tempfile.TemporaryDirectory(prefix="talvorin-selftest-") as folder:
        shutil.copy(args.program, os.path.join(folder, "SELFTEST.COM"))
        report = {}
        if args.serial:
            server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            server.bind(("127.0.0.1", 0))
            server.listen(1)
            port = server.getsockname()[1]
            write_batch(folder, "RUN.BAT", ["SELFTEST S"])
            config = write_config(folder, f"nullmodem server:127.0.0.1 port:{port} transparent:1")
            peer = threading.Thread(target=serial_peer, args=(server, report), daemon=True)
            peer.start()
            runs = 1
        else:
            write_batch(folder, "RUN.BAT", ["SELFTEST", "SELFTEST"])
            config = write_config(folder, "dummy")
            runs = 2
        status = run_dosbox(config)
        if args.serial:
            peer.join(5)
            server.close()

        def read(name):
            path = os.path.join(folder, name)
            return open(path, errors="replace").read() if os.path.exists(path) else ""

        result = read("RESULT.TXT")
        codes = read("CODES.TXT").split()
        print(result.replace("\r", ""), end="")
        failures = []
        if status != 0:
            failures.append(f"dosbox ended with status {status}")
        if codes != ["0"] * runs:
            failures.append(f"exit codes {codes}, expected {['0'] * runs}")
        if "FAIL" in result or result.count("ok ") == 0:
            failures.append("checks failed or none ran")
        if args.serial:
            if "error" in report:
                failures.append(report["error"])
            if report.get("answer", b"")[-1:] != b"K":
                failures.append(f"program answered {report.get('answer')!r} on the line")
        for f in failures:
            print(f"error: {f}")
        checks = result.count("ok ") + result.count("FAIL ")
        print(f"{result.count('ok ')} passed, {result.count('FAIL ')} failed")
        return 0 if not failures and checks else 1


if __name__ == "__main__":
    sys.exit(main())
