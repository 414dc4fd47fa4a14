#!/usr/bin/env python3
"""qorvemo.exe under Wine against qorvemo-sim (the Linux build) on a pty behind a COM port.

    wine_cli_over_pty.py --sim build/src/sim/qorvemo-sim --cli build-windows/qorvemo.exe --com 28

The simulator keeps its stick link at $WINEPREFIX/dosdevices/comN, which is where Wine looks
when a program opens COMn, so the Windows program opens the simulated stick as its COM port.
The cases are those of test_cli_over_pty.cpp, run as a technician would on Windows, and the
search for the stick without --port: from registry keys naming an FTDI device on that port,
as Windows keeps them for a plugged-in stick.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_com import sim_on_com  # noqa: E402

SCENARIO = {
    "seed": 5,
    "stick": {"fresh": False, "serial": "0x00C0FFEE", "firmware": "2.0.7"},
    "sensors": [
        {"address": "0x0A000001", "rssi": 50, "firmware": "3.2.1", "build": 272,
         "rf_version": "1.4.2", "log_lines_per_second": 20},
        {"address": "0x0A000002", "rssi": 80, "firmware": "3.1.0", "build": 7,
         "rf_version": "1.3.0"},
        {"address": "0x0B000003", "rssi": 70, "channel": 5},
    ],
}

STICK_DEVICE = r"HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6015+QV0TEST1A"
SECOND_STICK_DEVICE = r"HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6015+QV0TEST2A"
SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
SERIALCOMM_VALUES = (r"\Device\VCP98", r"\Device\VCP99")


class Runner:
    def __init__(self, wine, cli, com):
        self.wine = wine
        self.cli = cli
        self.com = com
        self.failures = []

    def run(self, args, with_port=True):
        command = [self.wine, self.cli] + (["--port", self.com] if with_port else []) + args
        # Wine reads the Unix command line and file names in the locale's encoding: UTF-8.
        env = dict(os.environ, LC_ALL="C.UTF-8")
        r = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, timeout=120,
                           env=env)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        err = r.stderr.decode(errors="replace").replace("\r", "")
        return r.returncode, out, err

    def reg(self, *args):
        subprocess.run([self.wine, "reg"] + list(args), capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=60)

    def check(self, name, ok, detail):
        print(("ok    " if ok else "FAIL  ") + name)
        if not ok:
            print("      " + detail.replace("\n", "\n      "))
            self.failures.append(name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--com", type=int, default=28)
    parser.add_argument("--wine", default="wine")
    args = parser.parse_args()

    com = "COM%d" % args.com
    t = Runner(args.wine, args.cli, com)

    with tempfile.TemporaryDirectory(prefix="qv-wine-cli-") as tmp, \
            sim_on_com(args.sim, SCENARIO, args.com, tmp) as linked:
        if not linked:
            print("FAIL  the simulator did not make its link")
            return 1
        try:
            run_cases(t, tmp)
        finally:
            for key in (STICK_DEVICE, SECOND_STICK_DEVICE):
                t.reg("delete", key, "/f")
            for value in SERIALCOMM_VALUES:
                t.reg("delete", SERIALCOMM, "/v", value, "/f")
    print("%d failed" % len(t.failures) if t.failures else "all passed")
    return 1 if t.failures else 0


def run_cases(t, tmp):
    status, out, err = t.run(["info"])
    t.check("info brings the stick up and prints its identity",
            status == 0 and out == "kervan USB-Stick [c0ffee] RF:2.0.7\n",
            "status %d out %r err %r" % (status, out, err))

    status, out, err = t.run(["scan", "--json"])
    try:
        found = json.loads(out)
    except ValueError:
        found = []
    t.check("scan finds the sensors of the channel, strongest first",
            status == 0 and [s.get("address") for s in found] == ["0a000002", "0a000001"]
            and found[0].get("firmware") == "3.1.0_7" and found[0].get("rf") == "1.3.0",
            "status %d out %r err %r" % (status, out, err))

    status, out, err = t.run(["settings", "0a000001", "--set", "left_sensitivity=12",
                              "--set", "right_enable=0"])
    status2, out2, err2 = t.run(["settings", "0a000001", "--json"])
    try:
        settings = json.loads(out2)
    except ValueError:
        settings = {}
    t.check("a setting changed is read back",
            status == 0 and status2 == 0 and settings.get("left_sensitivity") == 12
            and settings.get("right_enable") == 0 and settings.get("left_enable") == 1,
            "status %d/%d out %r err %r %r" % (status, status2, out2, err, err2))

    log_file = os.path.join(tmp, "sensor.log")
    status, out, err = t.run(["log", "0a000001", "--seconds", "2", "--file", "Z:" + log_file.replace("/", "\\")])
    log = open(log_file).read() if os.path.exists(log_file) else ""
    t.check("a two second log run is recorded between header and trailer",
            status == 0 and log.startswith("Logging started ") and "\nLogging ended " in log
            and log.count("\n") >= 2 + 20,
            "status %d err %r log %r" % (status, err, log[:400]))
    status, out, err = t.run(["identify", "0a000001", "--no-scan"])
    t.check("after the log the stick is back in command mode", status == 0,
            "status %d err %r" % (status, err))

    # The name reaches the program through the wide command line and the file system through
    # the wide API: a code page would have turned it into question marks.
    named = os.path.join(tmp, "\u00dcberf\u00fchrung-\u041a\u041c12-\u2713.log")
    status, out, err = t.run(["log", "0a000001", "--seconds", "1", "--file",
                              "Z:" + named.replace("/", "\\")])
    t.check("a file name outside ASCII is the file written",
            status == 0 and os.path.exists(named)
            and open(named, encoding="utf-8", errors="replace").read().startswith("Logging started "),
            "status %d err %r files %r" % (status, err, os.listdir(tmp)))

    status, out, err = t.run(["info"], with_port=False)
    t.check("without --port and without a registered stick: not found",
            status == 3 and err == "ERROR: VUzeviz not found\n",
            "status %d out %r err %r" % (status, out, err))

    register_stick(t, STICK_DEVICE, SERIALCOMM_VALUES[1], t.com)
    status, out, err = t.run(["info"], with_port=False)
    t.check("without --port the stick is found from the registry",
            status == 0 and out == "kervan USB-Stick [c0ffee] RF:2.0.7\n" and err == "",
            "status %d out %r err %r" % (status, out, err))

    # A second stick on a higher port: the first is used, with the warning.
    number = int(t.com[3:])
    second = "COM%d" % (number + 1)
    register_stick(t, SECOND_STICK_DEVICE, SERIALCOMM_VALUES[0], second)
    status, out, err = t.run(["info"], with_port=False)
    t.check("two sticks: the first is used and the user is warned",
            status == 0 and out == "kervan USB-Stick [c0ffee] RF:2.0.7\n"
            and "Warning: More than one possible ports:" in err
            and "%s, %s" % (t.com, second) in err,
            "status %d out %r err %r" % (status, out, err))


def register_stick(t, device_key, serialcomm_value, com):
    """The keys Windows keeps for a plugged-in stick on port com."""
    t.reg("add", SERIALCOMM, "/v", serialcomm_value, "/t", "REG_SZ", "/d", com, "/f")
    t.reg("add", device_key + r"\0000", "/v", "FriendlyName", "/t", "REG_SZ", "/d",
          "USB Serial Port (%s)" % com, "/f")
    t.reg("add", device_key + r"\0000\Device Parameters", "/v", "PortName", "/t", "REG_SZ",
          "/d", com, "/f")


if __name__ == "__main__":
    sys.exit(main())
