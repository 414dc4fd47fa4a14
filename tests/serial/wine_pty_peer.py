#!/usr/bin/env python3
"""Runs a Windows test program under Wine with a pseudo-terminal behind one of its COM ports.

    wine_pty_peer.py --com 27 -- wine test_win32_serial.exe [args]

The pty is the device: this process holds its master side and plays the stick's USB end. Wine
opens a COM port through the link $WINEPREFIX/dosdevices/comN, which is resolved when the port
is opened, so pointing it at a new pty is like plugging a device in, and pointing it nowhere is
like pulling it.

The test program steers the device over a TCP connection to 127.0.0.1 (the address is in the
environment as QV_PTY_PEER, the COM port name as QV_PTY_COM), one command per line, one answer
line per command:

    send HEX             write the bytes to the port's input          -> ok
    later MS HEX         the same after MS milliseconds, in the background -> ok
    recv N MS            up to N bytes the port wrote, waiting up to MS ms -> HEX (maybe empty)
    drain MS             discard what the port wrote until it is quiet for MS ms -> count
    answer MS N HEX      in the background: once N bytes came from the port, wait MS ms
                         and write the bytes                            -> ok
    written              when the last background write happened, CLOCK_MONOTONIC_RAW in ns
                         (Wine's QueryPerformanceCounter counts the same clock in 100 ns)
    unplug               close the pty and remove the link             -> ok
    plug                 a new pty behind the link                     -> ok
"""
import argparse
import os
import pty
import select
import socket
import subprocess
import sys
import threading
import time
import tty


class Device:
    def __init__(self, link):
        self.link = link
        self.master = -1
        self.slave = -1
        self.lock = threading.Lock()
        self.written_ns = 0

    def plug(self):
        with self.lock:
            self._close()
            self.master, self.slave = pty.openpty()
            # Raw from the start: a fresh pty echoes, and the echo would come back as output.
            tty.setraw(self.slave)
            name = os.ttyname(self.slave)
            tmp = self.link + ".new"
            if os.path.lexists(tmp):
                os.unlink(tmp)
            os.symlink(name, tmp)
            os.replace(tmp, self.link)

    def unplug(self):
        with self.lock:
            self._close()
            if os.path.lexists(self.link):
                os.unlink(self.link)

    def _close(self):
        for fd in (self.slave, self.master):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1

    def send(self, data):
        with self.lock:
            if self.master >= 0:
                os.write(self.master, data)

    def send_noted(self, data):
        self.written_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
        self.send(data)

    def answer(self, ms, n, data):
        got = 0
        while got < n:
            chunk = self.recv(n - got, 5000)
            if not chunk:
                return
            got += len(chunk)
        time.sleep(ms / 1000.0)
        self.send_noted(data)

    def recv(self, n, ms):
        out = b""
        deadline = time.monotonic() + ms / 1000.0
        while len(out) < n:
            left = deadline - time.monotonic()
            if left <= 0 or self.master < 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                break
            try:
                chunk = os.read(self.master, n - len(out))
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        return out


def serve(conn, device):
    with conn, conn.makefile("rwb", buffering=0) as f:
        for line in f:
            words = line.decode().split()
            if not words:
                continue
            cmd, args = words[0], words[1:]
            answer = "ok"
            if cmd == "send":
                device.send(bytes.fromhex(args[0] if args else ""))
            elif cmd == "later":
                data = bytes.fromhex(args[1] if len(args) > 1 else "")
                delay = int(args[0]) / 1000.0
                threading.Timer(delay, device.send_noted, (data,)).start()
            elif cmd == "answer":
                data = bytes.fromhex(args[2])
                threading.Thread(target=device.answer, args=(int(args[0]), int(args[1]), data),
                                 daemon=True).start()
            elif cmd == "written":
                answer = str(device.written_ns)
            elif cmd == "recv":
                answer = device.recv(int(args[0]), int(args[1])).hex()
            elif cmd == "drain":
                total = 0
                while True:
                    got = len(device.recv(1 << 16, int(args[0])))
                    if got == 0:
                        break
                    total += got
                answer = str(total)
            elif cmd == "unplug":
                device.unplug()
            elif cmd == "plug":
                device.plug()
            else:
                answer = "error unknown command"
            f.write((answer + "\n").encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--com", type=int, required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    dosdevices = os.path.join(prefix, "dosdevices")
    os.makedirs(dosdevices, exist_ok=True)
    device = Device(os.path.join(dosdevices, "com%d" % args.com))
    device.plug()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def accept_loop():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, device), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()

    env = dict(os.environ)
    env["QV_PTY_PEER"] = "127.0.0.1:%d" % listener.getsockname()[1]
    env["QV_PTY_COM"] = "COM%d" % args.com
    try:
        rc = subprocess.call(command, env=env)
    finally:
        listener.close()
        device.unplug()
    sys.exit(rc)


if __name__ == "__main__":
    main()
