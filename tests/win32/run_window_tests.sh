#!/bin/sh
# run_window_tests.sh WINE TEST_EXE [PYTHON SIM WINDOW DRIVER]
#
# The window's tests, one after the other in the window tests' own prefix and display (see
# window_prefix.sh, which runs this): the in-process tests of TEST_EXE, then, given the Linux
# simulator, the window across processes (window_over_pty.py: on a COM port, then through
# ser2net). They take turns because Wine keeps one desktop for the whole prefix: two window
# programs at once would see, and drive, each other's windows.
#
# Under load Wine now and then fails to start a program at all: it ends at once, unsuccessful,
# with no output. Such a start is tried once more; it is no failure of the program. A program
# that said anything (a failed test, a crash's trace) or ran for a while is never run again.
set -u
wine="$1"
test_exe="$2"
shift 2
here="$(dirname "$0")"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

run_test_exe() {
  started=$(date +%s)
  status=0
  "$wine" "$test_exe" >"$out" 2>&1 || status=$?
  elapsed=$(($(date +%s) - started))
}

run_test_exe
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ "$elapsed" -lt 5 ]; then
  echo "note: Wine ended $(basename "$test_exe") at once without a word (exit $status);" \
    "starting it once more"
  sleep 1
  run_test_exe
fi
cat "$out"
[ "$status" -eq 0 ] || exit "$status"

if [ $# -ge 4 ]; then
  "$1" "$here/window_over_pty.py" --sim "$2" --window "$3" --driver "$4" --com 29 --wine "$wine" \
    --through-ser2net
fi
