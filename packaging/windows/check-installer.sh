#!/usr/bin/env bash
# Installs the Windows installer silently under Wine, runs the installed programs, uninstalls
# it and checks that nothing is left. Fails on the first problem.
#   packaging/windows/check-installer.sh SETUP.exe VERSION PROGRAMS.txt [QORVEMO_SIM [DRIVER]]
# PROGRAMS.txt lists the programs the installer holds, a path a line (build-windows/packaging/
# windows/programs.txt, written by CMake). QORVEMO_SIM is the Linux build's simulator; without
# it the runs against the stick are skipped, with a note. DRIVER is the build's drive_window.exe
# (tests/win32), which drives the installed window from another process. WINEPREFIX names the
# Wine prefix to use (a private one: the check installs into it and removes what it installed).
set -euo pipefail

setup="$(realpath "$1")"
version="$2"
mapfile -t programs < <(sed -e '/^$/d' -e 's|.*/||' "$3")
sim="${4:-}"
driver="${5:-}"
[ -z "$driver" ] || driver="$(realpath "$driver")"
here="$(cd "$(dirname "$0")" && pwd)"
: "${WINEPREFIX:?set WINEPREFIX to the private Wine prefix}"

UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\qorvemo'
START_MENU_ENTRY='Microsoft\Windows\Start Menu\Programs\qor.vemo Configurator.lnk'
WINDOW=qorvemo-configurator.exe
COM=29  # the Wine tests use 27 and 28
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/com$COM"
  rm -rf "$work"
}
trap cleanup EXIT

# One wineserver for the whole check (tools/qv.sh windows runs one already, which then stays
# as it is): a wineserver that ends between two programs may still be saving the registry that
# the next one, with a new wineserver, reads. Started here, it ends 30 s after the last program.
# shellcheck source=tools/wine_server.sh
. "$(dirname "$0")/../../tools/wine_server.sh"
wine_server 30

fail() { echo "installer check FAILED: $*" >&2; exit 1; }
step() { echo "== installer check: $*"; }
now() { date +%s.%N; }
since() { LC_ALL=C awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
has() { local x; for x in "${programs[@]}"; do [ "$x" = "$1" ] && return 0; done; return 1; }

# wine_run OUT PROGRAM [ARG...]: runs a Windows program (for at most two minutes), its stdout
# and stderr into OUT, and returns its exit status. Under load Wine now and then fails to start
# a program: it ends at once, unsuccessful and silent. Such a start is tried once more; a
# second one is a failure, and so is any run that printed something, succeeded or timed out.
wine_run() {
  local out="$1"; shift
  local status
  for attempt in 1 2; do
    status=0
    timeout 120 wine "$@" >"$out" 2>&1 </dev/null || status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 124 ] && [ ! -s "$out" ] && [ "$attempt" = 1 ]; then
      echo "   (Wine ended $(basename "$1") at once without a word, exit $status: once more)"
      continue
    fi
    return "$status"
  done
}

# A value of the uninstall key as `reg query` shows it (REG_DWORD as 0x...), or nothing.
reg_value() {
  wine_run "$work/reg" reg query "$UNINSTALL_KEY" /v "$1" || true
  tr -d '\r' <"$work/reg" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
key_exists() { wine_run "$work/reg" reg query "$UNINSTALL_KEY"; }
# A Windows environment folder (LOCALAPPDATA, APPDATA) as a path of this machine.
win_folder() {
  wine_run "$work/echo" cmd /c "echo %$1%" || fail "cmd /c echo %$1%"
  wine_run "$work/path" winepath -u "$(tr -d '\r\n' <"$work/echo")" || fail "winepath"
  tr -d '\r\n' <"$work/path"
}

local_appdata="$(win_folder LOCALAPPDATA)"
appdata="$(win_folder APPDATA)"
start_menu_entry="$appdata/${START_MENU_ENTRY//\\//}"
default_dir="$local_appdata/Programs/qorvemo"
# What an interrupted earlier run may have left.
if key_exists; then
  echo "   (an earlier installation is there: removing it)"
  wine_run "$work/out" reg delete "$UNINSTALL_KEY" /f || true
fi
rm -rf "$default_dir" "$start_menu_entry"

install() {
  local start
  start="$(now)"
  wine_run "$work/out" "$setup" /S || fail "the silent installation exited $? ($(cat "$work/out"))"
  echo "   installed in $(since "$start") s"
}

step "silent installation ($(du -k "$setup" | cut -f1) KiB installer)"
install
key_exists || fail "no uninstall key $UNINSTALL_KEY"
location="$(reg_value InstallLocation)"
wine_run "$work/path" winepath -u "$location" || fail "winepath $location"
dir="$(tr -d '\r\n' <"$work/path")"
dir="${dir%/}"
[ "$dir" = "$default_dir" ] || fail "installed in $dir, not in %LOCALAPPDATA%\\Programs\\qorvemo"

step "files"
for p in "${programs[@]}" uninstall.exe; do
  [ -f "$dir/$p" ] || fail "missing $p"
  echo "   $p: $(du -k "$dir/$p" | cut -f1) KiB"
done
diff -r "$(dirname "$0")/../../scenarios" "$dir/scenarios" >/dev/null || fail "the scenarios differ"
if has "$WINDOW"; then
  [ -f "$start_menu_entry" ] || fail "no Start menu entry for the window"
else
  [ ! -e "$start_menu_entry" ] || fail "a Start menu entry without a window"
fi

step "Add/Remove Programs entry"
expect() {  # expect NAME VALUE
  local got
  got="$(reg_value "$1")"
  [ "$got" = "$2" ] || fail "$1 is '$got', not '$2'"
}
win_dir="$location"
expect DisplayName "qor.vemo Configurator"
expect DisplayVersion "$version"
expect Publisher "Kervan"
expect UninstallString "\"$win_dir\\uninstall.exe\""
expect QuietUninstallString "\"$win_dir\\uninstall.exe\" /S"
expect NoModify 0x1
expect NoRepair 0x1
size_kib=$(($(reg_value EstimatedSize)))
# The files' bytes, without the folders' own entries; NSIS counts whole KiB per file, so the two
# may differ by up to a KiB a file.
read -r actual_kib files < <(find "$dir" -type f -printf '%s\n' |
  awk '{ bytes += $1; n++ } END { printf "%d %d\n", bytes / 1024, n }')
[ $((size_kib - actual_kib)) -le "$files" ] && [ $((actual_kib - size_kib)) -le "$files" ] ||
  fail "EstimatedSize is $size_kib KiB, the folder's $files files hold $actual_kib KiB"
echo "   EstimatedSize $size_kib KiB"

step "the installed qorvemo.exe"
wine_run "$work/out" "$dir/qorvemo.exe" --version || fail "qorvemo.exe --version exited $?"
# The first line names the version; the lines after it tell what is built in.
out="$(tr -d '\r' <"$work/out" | head -n 1)"
[[ $out =~ ^qorvemo\ $version\ \(git\ ([0-9a-f]+(-dirty)?|unknown)\)$ ]] ||
  fail "qorvemo.exe --version printed: $out"
echo "   $out"
# The ledger is built in, with the SQLite the build compiled.
out="$(tr -d '\r' <"$work/out" | sed -n 2p)"
[[ $out =~ ^ledger:\ SQLite\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "qorvemo.exe --version printed: $out"
echo "   $out"

# The installed scenarios drive the simulator: what a trainer does with them.
start_sim() {
  local link="$WINEPREFIX/dosdevices/com$COM"
  rm -f "$link"
  "$sim" --scenario "$dir/scenarios/demo.json" --link "$link" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$link" ] && return 0; sleep 0.1; done
  fail "qorvemo-sim made no link"
}

if [ -n "$sim" ]; then
  start_sim
  wine_run "$work/out" "$dir/qorvemo.exe" --port "COM$COM" info ||
    fail "qorvemo.exe info against qorvemo-sim exited $?: $(cat "$work/out")"
  out="$(tr -d '\r' <"$work/out")"
  [[ $out == "kervan USB-Stick ["* ]] || fail "qorvemo.exe info printed: $out"
  echo "   qorvemo.exe --port COM$COM info: $out"
else
  echo "   NOT CHECKED: qorvemo.exe against the simulator (no Linux qorvemo-sim given)"
fi

if [ -n "$sim_pid" ]; then
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
fi

# The window's start-up against the simulator, from the installed folder: the test of the window
# across processes (tests/win32/window_over_pty.py) on the installed program. Under a display of
# its own with a Wine virtual desktop (with_display.sh), the window starts with -port=COM$COM
# on qorvemo-sim's stick and shows; DRIVER (drive_window.exe) finds it, presses Scan and reads
# the simulator's sensors from its list, and chooses Exit; the program ends with 0. A start
# that Wine ends at once without a word is tried once more (window_over_pty.py).
window_startup_against_sim() {
  if [ -z "$sim" ] || [ -z "$driver" ]; then
    echo "   NOT CHECKED: $WINDOW against the simulator (no Linux qorvemo-sim or no driver given)"
    return 0
  fi
  local tests="$here/../../tests/win32" status=0
  sh "$tests/with_display.sh" wine -- python3 "$tests/window_over_pty.py" --sim "$sim" \
    --window "$dir/$WINDOW" --driver "$driver" --com "$COM" --wine wine >"$work/out" 2>&1 ||
    status=$?
  sed 's/^/   /' "$work/out"
  [ "$status" = 0 ] || fail "$WINDOW against the simulator (window_over_pty.py exited $status)"
}

if has "$WINDOW"; then
  step "the installed $WINDOW"
  window_startup_against_sim
fi

nothing_left() {  # nothing_left: the folder, the Start menu entry and the key are gone
  [ ! -e "$dir" ] || fail "left behind: $(find "$dir" | head -5)"
  [ ! -e "$start_menu_entry" ] || fail "the Start menu entry is left"
  ! key_exists || fail "the uninstall key is left"
}

step "silent uninstallation"
# _?= runs the uninstaller in place and waits for it; without it the uninstaller copies itself
# away and returns at once. In place it cannot delete itself: that file and the then empty
# folder are removed afterwards, as Windows' own "run in place" callers do.
start="$(now)"
wine_run "$work/out" "$dir/uninstall.exe" /S "_?=$win_dir" || fail "the uninstaller exited $?"
echo "   uninstalled in $(since "$start") s"
left="$(cd "$dir" && find . -mindepth 1 | sort | tr '\n' ' ')"
[ "$left" = "./uninstall.exe " ] || fail "the uninstaller left: $left"
rm "$dir/uninstall.exe"
rmdir "$dir"
nothing_left

step "installation again, uninstallation as Add/Remove Programs does it"
install
# QuietUninstallString, as Windows runs it: the uninstaller copies itself to the temporary
# folder, starts that copy and returns; the copy removes the folder with the uninstaller in it.
quiet="$(reg_value QuietUninstallString)"
[[ $quiet =~ ^\"(.*)\"\ /S$ ]] || fail "QuietUninstallString: $quiet"
start="$(now)"
wine_run "$work/out" "${BASH_REMATCH[1]}" /S || fail "QuietUninstallString exited $?"
for _ in $(seq 300); do
  { [ -e "$dir" ] || key_exists; } || break
  sleep 0.2
done
echo "   uninstalled in $(since "$start") s"
nothing_left
echo "== installer check: all passed"
