#!/usr/bin/env bash
# Makes docs/certificate.png, the commissioning certificate the README shows: the programs of a
# build work a site of simulated sensors in real time (qorvemo-sim with scenarios/demo.json):
# a scan, the settings of three sensors read, two of them changed, one flashed and confirmed;
# then `qorvemo report` writes the PDF and pdftoppm renders its first page.
#   tools/certificate-picture.sh [BUILD_DIR]      (default: build/ beside tools/)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(realpath "${1:-$ROOT/build}")"
OUT="$ROOT/docs/certificate.png"
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$BUILD/src/sim/qorvemo-sim" --scenario "$ROOT/scenarios/demo.json" --link "$work/stick" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/stick" ] && break; sleep 0.1; done
[ -e "$work/stick" ] || { echo "qorvemo-sim made no link" >&2; exit 1; }

qv() {
  HOME="$work" XDG_CONFIG_HOME="$work/config" "$BUILD/src/cli/qorvemo" --port "$work/stick" \
    --ledger "$work/ledger.db" --site "Ringroad North, km 4.2" "$@" >/dev/null
}
qv scan
for sensor in 10203040 10203041 10203043; do qv settings "$sensor" --advanced --no-scan; done
qv settings 10203040 --no-scan --set right_sensitivity=10
qv settings 10203043 --no-scan --set peak_limit=-40 --set speed_level=60
"$BUILD/src/sim/qorvemo-sim" --write-firmware "$work/training.vfw" --firmware-blocks 16 >/dev/null
qv flash "$work/training.vfw" 10203043 --restart-wait 2
qv report --out "$work/certificate.pdf"

pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$work/certificate.pdf" "$work/certificate"
size="$(stat -c %s "$work/certificate.png")"
[ "$size" -lt 300000 ] || { echo "the picture is $size bytes, more than 300 KB" >&2; exit 1; }
cp "$work/certificate.png" "$OUT"
echo "$OUT: $size bytes"
