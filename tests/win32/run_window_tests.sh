#!/bin/sh
# run_window_tests.sh WINE TEST_EXE [PYTHON SIM WINDOW DRIVER]
#
# The window's tests, one after the other on one display (see with_display.sh, which runs
# this): the in-process tests of TEST_EXE, then, given the Linux simulator, the window across
# processes (window_over_pty.py: on a COM port, then through ser2net). They take turns because
# Wine keeps one desktop for the whole prefix: two window programs at once would see, and drive,
# each other's windows.
#
# Under load Wine now and then fails to start a program at all: it ends at once, with no
# output. A window program that joins the headless desktop a fresh wineserver's boot started
# cannot make its window (it says "the window did not open"); with_display.sh waits for that
# desktop to end first. Either start is tried once more; it is no failure of the program.
set -u
wine="$1"
test_exe="$2"
shift 2
here="$(dirname "$0")"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

status=0
"$wine" "$test_exe" >"$out" 2>&1 || status=$?
if [ "$status" -ne 0 ] && { [ ! -s "$out" ] || grep -q "the window did not open" "$out"; }; then
  cat "$out"
  sleep 2
  echo "note: Wine did not start $(basename "$test_exe"); starting it once more"
  status=0
  "$wine" "$test_exe" >"$out" 2>&1 || status=$?
fi
cat "$out"
[ "$status" -eq 0 ] || exit "$status"

if [ $# -ge 4 ]; then
  "$1" "$here/window_over_pty.py" --sim "$2" --window "$3" --driver "$4" --com 29 --wine "$wine" \
    --through-ser2net
fi
