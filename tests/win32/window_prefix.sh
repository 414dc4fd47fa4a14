#!/usr/bin/env bash
# window_prefix.sh WINE PREFIX -- COMMAND...: runs COMMAND, the window's tests, in PREFIX, a Wine
# prefix of their own with a wineserver of their own, on an X display with a Wine virtual
# desktop.
#
# Wine keeps one desktop process (explorer.exe /desktop) per prefix: the first program that
# needs it starts it, every later program joins it. The build's other Wine tests run at the
# same time, without a display; one of them that starts the desktop starts it without a display
# driver, and a window program that joins that desktop cannot make its window (DialogBox fails
# with error 1400). In a prefix of their own the window programs are the only programs, and the
# first of them starts the desktop on the display, whatever the other tests do meanwhile.
#
# The prefix is made on the first run (wineboot, about ten seconds, without a display: nothing
# of it runs on) with the virtual desktop in its registry, and kept for the next runs. Each run
# starts a wineserver of its own for it and ends it, and every program left in the prefix, when
# COMMAND has ended.
#
# The virtual desktop: without a window manager Wine draws no title bars, waits two seconds for
# a window manager whenever a window closes, and its desktop process ends programs late and
# swallows their exit codes. The display is $DISPLAY when there is one, else an Xvfb of the
# run's own on a free display number.
set -euo pipefail
wine="$1"
prefix="$2"
shift 2
[ "$1" = "--" ] && shift
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tools/wine_server.sh
. "$here/../../tools/wine_server.sh"

# make_prefix: PREFIX booted, with the virtual desktop in its registry. Made beside it and
# renamed when complete, so an interrupted first run leaves no half-made prefix behind.
make_prefix() {
  local new="$prefix.new" explorer='HKCU\Software\Wine\Explorer'
  rm -rf "$new"
  mkdir -p "$new"
  export WINEPREFIX="$new"
  wine_server
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  "$wine" reg add "$explorer\\Desktops" /v Default /d 1024x768 /f >/dev/null 2>&1
  "$wine" reg add "$explorer" /v Desktop /d Default /f >/dev/null 2>&1
  # Ends the desktop that started without a display, and saves the registry.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  grep -q '"Desktop"="Default"' "$new/user.reg" || {
    echo "window_prefix.sh: the virtual desktop did not reach $new/user.reg" >&2
    return 1
  }
  mv "$new" "$prefix"
}

xvfb_pid=""
fd_file=""
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$fd_file" ] && rm -f "$fd_file"
  return 0
}

[ -f "$prefix/user.reg" ] || make_prefix
export WINEPREFIX="$prefix"
trap cleanup EXIT
# Not one left over from an interrupted run; one that a killed run leaves ends by itself five
# seconds after its last program.
wine_server_restart 5

if [ -z "${DISPLAY:-}" ]; then
  fd_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || { echo "window_prefix.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$fd_file")"
fi

status=0
"$@" || status=$?
exit "$status"
