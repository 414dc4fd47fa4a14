"""qorvemo-sim (the Linux build) behind a Wine COM port, for the tests that run a Windows program
of ours under Wine against the simulated stick.

The simulator keeps its stick link at $WINEPREFIX/dosdevices/comN, which is where Wine looks when
a program opens COMn, so the Windows program opens the simulated stick as its COM port.
"""

import contextlib
import json
import os
import subprocess
import time


def wait_for_link(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.islink(path) and os.path.exists(path):
            return True
        time.sleep(0.01)
    return False


@contextlib.contextmanager
def sim_on_com(sim, scenario, com, tmp):
    """Serves `scenario` (a dict) with the simulator `sim` behind COM<com> while the block runs;
    yields whether the link came up within 5 s. The simulator's output goes to tmp/sim.out."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    link = os.path.join(prefix, "dosdevices", "com%d" % com)
    scenario_path = os.path.join(tmp, "scenario.json")
    with open(scenario_path, "w") as f:
        json.dump(scenario, f)
    if os.path.lexists(link):
        os.unlink(link)
    process = subprocess.Popen([sim, "--scenario", scenario_path, "--link", link],
                               stdout=open(os.path.join(tmp, "sim.out"), "w"),
                               stderr=subprocess.STDOUT)
    try:
        yield wait_for_link(link, 5)
    finally:
        process.terminate()
        process.wait(timeout=10)
