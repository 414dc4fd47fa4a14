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
# desktop_process: Wine's desktop process (explorer.exe /desktop) of this prefix, if one runs.
desktop_process() {
  prefix="${WINEPREFIX:-$HOME/.wine}"
  for p in $(pgrep -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && echo "$p"
  done
  return 0
}
status=0
if [ -z "${DISPLAY:-}" ]; then
  # A wineserver that has just started boots the prefix with its first program (the `reg add`
  # above), and that starts the desktop, headless here, for about a second. A window program
  # started meanwhile joins that desktop and cannot make a window ("no driver could be
  # loaded"; the window's DialogBox fails with error 1400). So the display's programs start
  # once that desktop has ended (it ends by itself; ten seconds at most).
  for _ in $(seq 100); do [ -z "$(desktop_process)" ] && break; sleep 0.1; done
  # Wine closes its desktop a moment after the last program on it has ended; the display
  # stays until then, so that the desktop ends cleanly and the next run makes a new one.
  xvfb-run -a -s "-screen 0 1024x768x24" sh -c '"$@"; status=$?; sleep 3; exit $status' \
    with_display "$@" || status=$?
else
  "$@" || status=$?
fi
"$wine" reg delete "$explorer" /v Desktop /f >/dev/null 2>&1 || true
exit "$status"
