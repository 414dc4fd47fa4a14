#!/usr/bin/env python3
"""Checks the #include lines under src/ against the layer picture.

    gui, win32, cli -> site -> ledger -> app -> firmware, settings -> sensor -> link -> serial -> platform
    sim beside: it reaches only the port seam (serial/port_backend.h) and platform

A folder may include its own folder and any folder below it. Nothing includes a front end
(gui, win32, cli): the Qt window and the native Windows window are two sets of widgets over
the same app layer. The
settings and the firmware update act on DeviceList records and send sensor commands, so in the
sensor tier sensor sits lowest and settings and firmware stand side by side above it. The
ledger records the app layer's command outcomes, so it stands on app; the windows' start-up hands
it to the window model through app/record_access.h (it sits below the front ends). A site plan's
check and run (site) read and record through the ledger, and the front ends drive them. The core
(serial, link, sensor, settings, firmware, platform) never includes Qt headers and never the
simulator; the simulator never includes link, sensor, settings, firmware or app. Checked are
quoted includes that name a file under src/ and angle includes of Qt (<Q...>).

    tools/check_includes.py [SRC_DIR]     check a tree (default: the src/ beside tools/)
    tools/check_includes.py --self-test   check the checker on a synthetic tree

Exit status 0 when nothing is wrong, 1 with one line per violation: file:line, what it
includes and which rule it breaks.
"""

import os
import re
import sys
import tempfile

# Rank in the layer order: a folder may include folders of a lower rank, and its own.
RANK = {
    "platform": 0,
    "serial": 1,
    "link": 2,
    "sensor": 3,
    "settings": 4,
    "firmware": 4,
    "app": 5,
    "ledger": 6,
    "site": 7,
    "gui": 8,
    "win32": 8,
    "cli": 8,
}
CORE = {"serial", "link", "sensor", "settings", "firmware", "platform"}
FRONT_ENDS = {"gui", "win32", "cli"}
SIM = "sim"
SIM_MAY_INCLUDE = {"sim", "platform"}
PORT_SEAM = "serial/port_backend.h"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]|^qt[A-Za-z]*/", re.IGNORECASE)


def order_text():
    tiers = sorted(set(RANK.values()), reverse=True)
    return " -> ".join(", ".join(sorted(f for f in RANK if RANK[f] == t)) for t in tiers)


def included_folder(src, including_file, path):
    """The src folder a quoted include names, and its path below src/; None when it is no
    file under src/ (a system or test header)."""
    if os.path.isfile(os.path.join(src, path)):
        rel = os.path.normpath(path)
    else:
        beside = os.path.normpath(os.path.join(os.path.dirname(including_file), path))
        if not os.path.isfile(beside):
            return None
        rel = os.path.relpath(beside, src)
        if rel.startswith(".."):
            return None
    parts = rel.replace(os.sep, "/").split("/")
    return (parts[0] if len(parts) > 1 else "", "/".join(parts))


def rule_for(folder, target, target_path):
    """The broken rule's text, or None when folder may include target_path."""
    if target == folder:
        return None
    if target in FRONT_ENDS:
        return "nothing includes a front end (gui, win32, cli)"
    if folder == SIM:
        if target in SIM_MAY_INCLUDE or target_path == PORT_SEAM:
            return None
        return "sim reaches only the port seam (%s) and platform" % PORT_SEAM
    if target == SIM:
        if folder in CORE:
            return "the core never includes the simulator"
        return None
    if folder not in RANK:
        return "folder %s/ has no place in the layer picture" % folder
    if target not in RANK:
        return "folder %s/ has no place in the layer picture" % target
    if RANK[target] < RANK[folder]:
        return None
    return "%s/ may include only its own folder and those below it (%s)" % (folder, order_text())


def check_file(src, path):
    rel = os.path.relpath(path, src).replace(os.sep, "/")
    folder = rel.split("/")[0] if "/" in rel else ""
    problems = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            bracket, name = m.groups()
            where = "src/%s:%d" % (rel, number)
            if bracket == "<":
                if QT_HEADER.match(name) and folder in CORE:
                    problems.append("%s: includes <%s>: the core (%s) never includes Qt headers"
                                    % (where, name, ", ".join(sorted(CORE))))
                continue
            found = included_folder(src, path, name)
            if found is None:
                continue
            target, target_path = found
            rule = rule_for(folder, target, target_path)
            if rule:
                problems.append('%s: includes "%s": %s' % (where, name, rule))
    return problems


def check_tree(src):
    problems = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                problems.extend(check_file(src, os.path.join(root, name)))
    return problems


def self_test():
    """Builds a small tree with allowed includes and one breach of each rule and checks that
    exactly the breaches are reported."""
    files = {
        "platform/clock.h": "#include <cstdint>\n",
        "serial/port_backend.h": '#include "platform/clock.h"\n',
        "serial/serial.h": '#include "serial/port_backend.h"\n',
        "link/link.h": '#include "serial/serial.h"\n#include "link.h"\n',
        "sensor/scan.h": '#include "link/link.h"\n#include "settings/settings.h"\n',
        "settings/settings.h": '#include "sensor/scan.h"\n#include "firmware/update.h"\n',
        "firmware/update.h": '#include "sensor/scan.h"\n',
        "app/ops.h": '#include "settings/settings.h"\n#include <QString>\n#include "sim/port.h"\n',
        "gui/window.h": '#include "app/ops.h"\n#include <QtWidgets/QDialog>\n#include "cli/run.h"\n',
        "cli/run.h": '#include "app/ops.h"\n#include "ledger/rec.h"\n',
        "ledger/rec.h": '#include "app/ops.h"\n',
        "site/run.h": '#include "ledger/rec.h"\n#include "cli/run.h"\n',
        "ledger/plan.h": '#include "site/run.h"\n',
        "app/undo.h": '#include "ledger/rec.h"\n',
        "win32/window.cpp": '#include "app/ops.h"\n#include "gui/window.h"\n',
        "sim/port.h": '#include "serial/port_backend.h"\n#include "platform/clock.h"\n'
                      '#include "serial/serial.h"\n#include "link/link.h"\n',
        "link/frame.cpp": '#include "app/ops.h"\n#include <QByteArray>\n#include "gui/window.h"\n'
                          '#include "sim/port.h"\n#include "frame_missing.h"\n',
    }
    expected = [
        ('src/link/frame.cpp:1: includes "app/ops.h"', "may include only"),
        ("src/link/frame.cpp:2: includes <QByteArray>", "never includes Qt"),
        ('src/link/frame.cpp:3: includes "gui/window.h"', "nothing includes a front end (gui, win32, cli)"),
        ('src/link/frame.cpp:4: includes "sim/port.h"', "never includes the simulator"),
        ('src/gui/window.h:3: includes "cli/run.h"', "nothing includes a front end (gui, win32, cli)"),
        ('src/win32/window.cpp:2: includes "gui/window.h"',
         "nothing includes a front end (gui, win32, cli)"),
        ('src/app/undo.h:1: includes "ledger/rec.h"', "may include only"),
        ('src/site/run.h:2: includes "cli/run.h"', "nothing includes a front end (gui, win32, cli)"),
        ('src/ledger/plan.h:1: includes "site/run.h"', "may include only"),
        ('src/sensor/scan.h:2: includes "settings/settings.h"', "may include only"),
        ('src/settings/settings.h:2: includes "firmware/update.h"', "may include only"),
        ('src/sim/port.h:3: includes "serial/serial.h"', "sim reaches only the port seam"),
        ('src/sim/port.h:4: includes "link/link.h"', "sim reaches only the port seam"),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        for rel, text in files.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        found = check_tree(src)
    failures = []
    for where, rule in expected:
        if not any(p.startswith(where) and rule in p for p in found):
            failures.append("not reported: %s (%s)" % (where, rule))
    for p in found:
        if not any(p.startswith(where) and rule in p for where, rule in expected):
            failures.append("reported but allowed: %s" % p)
    for f in failures:
        print("self-test: " + f)
    if failures:
        return 1
    print("self-test: the %d breaches of the synthetic tree were reported, nothing else"
          % len(expected))
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "..", "src")
    src = os.path.abspath(src)
    if not os.path.isdir(src):
        print("no source tree at %s" % src)
        return 2
    problems = check_tree(src)
    for p in problems:
        print(p)
    if problems:
        print("%d include(s) break the layer picture" % len(problems))
        return 1
    print("includes follow the layer picture")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
