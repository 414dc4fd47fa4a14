#!/usr/bin/env python3
"""qorvemo-configurator.exe under Wine against qorvemo-sim (the Linux build) on a pty behind a
COM port, driven from another process.

    window_over_pty.py --sim build/src/sim/qorvemo-sim --window qorvemo-configurator.exe \
        --driver drive_window.exe --com 29

The simulator keeps its stick link at $WINEPREFIX/dosdevices/comN, where Wine looks when a
program opens COMn. The window starts with -port=COMn, brings the stick up and opens; the
driver presses Scan, reads the list and chooses Exit; the window's program then ends with 0.
Under load Wine now and then fails to start a program at all (it ends at once with no output);
such a start is tried once more, which is no failure of the window.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_com import sim_on_com  # noqa: E402

SCENARIO = {
    "seed": 5,
    "stick": {"fresh": False, "serial": "0x00C0FFEE", "firmware": "2.0.7"},
    "sensors": [
        {"address": "0x0A000001", "rssi": 50, "firmware": "3.2.1", "build": 272,
         "rf_version": "1.4.2"},
        {"address": "0x0A000002", "rssi": 80, "firmware": "3.1.0", "build": 7,
         "rf_version": "1.3.0"},
        {"address": "0x0B000003", "rssi": 70, "channel": 5},
    ],
}
EXPECTED_LINES = [
    "kervan Sensor [0a000002] 3.1.0_7 (RSSI:80, RF:1.3.0)",
    "kervan Sensor [0a000001] 3.2.1_272 (RSSI:50, RF:1.4.2)",
]


def run_once(args, com, tmp):
    """One start of the window and its driver: (status, driver output, window output,
    seconds to the window shown, whether Wine failed to start the window)."""
    out_path = os.path.join(tmp, "window.out")
    started = time.monotonic()
    window = subprocess.Popen([args.wine, args.window, "-port=" + com],
                              stdout=open(out_path, "wb"), stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL)
    driver = subprocess.run([args.wine, args.driver, "30"], capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=120)
    try:
        status = window.wait(timeout=60)
    except subprocess.TimeoutExpired:
        window.kill()
        status = window.wait()
    elapsed = time.monotonic() - started
    window_out = open(out_path, "rb").read().decode(errors="replace")
    lines = driver.stdout.decode(errors="replace").replace("\r", "").splitlines()
    failed_start = driver.returncode != 0 and status != 0 and window_out == "" and elapsed < 5
    for note in driver.stderr.decode(errors="replace").splitlines():
        print("      driver: " + note.strip())
    return status, driver.returncode, lines, window_out, elapsed, failed_start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--window", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--com", type=int, default=29)
    parser.add_argument("--wine", default="wine")
    args = parser.parse_args()

    com = "COM%d" % args.com
    failures = []
    with tempfile.TemporaryDirectory(prefix="qv-wine-window-") as tmp, \
            sim_on_com(args.sim, SCENARIO, args.com, tmp) as linked:
        if not linked:
            print("FAIL  the simulator did not make its link")
            return 1
        result = run_once(args, com, tmp)
        if result[5]:
            print("note  Wine did not start the window; starting it once more")
            result = run_once(args, com, tmp)
        status, driver_status, lines, window_out, elapsed, _ = result
        ok = driver_status == 0 and lines == EXPECTED_LINES
        print(("ok    " if ok else "FAIL  ") + "the window opens and Scan lists the sensors")
        if not ok:
            print("      driver %d lines %r\n      window output %r"
                  % (driver_status, lines, window_out[-2000:]))
            failures.append("scan")
        ok = status == 0
        print(("ok    " if ok else "FAIL  ") + "Exit ends the program with 0")
        if not ok:
            print("      status %d" % status)
            failures.append("exit")
        print("      start, scan and exit took %.2f s" % elapsed)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
