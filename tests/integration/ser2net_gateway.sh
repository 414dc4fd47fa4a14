#!/usr/bin/env bash
# A gateway on this machine for the network tests: qorvemo-sim on a pty, served by ser2net on
# loopback in RFC 2217 mode and in raw mode, as a technician's roadside gateway serves the stick.
#
#   tests/integration/ser2net_gateway.sh start STATE SIM SCENARIO
#       qorvemo-sim (program SIM, scenario file SCENARIO) on a pty behind STATE/stick, and ser2net
#       with two accepters on free ports of 127.0.0.1: STATE/rfc2217_port (telnet(rfc2217)) and
#       STATE/raw_port (tcp); both reach the same pty at 230400 8N1 with RTS/CTS, one client at
#       a time.
#   tests/integration/ser2net_gateway.sh stop STATE
#
# ser2net runs unprivileged: as root it runs as nobody, on a pty handed to that user. Without
# ser2net the tests that need it skip; with QV_REQUIRE_SER2NET=1 (CI) that is a failure.
set -euo pipefail

action="${1:?start or stop}"
state="${2:?the state folder}"

stop_gateway() {
  local f
  for f in ser2net.pid sim.pid; do
    if [ -f "$state/$f" ]; then
      kill "$(cat "$state/$f")" 2>/dev/null || true
      rm -f "$state/$f"
    fi
  done
  rm -f "$state/rfc2217_port" "$state/raw_port"
}

unavailable() {
  if [ "${QV_REQUIRE_SER2NET:-0}" = 1 ]; then
    echo "ser2net_gateway: $1 (QV_REQUIRE_SER2NET=1: the network tests need it)" >&2
    exit 1
  fi
  echo "ser2net_gateway: $1; the tests through ser2net skip"
  exit 0
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until something accepts on 127.0.0.1:$1 (5 s at most).
wait_listening() {
  python3 - "$1" <<'PY'
import socket, sys, time
end = time.time() + 5
while time.time() < end:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

start_gateway() {
  local sim="${3:?the qorvemo-sim program}" scenario="${4:?the scenario file}"
  mkdir -p "$state"
  stop_gateway  # what an interrupted run left behind
  command -v ser2net >/dev/null || unavailable "no ser2net (apt-get install ser2net)"
  rm -f "$state/stick"
  "$sim" --scenario "$scenario" --link "$state/stick" >"$state/sim.out" 2>&1 &
  echo $! >"$state/sim.pid"
  local i pty=""
  for i in $(seq 100); do
    pty="$(readlink "$state/stick" || true)"
    [ -n "$pty" ] && break
    sleep 0.05
  done
  [ -n "$pty" ] || { cat "$state/sim.out" >&2; stop_gateway; echo "qorvemo-sim made no pty" >&2; exit 1; }

  local runner=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$pty"
    chmod 755 "$state"
    runner=(runuser -u nobody --)
  fi
  # A port another program takes meanwhile: try others. -u: no UUCP lock files (they need
  # /var/lock); the pty is ours alone anyway.
  local try rfc raw
  for try in 1 2 3; do
    rfc="$(free_port)"
    raw="$(free_port)"
    cat >"$state/ser2net.yaml" <<YAML
connection: &stick-rfc2217
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,$rfc
  connector: serialdev,$pty,230400n81,rtscts,local
  options:
    kickolduser: true
    chardelay: false
connection: &stick-raw
  accepter: tcp(nodelay),127.0.0.1,$raw
  connector: serialdev,$pty,230400n81,rtscts,local
  options:
    kickolduser: true
    chardelay: false
YAML
    chmod 644 "$state/ser2net.yaml"
    if [ ${#runner[@]} -gt 0 ] && ! "${runner[@]}" test -r "$state/ser2net.yaml"; then
      stop_gateway
      echo "ser2net_gateway: nobody cannot read $state (a folder on the way is closed)" >&2
      exit 1
    fi
    "${runner[@]}" ser2net -n -u -c "$state/ser2net.yaml" >"$state/ser2net.log" 2>&1 &
    echo $! >"$state/ser2net.pid"
    if wait_listening "$rfc" && wait_listening "$raw"; then
      echo "$rfc" >"$state/rfc2217_port"
      echo "$raw" >"$state/raw_port"
      echo "ser2net_gateway: $(ser2net -v) on 127.0.0.1:$rfc (RFC 2217) and :$raw (raw), $pty"
      return 0
    fi
    kill "$(cat "$state/ser2net.pid")" 2>/dev/null || true
    rm -f "$state/ser2net.pid"
  done
  cat "$state/ser2net.log" >&2 || true
  stop_gateway
  echo "ser2net_gateway: ser2net did not start" >&2
  exit 1
}

case "$action" in
  start) start_gateway "$@" ;;
  stop) stop_gateway ;;
  *) echo "usage: $0 start STATE SIM SCENARIO | stop STATE" >&2; exit 64 ;;
esac
