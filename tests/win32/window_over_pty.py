#!/usr/bin/env python3
"""qorvemo-configurator.exe under Wine against qorvemo-sim (the Linux build) on a pty behind a
COM port, driven from another process.

    window_over_pty.py --sim build/src/sim/qorvemo-sim --window qorvemo-configurator.exe \
        --driver drive_window.exe --com 29

The simulator keeps its stick link at $WINEPREFIX/dosdevices/comN, where Wine looks when a
program opens COMn. The window starts with -port=COMn, brings the stick up and opens; the
driver presses Scan, reads the list and chooses Exit; the window's program then ends with 0.
With --through-ser2net, then the same through a roadside gateway: the simulator on a pty served
by ser2net on loopback (tests/integration/ser2net_gateway.sh), the window on
-port=rfc2217://127.0.0.1:PORT through Winsock. Without ser2net that case skips;
QV_REQUIRE_SER2NET=1 (CI) makes it a failure.
Under load Wine now and then fails to start a program at all (it ends at once, unsuccessful,
with no output); such a start is tried once more, which is no failure of the window. A window
that said anything, or ran for a while, is never started again.
"""
import argparse
import contextlib
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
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


def run_once(args, port, tmp):
    """One start of the window on port and its driver: (status, driver output, window output,
    seconds to the window shown, whether Wine failed to start the window)."""
    out_path = os.path.join(tmp, "window.out")
    started = time.monotonic()
    window = subprocess.Popen([args.wine, args.window, "-port=" + port],
                              stdout=open(out_path, "wb"), stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL)
    driver = subprocess.Popen([args.wine, args.driver, "30"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    # The window ends when the driver chooses Exit; how long it lived tells a start that Wine
    # failed (it ends at once) from a window that did not show in time.
    try:
        status = window.wait(timeout=120)
    except subprocess.TimeoutExpired:
        window.kill()
        status = window.wait()
    elapsed = time.monotonic() - started
    window_out = open(out_path, "rb").read().decode(errors="replace")
    # Wine ended the window at once without a word: the driver would wait for it in vain.
    failed_start = status != 0 and window_out == "" and elapsed < 5
    if failed_start:
        driver.kill()
    try:
        driver_stdout, driver_stderr = driver.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        driver.kill()
        driver_stdout, driver_stderr = driver.communicate()
    lines = driver_stdout.decode(errors="replace").replace("\r", "").splitlines()
    for note in driver_stderr.decode(errors="replace").splitlines():
        print("      driver: " + note.strip())
    return status, driver.returncode, lines, window_out, elapsed, failed_start


@contextlib.contextmanager
def ser2net_gateway(sim, tmp):
    """The simulator on a pty served by ser2net on 127.0.0.1 while the block runs. Yields the
    RFC 2217 port, 0 when ser2net is missing (the script says so and the case skips), or None
    when the gateway did not start (with QV_REQUIRE_SER2NET=1 a missing ser2net is that)."""
    gateway = os.path.join(HERE, "..", "integration", "ser2net_gateway.sh")
    state = os.path.join(tmp, "gateway")
    scenario_path = os.path.join(tmp, "gateway-scenario.json")
    with open(scenario_path, "w") as f:
        json.dump(SCENARIO, f)
    # As root the script runs ser2net as nobody, who must reach the state folder inside tmp.
    os.chmod(tmp, 0o755)
    started = subprocess.run([gateway, "start", state, sim, scenario_path], capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=60)
    for line in (started.stdout + started.stderr).decode(errors="replace").splitlines():
        print("      " + line)
    try:
        if started.returncode != 0:
            yield None
        else:
            try:
                with open(os.path.join(state, "rfc2217_port")) as f:
                    yield int(f.read())
            except FileNotFoundError:
                yield 0
    finally:
        subprocess.run([gateway, "stop", state], capture_output=True, stdin=subprocess.DEVNULL,
                       timeout=60)


def check_window(args, port, tmp, failures, how):
    """The window on port, started once more when Wine did not start it: it opens, Scan lists
    the sensors, Exit ends it with 0. how names the case in the lines printed."""
    result = run_once(args, port, tmp)
    if result[5]:
        print("note  Wine did not start the window; starting it once more")
        result = run_once(args, port, tmp)
    status, driver_status, lines, window_out, elapsed, _ = result
    ok = driver_status == 0 and lines == EXPECTED_LINES
    print(("ok    " if ok else "FAIL  ") + "the window opens %s and Scan lists the sensors" % how)
    if not ok:
        print("      driver %d lines %r\n      window output %r"
              % (driver_status, lines, window_out[-2000:]))
        failures.append("scan " + how)
    ok = status == 0
    print(("ok    " if ok else "FAIL  ") + "Exit ends the program with 0")
    if not ok:
        print("      status %d" % status)
        failures.append("exit " + how)
    print("      start, scan and exit took %.2f s" % elapsed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--window", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--com", type=int, default=29)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--through-ser2net", action="store_true")
    args = parser.parse_args()

    com = "COM%d" % args.com
    failures = []
    with tempfile.TemporaryDirectory(prefix="qv-wine-window-") as tmp:
        with sim_on_com(args.sim, SCENARIO, args.com, tmp) as linked:
            if not linked:
                print("FAIL  the simulator did not make its link")
                return 1
            check_window(args, com, tmp, failures, "on " + com)
        if args.through_ser2net:
            with ser2net_gateway(args.sim, tmp) as port:
                if port is None:
                    print("FAIL  the ser2net gateway did not start")
                    failures.append("gateway")
                elif port == 0:
                    print("skip  the window through ser2net: no ser2net")
                else:
                    check_window(args, "rfc2217://127.0.0.1:%d" % port, tmp, failures,
                                 "through ser2net (RFC 2217)")
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
