#!/bin/sh
# with_display.sh WINE -- COMMAND...: runs COMMAND with an X display for Wine's windows.
#
# Without a display a private Xvfb is started for the run (xvfb-run picks a free server
# number). While COMMAND runs, Wine's windows live on a virtual desktop: without a window
# manager Wine draws no title bars, waits two seconds for a window manager whenever a window
# closes, and its desktop process ends programs late and swallows their exit codes. Wine takes
# the desktop from the prefix's registry (not per program), and only when it starts the
# desktop, with the first window program on a display: so the setting goes in before the
# display starts, and out again afterwards, so the other programs of the prefix run as before.
# (`explorer /desktop` is no substitute: it swallows exit codes itself.)
set -eu
wine="$1"
shift
[ "$1" = "--" ] && shift
explorer='HKCU\Software\Wine\Explorer'
"$wine" reg add "$explorer\\Desktops" /v Default /d 1024x768 /f >/dev/null 2>&1 || true
"$wine" reg add "$explorer" /v Desktop /d Default /f >/dev/null 2>&1 || true
status=0
if [ -z "${DISPLAY:-}" ]; then
  # Wine closes its desktop a moment after the last program on it has ended; the display
  # stays until then, so that the desktop ends cleanly and the next run makes a new one.
  xvfb-run -a -s "-screen 0 1024x768x24" sh -c '"$@"; status=$?; sleep 3; exit $status' \
    with_display "$@" || status=$?
else
  "$@" || status=$?
fi
"$wine" reg delete "$explorer" /v Desktop /f >/dev/null 2>&1 || true
exit "$status"
