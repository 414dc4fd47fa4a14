#!/usr/bin/env bash
# The Windows window (qorvemo-configurator.exe) under Wine against qorvemo-sim, measured from
# outside, by hand (not in CI): the figures of bench_window (the Qt window on Linux) for the
# Windows build. Run after `tools/qv.sh windows`:
#
#   bench/bench_window_wine.sh [BUILD_WINDOWS [QORVEMO_SIM]]
#       (defaults build-windows and build/src/sim/qorvemo-sim of this checkout)
#
#   shown_ms        from `wine qorvemo-configurator.exe` to its main window shown (seen by
#                   window_steps.exe, which polls every 20 ms), on a ready stick; beside it the
#                   same for a program that does nothing (Wine's own start), and the difference
#                   (the window's bring-up of the stick and its showing). Goal: shown 0.5 s
#                   after the bring-up.
#   rss_mb          resident memory of the window's Wine process with the four sensors listed
#                   (Linux' VmRSS: it counts Wine's own DLLs too). Goal 30 MB.
#   idle_cpu        CPU share of the window's process while it waits 10 s for input, and of the
#                   prefix's wineserver, which carries its messages and timers. Goal < 0.5 %.
#   logging_cpu     the same while the Logging dialog records a sensor (20 lines a second).
#
# An Xvfb of its own, a Wine virtual desktop and a Wine prefix of its own (BUILD_WINDOWS/
# bench-prefix): nothing else may run in that prefix meanwhile.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tools/wine_server.sh
. "$root/tools/wine_server.sh"
# shellcheck source=tools/window_ids.sh
. "$root/tools/window_ids.sh"
build="$(realpath "${1:-$root/build-windows}")"
sim="$(realpath "${2:-$root/build/src/sim/qorvemo-sim}")"
window="$build/qorvemo-configurator.exe"
steps_exe="$build/tests/win32/window_steps.exe"
com=31
measure_s=10

if [ -z "${QV_BENCH_DISPLAY:-}" ]; then
  export WINEPREFIX="$build/bench-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wine_server_restart  # not one left over from an interrupted run
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wineboot </dev/null >/dev/null 2>&1
  # The desktop process that wineboot started has no display; the window's program starts one
  # on the display, with the virtual desktop.
  wine_server_restart
  # A display of its own (Xvfb on a free number), the virtual desktop in the registry for the
  # run (with_display.sh), and this script once more inside them.
  fd_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" 2>/dev/null &
  xvfb_pid=$!
  trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -f "$fd_file"' EXIT
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$fd_file")"
  status=0
  QV_BENCH_DISPLAY=1 sh "$root/tests/win32/with_display.sh" wine -- "$0" "$build" "$sim" ||
    status=$?
  exit "$status"
fi

work="$(mktemp -d)"
sim_pid="" window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -f "$WINEPREFIX/dosdevices/com$com"
  rm -rf "$work"
}
trap cleanup EXIT

# The scenario of bench_window.cpp: four sensors on a ready stick, the first logs 20 lines a
# second.
cat >"$work/scenario.json" <<'EOF'
{
  "seed": 3,
  "stick": {"fresh": false, "channel": 21},
  "sensors": [
    {"address": "0x10203040", "rssi": 90, "log_lines_per_second": 20},
    {"address": "0x10203041", "rssi": 70},
    {"address": "0x10203042", "rssi": 60},
    {"address": "0x10203043", "rssi": 50}
  ]
}
EOF
link="$WINEPREFIX/dosdevices/com$com"
rm -f "$link"
"$sim" --scenario "$work/scenario.json" --link "$link" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { echo "qorvemo-sim made no link" >&2; exit 1; }

steps() { wine "$steps_exe" "$@"; }
now_ms() { date +%s%3N; }
# utime + stime of a process in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# CPU share (per cent of one core) of each pid over measure_s seconds.
cpu_shares() {
  local pid before=() after=() ticks
  ticks="$(getconf CLK_TCK)"
  for pid in "$@"; do before+=("$(cpu_ticks "$pid")"); done
  sleep "$measure_s"
  for pid in "$@"; do after+=("$(cpu_ticks "$pid")"); done
  local i
  for i in "${!before[@]}"; do
    awk -v d=$((after[i] - before[i])) -v t="$ticks" -v s="$measure_s" \
      'BEGIN { printf "%.2f %% ", 100 * d / t / s }'
  done
  echo
}

# Wine's start of a program that does nothing but look for the window (none yet).
start="$(now_ms)"
steps wait-window 0 >/dev/null 2>&1 || true
wine_start_ms=$(($(now_ms) - start))

start="$(now_ms)"
wine "$window" "-port=COM$com" >"$work/window.log" 2>&1 </dev/null &
window_pid=$!
if ! steps wait-window 30 >"$work/seen"; then
  echo "the window did not show: $(tail -5 "$work/window.log")" >&2
  exit 1
fi
read -r _ seen < <(tr -d '\r' <"$work/seen")
shown_ms=$((seen - start))

# The Wine process of the window: `wine` starts the program's own process (the preloader with
# the program's path on its command line).
pid=""
for _ in $(seq 50); do
  pid="$(pgrep -n -f "qorvemo-configurator.exe -port=COM$com" || true)"
  [ -n "$pid" ] && break
  sleep 0.1
done
[ -n "$pid" ] || { echo "no process of the window" >&2; exit 1; }
server="$(wine_server_pid)"
[ -n "$server" ] || { echo "no wineserver for $WINEPREFIX" >&2; exit 1; }

lines="$(steps scan | wc -l)"
sleep 1
rss_kb="$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")"
idle="$(cpu_shares "$pid" "$server")"

steps select 0
steps command "${WINDOW_ID[kStartLogging]}"
steps wait-dialog Logging 20
logging="$(cpu_shares "$pid" "$server")"
steps press Logging "${WINDOW_ID[kEndLoggingId]}"
steps wait-dialog Info 20  # the box that ends the run
steps press Info "${WINDOW_ID[IDOK]}"
steps command "${WINDOW_ID[kExit]}"
status=0
timeout 30 tail --pid="$window_pid" -f /dev/null || status=124
[ "$status" = 124 ] || wait "$window_pid" || status=$?
window_pid=""

rss_mb="$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
bring_up_ms=$((shown_ms - wine_start_ms))
load="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "bench_window under Wine ($(basename "$build"), $(nproc) cores, load $load)"
echo "  sensors listed       $lines"
echo "  shown_ms             $shown_ms ms from wine start to the window shown"
echo "  wine_start_ms        $wine_start_ms ms for a program that does nothing"
echo "  bring-up and show    $bring_up_ms ms (the difference; goal 500 ms)"
echo "  rss_mb               $rss_mb MB (goal 30 MB)"
echo "  idle_cpu             window, wineserver: $idle (goal < 0.5 %)"
echo "  logging_cpu          window, wineserver: $logging"
echo "  Exit                 status $status"
[ "$status" = 0 ]
