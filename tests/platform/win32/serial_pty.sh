#!/usr/bin/env bash
# Runs the serial-port cases of platform_win32_tests against a device: COM<n> of the Wine prefix
# (a link in its dosdevices folder) becomes a pseudo-terminal whose other side this script plays.
# The device answers "PING\r" with "12.50\r" and hangs up on "HANGUP\r".
# Usage: serial_pty.sh WINE_RUN TEST_EXE
# Environment: QV_WINEPREFIX as for scripts/wine-run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
export WINEPREFIX=${QV_WINEPREFIX:-$root/build/windows/wineprefix}
exec python3 - "$1" "$2" <<'PY'
import os, select, subprocess, sys, time, tty

wine_run, exe = sys.argv[1], sys.argv[2]
dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
# A port number no real device of the prefix uses; taken over if an earlier run left it.
number = 40 + os.getpid() % 20
link = os.path.join(dosdevices, "com%d" % number)
master, slave = os.openpty()
tty.setraw(slave)  # a device line: no echo, no line editing, CR stays CR
if os.path.islink(link):
    os.remove(link)
os.symlink(os.ttyname(slave), link)
try:
    env = dict(os.environ, QV_WIN32_TEST_COM="COM%d" % number)
    test = subprocess.Popen([wine_run, exe, "--gtest_filter=Win32SerialPty.*"], env=env)
    received = b""
    deadline = time.monotonic() + 120
    while test.poll() is None and time.monotonic() < deadline and master >= 0:
        ready, _, _ = select.select([master], [], [], 0.1)
        if not ready:
            continue
        try:
            received += os.read(master, 256)
        except OSError:
            continue
        if b"PING\r" in received:
            received = received.replace(b"PING\r", b"", 1)
            os.write(master, b"12.50\r")
        if b"HANGUP\r" in received:
            os.close(slave)
            os.close(master)
            master = -1
    try:
        code = test.wait(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        test.kill()
        code = 1
    sys.exit(code)
finally:
    os.remove(link)
PY
