#!/usr/bin/env bash
# The private PostgreSQL server of the team ledger's tests.
#
#   tests/ledger/pg_cluster.sh start STATE   a fresh cluster in a temporary folder, listening on
#                                            127.0.0.1 only on a free port; its URL (a superuser
#                                            "qv" with a random password) into STATE/url
#   tests/ledger/pg_cluster.sh stop STATE    stops it and removes its folder
#
# initdb refuses root: run as root, the cluster runs as the postgres system user (Debian's
# postgresql package makes it), in a folder owned by that user. Without the server programs
# the tests that need a server skip; with QV_REQUIRE_PG=1 (CI) that is a failure instead.
# QV_PG_BIN names the programs' folder (default: the newest /usr/lib/postgresql/*/bin).
set -euo pipefail

action="${1:?start or stop}"
state="${2:?the state folder}"
bin="${QV_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}"

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_cluster() {
  [ -f "$state/cluster" ] || return 0
  local dir
  dir="$(cat "$state/cluster")"
  if [ -d "$dir/data" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  rm -f "$state/cluster" "$state/url"
}

unavailable() {
  if [ "${QV_REQUIRE_PG:-0}" = 1 ]; then
    echo "pg_cluster: $1 (QV_REQUIRE_PG=1: the team ledger's tests need the server)" >&2
    exit 1
  fi
  echo "pg_cluster: $1; the tests that need a PostgreSQL server skip"
  exit 0
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_cluster() {
  mkdir -p "$state"
  stop_cluster  # one an interrupted run left behind
  [ -x "$bin/initdb" ] && [ -x "$bin/pg_ctl" ] || unavailable "no initdb/pg_ctl (install postgresql)"
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    unavailable "no postgres system user to run the cluster as"
  fi
  local dir password port
  dir="$(mktemp -d /tmp/qv-pg-XXXXXX)"
  echo "$dir" >"$state/cluster"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  chmod 700 "$dir"
  password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  (umask 077 && echo "$password" >"$dir/password")
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/password"
  # Password logins over TCP (scram-sha-256), trust only on the folder's own socket.
  if ! as_owner "$bin/initdb" -D "$dir/data" -U qv --pwfile="$dir/password" -E UTF8 \
      --locale=C.UTF-8 --auth-host=scram-sha-256 --auth-local=trust >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    stop_cluster
    unavailable "initdb failed"
  fi
  rm -f "$dir/password"
  # A throw-away cluster: no fsync. A port another program takes meanwhile: try another.
  local try
  for try in 1 2 3; do
    port="$(free_port)"
    if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o \
        "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        start >/dev/null; then
      (umask 077 && echo "postgresql://qv:$password@127.0.0.1:$port/postgres" >"$state/url")
      echo "pg_cluster: PostgreSQL $("$bin/pg_ctl" --version | awk '{print $3}') on 127.0.0.1:$port ($dir)"
      return 0
    fi
  done
  cat "$dir/server.log" >&2 || true
  stop_cluster
  unavailable "the server did not start"
}

case "$action" in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) echo "usage: $0 start|stop STATE" >&2; exit 64 ;;
esac
