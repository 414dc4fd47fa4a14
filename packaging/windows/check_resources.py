#!/usr/bin/env python3
"""Reads the resources back out of a built Windows program and checks them.

    check_resources.py --exe build-windows/qorvemo.exe --version 0.1.0
                       --description "qor.vemo Configurator command line"
                       --icon-id 101 --icon-sizes "16;24;32;48;256" [--run-version wine]

What Windows reads, read as Windows reads it: the manifest (RT_MANIFEST 1: well-formed XML,
asInvoker, common controls 6, per-monitor DPI awareness v2 with the system-aware fallback, the
supported Windows versions, an assembly version of four numbers), the version information
(VS_VERSION_INFO: the fixed version numbers and the strings Explorer shows) and the icon group
(RT_GROUP_ICON with the id given, in every size asked for, 32 bits each). With --run-version the program runs
under Wine and its --version must name the version and commit the resources name.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

RT_ICON_GROUP, RT_VERSION, RT_MANIFEST = 14, 16, 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
DPI_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
DPI_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
COMMON_CONTROLS_KEY = "6595b64144ccf1df"


class Checks:
    def __init__(self):
        self.failed = 0
        self.passed = 0

    def check(self, name, ok, detail=""):
        print(("ok    " if ok else "FAIL  ") + name)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("      " + str(detail).replace("\n", "\n      "))


def resource(wrestool, exe, rtype, name):
    r = subprocess.run([wrestool, "-x", "--raw", "-t", str(rtype), "-n", str(name), exe],
                       capture_output=True)
    return r.stdout


def align4(n):
    return (n + 3) & ~3


def version_block(data, start):
    """One node of VS_VERSIONINFO: (key, value, children); value is text for text nodes
    (wType 1), bytes otherwise. Offsets are aligned to 32 bits from the resource's start."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, start)
    end = start + length
    key_end = start + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[start + 6:key_end].decode("utf-16-le")
    p = align4(key_end + 2)
    if value_type == 1 and value_length > 0:
        # A String: its text runs to the node's end. The count in wValueLength is characters
        # for some resource compilers and bytes for others; the text ends at its NUL either way.
        raw = data[p:end]
        text = raw.decode("utf-16-le", errors="replace").split("\0", 1)[0]
        return (key, text, []), end
    value = data[p:p + value_length]
    p = align4(p + value_length)
    children = []
    while p < end:
        child, child_end = version_block(data, p)
        children.append(child)
        p = align4(child_end)
    return (key, value, children), end


def version_strings(root):
    strings = {}
    for key, _, children in root[2]:
        if key == "StringFileInfo":
            for _, _, table in children:
                for name, text, _ in table:
                    strings[name] = text
    return strings


def check_manifest(c, text, version):
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        c.check("the manifest is well-formed XML", False, e)
        return
    c.check("the manifest is well-formed XML", root.tag == ASM_V1 + "assembly", root.tag)
    identity = root.find(ASM_V1 + "assemblyIdentity")
    c.check("its assembly version has four numbers: the project's and .0",
            identity is not None and identity.get("version") == version + ".0"
            and identity.get("processorArchitecture") == "amd64",
            None if identity is None else identity.attrib)
    controls = [a for a in root.iter(ASM_V1 + "assemblyIdentity")
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    c.check("it asks for common controls 6",
            len(controls) == 1 and controls[0].get("version") == "6.0.0.0"
            and controls[0].get("publicKeyToken") == COMMON_CONTROLS_KEY,
            [a.attrib for a in controls])
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    c.check("it runs asInvoker", levels == ["asInvoker"], levels)
    oses = [e.get("Id") for e in root.iter(COMPAT + "supportedOS")]
    c.check("it names Windows 10 and 11 among the supported versions", WINDOWS_10 in oses, oses)
    aware = [e.text for e in root.iter(DPI_2005 + "dpiAware")]
    awareness = [e.text for e in root.iter(DPI_2016 + "dpiAwareness")]
    c.check("it is per-monitor DPI aware (v2), system aware before Windows 10 1703",
            awareness == ["PerMonitorV2"] and aware == ["true"], (awareness, aware))


def check_version(c, data, args, exe):
    if len(data) < 6:
        c.check("the program has version information", False, "no RT_VERSION 1")
        return
    root, _ = version_block(data, 0)
    fixed = root[1]
    numbers = [int(n) for n in args.version.split(".")]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    want_ms, want_ls = (numbers[0] << 16) | numbers[1], numbers[2] << 16
    c.check("the fixed file and product versions are the project's",
            root[0] == "VS_VERSION_INFO" and signature == 0xFEEF04BD
            and (file_ms, file_ls, product_ms, product_ls) == (want_ms, want_ls, want_ms, want_ls),
            "%s %08x %08x.%08x %08x.%08x" % (root[0], signature, file_ms, file_ls, product_ms,
                                             product_ls))
    s = version_strings(root)
    c.check("the version strings name the program, its description and the version",
            s.get("FileVersion") == args.version
            and s.get("FileDescription") == args.description
            and s.get("OriginalFilename") == os.path.basename(exe)
            and s.get("ProductName") == "qor.vemo Configurator"
            and s.get("CompanyName") == "Kervan", s)
    product = s.get("ProductVersion", "")
    c.check("ProductVersion is the version and the git commit",
            re.fullmatch(re.escape(args.version) + r" \(git ([0-9a-f]{12}(-dirty)?|unknown)\)",
                         product) is not None, product)
    if args.run_version:
        out = run_version(args.run_version, exe)
        program = os.path.splitext(os.path.basename(exe))[0]
        # Its first line; the lines after it tell what is built in (the ledger).
        c.check("--version says what ProductVersion says",
                out.split("\n", 1)[0] == "%s %s" % (program, product),
                "--version printed %r" % out)


def run_version(wine, exe):
    """The program's --version under Wine. Under load Wine now and then fails to start a
    program: it ends at once with no output. Such a start is tried once more."""
    for _ in range(2):
        r = subprocess.run([wine, exe, "--version"], capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=120)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        if r.returncode != 0 and not out and not r.stderr:
            time.sleep(1)
            continue
        return out
    return out


def check_icon(c, data, args):
    sizes = [int(s) for s in args.icon_sizes.replace(";", " ").split()]
    with tempfile.TemporaryDirectory(prefix="qv-icon-") as tmp:
        ico = os.path.join(tmp, "group.ico")
        # wrestool rebuilds an .ico file from the group and its icons.
        subprocess.run([args.wrestool, "-x", "-t", str(RT_ICON_GROUP), "-n", str(args.icon_id),
                        "-o", ico, args.exe], capture_output=True)
        listing = ""
        if os.path.exists(ico):
            listing = subprocess.run([args.icotool, "-l", ico], capture_output=True,
                                     text=True).stdout
    found = [(int(w), int(h), int(d)) for w, h, d in
             re.findall(r"--width=(\d+) --height=(\d+) --bit-depth=(\d+)", listing)]
    c.check("icon group %d holds the icon in %s pixels, 32 bits each"
            % (args.icon_id, args.icon_sizes),
            sorted(found) == [(s, s, 32) for s in sorted(sizes)] and len(data) > 0,
            listing or "no RT_GROUP_ICON %d" % args.icon_id)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--icon-id", type=int, default=1, help="the icon group's resource id")
    parser.add_argument("--icon-sizes", help="the sizes the icon group must hold; none: no icon")
    parser.add_argument("--wrestool", default="wrestool")
    parser.add_argument("--icotool", default="icotool")
    parser.add_argument("--run-version", metavar="WINE",
                        help="run the program's --version under this Wine and compare")
    args = parser.parse_args()

    c = Checks()
    manifest = resource(args.wrestool, args.exe, RT_MANIFEST, 1)
    c.check("the program has a manifest (RT_MANIFEST 1)", len(manifest) > 0)
    if manifest:
        check_manifest(c, manifest, args.version)
    check_version(c, resource(args.wrestool, args.exe, RT_VERSION, 1), args, args.exe)
    if args.icon_sizes:
        check_icon(c, resource(args.wrestool, args.exe, RT_ICON_GROUP, args.icon_id), args)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
