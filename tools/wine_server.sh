# Sourced by the scripts that run Windows programs under Wine (tools/qv.sh,
# packaging/windows/check-installer.sh, bench/bench_window_wine.sh).
#
# wine_server [SECONDS]: one wineserver for $WINEPREFIX, persistent (or ending SECONDS after its
# last program), unless one runs for it already. It runs as a background job of the caller, not
# as the daemon Wine would start: a daemon leads a session of its own, so the first tty it
# opens for a program becomes its controlling terminal -- the pty the tests map to a COM port
# -- and when the simulator closes that pty the hangup makes wineserver print its whole object
# table (a hundred thousand lines) into the run's output. A background job never gets a
# controlling terminal that way. Its output is Wine's debugging, which nobody reads here.
wine_server_socket() {
  local uid dev ino
  uid="$(id -u)"
  dev="$(stat -c %D "$WINEPREFIX")"
  ino="$(printf %x "$(stat -c %i "$WINEPREFIX")")"
  echo "/tmp/.wine-$uid/server-$dev-$ino/socket"
}

wine_server() {
  mkdir -p "$WINEPREFIX"
  local socket
  socket="$(wine_server_socket)"
  [ -S "$socket" ] && return 0
  wineserver -f -p"${1:-}" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 100); do [ -S "$socket" ] && return 0; sleep 0.1; done
  echo "wineserver did not start for $WINEPREFIX" >&2
  return 1
}
