# Sourced by the scripts that run Windows programs under Wine (tools/qv-windows.sh,
# packaging/windows/check-installer.sh, bench/bench_window_wine.sh).
#
# wine_server [SECONDS]: one wineserver for $WINEPREFIX, persistent (or ending SECONDS after its
# last program), unless one runs for it already. It runs as a background job of the caller, not
# as the daemon Wine would start: a daemon leads a session of its own, so the first tty it
# opens for a program becomes its controlling terminal -- the pty the tests map to a COM port
# -- and when the simulator closes that pty the hangup makes wineserver print its whole object
# table (a hundred thousand lines) into the run's output. A background job never gets a
# controlling terminal that way. Its output is Wine's debugging, which nobody reads here.
wine_server() {
  mkdir -p "$WINEPREFIX"
  [ -n "$(wine_server_pid)" ] && return 0
  wineserver -f -p"${1:-}" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 100); do [ -n "$(wine_server_pid)" ] && return 0; sleep 0.1; done
  echo "wineserver did not start for $WINEPREFIX" >&2
  return 1
}

# wine_server_restart [SECONDS]: ends the prefix's wineserver and every program it serves (a
# desktop process that started without a display among them), waits for its end, and starts
# one anew as wine_server does.
wine_server_restart() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wine_server "$@"
}

# wine_server_pid: the process of the prefix's wineserver once it takes programs (others may
# run for other prefixes), or nothing. Its working folder is the prefix's server folder, named
# after the prefix's device and inode, where it makes its socket.
wine_server_pid() {
  local dir p
  dir="server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
  for p in $(pgrep -x "wineserver(64)?"); do
    [[ "$(readlink "/proc/$p/cwd" 2>/dev/null)" == */"$dir" ]] && [ -S "/proc/$p/cwd/socket" ] &&
      { echo "$p"; return 0; }
  done
  return 0
}
