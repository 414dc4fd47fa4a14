#!/usr/bin/env bash
# Set-up, build, demo and test entry point for a fresh Debian 12 machine.
#
#   tools/qv.sh demo   install, build, start qorvemo-sim and the configurator on it
#   tools/qv.sh test   install, build and run every test
#   tools/qv.sh ci     what CI runs: test, then a sanitizer build and bounded fuzz runs
#   tools/qv.sh fuzz [SCALE]  the same fuzz runs with fresh seeds, SCALE (10) times as long
#   tools/qv.sh shots  install, build, and save pictures of the window in each state into
#                      build/shots (qorvemo-sim and the window under Xvfb)
#   tools/qv.sh package  install, build, make the Debian package build/package/qorvemo_*.deb
#                      and check it (lintian, desktop entry, metainfo, manual pages, and the
#                      programs run from the unpacked package against qorvemo-sim)
#   tools/qv.sh windows  install mingw-w64, Wine and NSIS, make SQLite for the ledger from
#                      Debian's source package once (build-windows/sqlite), cross-build the
#                      programs and the unit tests for Windows into build-windows, run the
#                      tests under Wine, make the installer
#                      build-windows/qorvemo-setup-<version>.exe, install it silently under
#                      Wine, run what it installed, uninstall it; then the pictures of
#                      windows-shots
#   tools/qv.sh windows-shots  the Windows build's pictures: Wine on a virtual desktop under
#                      Xvfb, qorvemo-sim behind a COM port, PNGs into build-windows/shots
#
# Set QV_SKIP_INSTALL=1 to skip apt-get on a machine that has the packages already.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/wine_server.sh
. "$ROOT/tools/wine_server.sh"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"
LINK="${QV_SIM_LINK:-/tmp/qorvemo-stick}"

PACKAGES=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-svg-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libsqlite3-dev libpq-dev postgresql
  libcairo2-dev fonts-dejavu-core poppler-utils
  xvfb xauth clang-14 libclang-rt-14-dev python3 ser2net
)

# What making and checking the Debian package needs besides.
PACKAGING_PACKAGES=(dpkg-dev lintian desktop-file-utils appstream man-db gzip)
# The Windows cross build: the compilers, Wine to run the tests, the sources of googletest
# and the header-only libraries the build takes from the build machine, librsvg2-bin and
# icoutils for the programs' icon (and wrestool to read resources back), NSIS for the installer,
# and Wine's own fonts (Tahoma for dialogs, Marlett for the caption buttons), which Wine only
# recommends: without them a dialog measures and looks otherwise than on Windows. SQLite for
# the ledger comes from Debian's source package (windows_sqlite): apt-get source checks it
# against the archive's keys and unpacks it with dpkg-source; the build machine's gcc and tclsh
# make its amalgamation. ser2net: the native window through a gateway on loopback
# (tests/win32/window_over_pty.py).
WINDOWS_PACKAGES=(
  cmake make python3
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 fonts-wine googletest nlohmann-json3-dev libcli11-dev
  librsvg2-bin icoutils nsis
  dpkg-dev debian-archive-keyring gcc tcl ser2net
)
# The Windows pictures besides: an X server for Wine and ImageMagick's import to take them.
WINDOWS_SHOTS_PACKAGES=(xvfb xauth imagemagick)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_deps() {  # install_deps [package...]: the given packages, by default PACKAGES
  [ "${QV_SKIP_INSTALL:-0}" = 1 ] && return 0
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build() {  # build DIR [cmake options...]
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "$@"
  cmake --build "$dir" -j"$JOBS"
}

# The team ledger's tests start a private PostgreSQL server (tests/ledger/pg_cluster.sh: on a
# free port of 127.0.0.1, as the postgres user when run as root) through CTest's fixture, which
# stops and removes it after them; the trap does so too should ctest itself be interrupted.
# QV_REQUIRE_PG=1 (CI) makes a server that does not start a failure, not a skip.
# The network tests' gateway (tests/integration/ser2net_gateway.sh: qorvemo-sim on a pty served
# by ser2net on loopback, unprivileged) is a CTest fixture too, stopped the same way; with
# QV_REQUIRE_SER2NET=1 (CI) a missing ser2net is a failure, not a skip.
run_tests() {  # run_tests DIR
  local pg_state="$1/tests/ledger/pg" gw_state="$1/tests/integration/ser2net"
  trap "'$ROOT/tests/ledger/pg_cluster.sh' stop '$pg_state' >/dev/null 2>&1 || true; '$ROOT/tests/integration/ser2net_gateway.sh' stop '$gw_state' >/dev/null 2>&1 || true" EXIT
  (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 300)
  "$ROOT/tests/ledger/pg_cluster.sh" stop "$pg_state"
  "$ROOT/tests/integration/ser2net_gateway.sh" stop "$gw_state"
  trap - EXIT
}

cmd_test() {
  install_deps
  build "$BUILD"
  run_tests "$BUILD"
}

cmd_package() {
  install_deps "${PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
  build "$BUILD"
  (cd "$BUILD" && cpack -G DEB)
  local version
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
  "$ROOT/packaging/check-package.sh" "$BUILD/package/qorvemo_${version}_$(dpkg --print-architecture).deb" \
    "$version"
}

# stage NAME COMMAND...: one stage of CI and the time it took. The command runs as it is, not
# under `||` or `if`, where bash would ignore set -e inside it and carry on past a failure: a
# stage that fails ends CI at once, its heading the last one printed.
stage() {
  local name="$1" start=$SECONDS
  shift
  echo "== stage: $name"
  "$@"
  echo "== stage: $name: $((SECONDS - start)) s"
}

asan_tests() {
  build "$ROOT/build-asan" -DQV_SANITIZE=ON -DQV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$ROOT/build-asan"
}

cmd_ci() {
  export QV_REQUIRE_PG=1 QV_REQUIRE_SER2NET=1
  local start=$SECONDS
  stage "install, build and test" cmd_test
  stage "the Debian package" cmd_package
  stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan_tests
  stage "fuzzing" fuzz_runs 1 1
  stage "Windows: the programs and the unit tests, cross-built, under Wine; the installer; the window's pictures" \
    cmd_windows_all
  echo "== CI: $((SECONDS - start)) s on $JOBS cores"
}

# The bounded fuzz runs: the receive parser (60 s), the operations behind it (90 s), the
# firmware file checks (30 s), the network decoder (30 s), each time multiplied by SCALE. SEED 1
# is CI's: CI walks the same inputs as a local run with that seed (a slower machine walks fewer
# of them), so what CI finds can be found again here. SEED 0 lets libFuzzer pick fresh ones, to
# explore.
fuzz_runs() {
  local seed="$1" scale="$2"
  echo "== fuzzing (seed $seed): the receive parser ($((60 * scale)) s), the operations behind it"
  echo "   ($((90 * scale)) s), the firmware file checks ($((30 * scale)) s), the network decoder"
  echo "   ($((30 * scale)) s)"
  local fuzz="$ROOT/build-fuzz"
  CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$fuzz" -DQV_FUZZ=ON -DQV_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$fuzz" -j"$JOBS" --target fuzz_parser fuzz_operations fuzz_operations_seeds \
    fuzz_firmware_load fuzz_network_decoder
  mkdir -p "$fuzz/corpus" "$fuzz/corpus-operations" "$fuzz/corpus-firmware" "$fuzz/corpus-network"
  # The seed conversations start the operations corpus; saved findings must stay fixed.
  "$fuzz/tests/fuzz/fuzz_operations_seeds" --write "$fuzz/corpus-operations" \
    "$ROOT/tests/fuzz/reproducers"
  # -timeout: an input that takes seconds of wall time means a wait that does not run on the
  # virtual clock, or a loop that spins. A finding is saved in build-fuzz/ (crash-*): fix it,
  # then keep it in tests/fuzz/reproducers.
  "$fuzz/tests/fuzz/fuzz_parser" -seed="$seed" -max_total_time=$((60 * scale)) -max_len=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$fuzz/" "$fuzz/corpus"
  "$fuzz/tests/fuzz/fuzz_operations" -seed="$seed" -max_total_time=$((90 * scale)) \
    -max_len=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$fuzz/" \
    "$fuzz/corpus-operations"
  # Inputs up to a little over eight blocks: the header, the size and CRC checks and the padding
  # of a last block are all reached; the longest images are covered by the unit tests.
  "$fuzz/tests/fuzz/fuzz_firmware_load" -seed="$seed" -max_total_time=$((30 * scale)) \
    -max_len=1100 -timeout=10 -print_final_stats=1 -artifact_prefix="$fuzz/" \
    "$fuzz/corpus-firmware"
  # Inputs of a few subnegotiation bounds: room for one that runs past the bound and the
  # commands after it. What the decoder holds is checked against its bounds after every read.
  "$fuzz/tests/fuzz/fuzz_network_decoder" -seed="$seed" -max_total_time=$((30 * scale)) \
    -max_len=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$fuzz/" \
    "$fuzz/corpus-network"
}

# tools/qv.sh fuzz [SCALE]: fuzz with fresh seeds, SCALE (default 10) times CI's time.
cmd_fuzz() {
  install_deps
  fuzz_runs 0 "${1:-10}"
}

# tools/qv.sh windows: the build and its tests, the installer's check, then the window's
# pictures. The tests' wineserver ends first: the pictures have a prefix (and server) of their
# own, and a server left running would outlive the script.
cmd_windows_all() {
  cmd_windows
  windows_installer_check
  wineserver -k 2>/dev/null || true
  cmd_windows_shots
}

# windows_sqlite DIR: SQLite's amalgamation (sqlite3.c, sqlite3.h) in DIR/sqlite for the
# Windows build's ledger (cmake/sqlite-mingw.cmake), made once from Debian's sqlite3 source
# package: the one of the Linux build's libsqlite3, with Debian's patches. apt-get runs on a
# source list and lists of its own in DIR/apt, so the machine's apt sources stay as they are;
# it checks the source against the archive's signed index (debian-archive-keyring) as always.
windows_sqlite() {
  local dir="$1"
  local out="$dir/sqlite"
  [ -f "$out/sqlite3.c" ] && [ -f "$out/sqlite3.h" ] && return 0
  local start=$SECONDS apt="$dir/apt"
  rm -rf "$apt/source" "$apt/amalgamation" "$out" "$out.new"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/source" "$apt/amalgamation"
  local suite keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  : >"$apt/sources.list"
  for suite in "debian bookworm" "debian bookworm-updates" "debian-security bookworm-security"; do
    set -- $suite
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/$1 $2 main" >>"$apt/sources.list"
  done
  local opts=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  # apt's download user must be able to write where the files go.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown -R _apt "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/source"
  fi
  echo "== Windows: SQLite from Debian's sqlite3 source package"
  apt-get "${opts[@]}" update
  (cd "$apt/source" && apt-get "${opts[@]}" source sqlite3)
  local tree
  tree="$(find "$apt/source" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)"
  [ -n "$tree" ] || { echo "apt-get source sqlite3 unpacked nothing" >&2; return 1; }
  # The amalgamation as SQLite's own generic makefile makes it: lemon and the generators built
  # with the build machine's gcc, the pieces joined by its tclsh scripts.
  make -s -C "$apt/amalgamation" -f "$tree/main.mk" TOP="$tree" BCC="gcc -O1" TCC=gcc \
    NAWK=awk TCLSH_CMD=tclsh sqlite3.c >"$apt/amalgamation/make.log" 2>&1 ||
    { tail -20 "$apt/amalgamation/make.log" >&2; return 1; }
  mkdir -p "$out.new"
  cp "$apt/amalgamation/sqlite3.c" "$apt/amalgamation/sqlite3.h" "$out.new/"
  mv "$out.new" "$out"
  rm -rf "$apt/source" "$apt/amalgamation"
  echo "== Windows: SQLite $(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$out/sqlite3.h")" \
    "fetched and made in $((SECONDS - start)) s"
}

cmd_windows() {
  install_deps "${WINDOWS_PACKAGES[@]}"
  local dir="$ROOT/build-windows"
  windows_sqlite "$dir"
  # A private Wine prefix, and one wineserver kept running for the whole build and test run:
  # without it every test program pays Wine's start-up again.
  export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wine_server_restart  # not one left over from an interrupted run
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Creates the prefix on the first run. Wine's services start with the first program and
  # outlive it; started here, they hold no test's output open (ctest would wait for its end).
  wineboot </dev/null >/dev/null 2>&1
  local start=$SECONDS
  # The CLI's run against the simulator needs the Linux build's qorvemo-sim.
  local sim="$BUILD/src/sim/qorvemo-sim"
  [ -x "$sim" ] || sim=""
  # Release without debug information (small programs, quick links) at -O2: GCC 12's -O3 finds
  # out-of-bounds reads in the standard library that cannot happen.
  cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQV_WERROR=ON -DQV_BENCH=OFF -DQV_LEDGER=ON \
    -DQV_SQLITE_AMALGAMATION="$dir/sqlite" -DQV_LINUX_SIM_EXE="$sim"
  cmake --build "$dir" -j"$JOBS"
  local built=$SECONDS
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 300)
  echo "== Windows: cross build $((built - start)) s, tests under Wine $((SECONDS - built)) s"
  # Self-contained programs: nothing but Windows' own DLLs. The window needs the common
  # controls and dialogs and GDI beside the DLLs of the command line.
  local exe dlls
  for exe in "$dir/qorvemo.exe" "$dir/qorvemo-configurator.exe"; do
    dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')"
    echo "$exe needs: $(echo $dlls)"
    if echo "$dlls" | grep -viqE '^(kernel32|advapi32|msvcrt|user32|gdi32|comctl32|comdlg32|shell32|ole32|setupapi|ws2_32|ucrtbase|api-ms-win-.*)\.dll$'; then
      echo "$(basename "$exe") needs a DLL that Windows does not have" >&2
      return 1
    fi
  done
}

# After cmd_windows (its Wine prefix and wineserver): the installer made by the build,
# installed silently under Wine into that prefix, the installed programs run (qorvemo.exe
# against the Linux build's qorvemo-sim when there is one), uninstalled, nothing left.
windows_installer_check() {
  local dir="$ROOT/build-windows"
  local version sim="$BUILD/src/sim/qorvemo-sim"
  [ -x "$sim" ] || sim=""
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")"
  local setup="$dir/qorvemo-setup-$version.exe"
  [ -f "$setup" ] || { echo "the build made no $setup" >&2; return 1; }
  local start=$SECONDS
  "$ROOT/packaging/windows/check-installer.sh" "$setup" "$version" \
    "$dir/packaging/windows/programs.txt" "$sim" "$dir/tests/win32/drive_window.exe"
  echo "== Windows: installer check $((SECONDS - start)) s"
}

# ---- tools/qv.sh windows-shots: pictures of the Windows programs --------------------------
# Wine draws on an Xvfb screen, in a Wine virtual desktop of the same size (title bars and
# frames drawn by Wine, as on Windows, and exit codes kept: `explorer /desktop=` would swallow
# them), in a prefix of its own (build-windows/shots-prefix: the tests' prefix keeps no
# desktop). qorvemo-sim serves the stick behind COM$SHOTS_COM. Pictures go to
# build-windows/shots/NAME.png.
SHOTS_SIZE=1024x768
SHOTS_COM=30

shots_xvfb() {  # starts Xvfb on a free display, exports DISPLAY; SHOTS_XVFB_PID
  local fd_file="$SHOTS_TMP/display"
  Xvfb -displayfd 3 -screen 0 "${SHOTS_SIZE}x24" -nolisten tcp 3>"$fd_file" 2>/dev/null &
  SHOTS_XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || { echo "Xvfb did not start" >&2; return 1; }
  DISPLAY=":$(tr -d '\n' <"$fd_file")"
  export DISPLAY
}

shots_wine_desktop() {  # the prefix, its wineserver, and the virtual desktop in its registry
  export WINEPREFIX="$ROOT/build-windows/shots-prefix" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wine_server_restart
  wineboot </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$SHOTS_SIZE" /f >/dev/null
  # A caret that does not blink: a settled screen stays alike, and pictures repeat.
  wine reg add 'HKCU\Control Panel\Desktop' /v CursorBlinkRate /d -1 /f >/dev/null
  # Wine's own fonts (fonts-wine) where Windows keeps its fonts: this Wine finds them there
  # only, and without Marlett the caption buttons show letters, without Tahoma the dialogs are
  # set in another font than Windows uses.
  local font
  for font in marlett tahoma tahomabd; do
    [ -f "/usr/share/wine/fonts/$font.ttf" ] &&
      cp "/usr/share/wine/fonts/$font.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
  # The desktop process that wineboot started has no virtual desktop; the next one reads it.
  wine_server_restart
}

shots_sim_on_com() {  # shots_sim_on_com SCENARIO: qorvemo-sim behind COM$SHOTS_COM
  local link="$WINEPREFIX/dosdevices/com$SHOTS_COM"
  if [ ! -x "$BUILD/src/sim/qorvemo-sim" ]; then
    echo "no $BUILD/src/sim/qorvemo-sim: build the Linux programs first (tools/qv.sh test)" >&2
    return 1
  fi
  rm -f "$link"
  "$BUILD/src/sim/qorvemo-sim" --scenario "$1" --link "$link" >"$SHOTS_TMP/sim.log" 2>&1 &
  SHOTS_SIM_PID=$!
  for _ in $(seq 50); do [ -e "$link" ] && return 0; sleep 0.1; done
  echo "qorvemo-sim made no link $link" >&2
  return 1
}

shots_screen_hash() { import -display "$DISPLAY" -window root -depth 8 rgb:- | md5sum; }

# shot NAME: the screen as it is now, into build-windows/shots/NAME.png.
shot() {
  import -display "$DISPLAY" -window root "$SHOTS_DIR/$1.png"
  SHOTS_LAST="$(shots_screen_hash)"
  echo "   $SHOTS_DIR/$1.png"
}

# More than one colour on the screen: something stands on the desktop (which Wine shows only
# with the first window, as one plain colour).
shots_screen_shows_something() {
  [ "$(import -display "$DISPLAY" -window root -format %k info:)" -gt 1 ]
}

# shot_when_settled NAME [SECONDS]: waits until the screen shows something, differs from the
# last picture and has stopped changing (alike for a second: a dialog that fills its page
# after showing it pauses between the two), then takes NAME. Fails when that does not happen
# within SECONDS (default 20): the state never appeared.
shot_when_settled() {
  local name="$1" end=$((SECONDS + ${2:-20})) previous="" now alike=0
  while [ $SECONDS -lt $end ]; do
    now="$(shots_screen_hash)"
    if [ "$now" = "$previous" ]; then alike=$((alike + 1)); else alike=0; fi
    if [ "$now" != "$SHOTS_LAST" ] && [ $alike -ge 4 ] && shots_screen_shows_something; then
      shot "$name"
      return 0
    fi
    previous="$now"
    sleep 0.25
  done
  echo "shot $name: the screen did not change within ${2:-20} s" >&2
  return 1
}

# What can be shown without the window: the installer's first page on the Wine desktop, and
# that a program's exit code comes through the virtual desktop.
shots_desktop_check() {
  local version setup
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$ROOT/build-windows/CMakeCache.txt")"
  setup="$ROOT/build-windows/qorvemo-setup-$version.exe"
  local status=0
  wine cmd /c exit 3 || status=$?
  [ "$status" = 3 ] || { echo "the virtual desktop lost an exit code: $status, not 3" >&2; return 1; }
  wine "$setup" </dev/null >/dev/null 2>&1 &
  local pid=$!
  shot_when_settled installer || { kill "$pid" 2>/dev/null; return 1; }
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# ---- the window's states --------------------------------------------------------------------
# qorvemo-configurator.exe in expert mode (the Advanced menu open from the start) on the
# simulated stick, driven from another process by window_steps.exe (tests/win32): a command
# sent by its ID, rows of the list selected, a dialog found by its caption and closed with one
# of its buttons. Each dialog is closed after its picture; Exit ends the program, with 0.

# steps ARG...: one step of window_steps.exe. Under load Wine now and then fails to start a
# program at all (it ends at once, silent): such a start is tried once more.
steps() {
  local status=0
  wine "$SHOTS_STEPS" "$@" 2>"$SHOTS_TMP/steps.err" || status=$?
  if [ "$status" -ne 0 ] && [ ! -s "$SHOTS_TMP/steps.err" ]; then
    sleep 1
    status=0
    wine "$SHOTS_STEPS" "$@" 2>"$SHOTS_TMP/steps.err" || status=$?
  fi
  cat "$SHOTS_TMP/steps.err" >&2
  return "$status"
}

# shots_window_start WINDOW: the window's program on COM$SHOTS_COM, its main window shown. A
# program that Wine ended at once without a word is started once more.
shots_window_start() {
  local attempt
  for attempt in 1 2; do
    wine "$1" "-port=COM$SHOTS_COM" -expert >"$SHOTS_TMP/window.log" 2>&1 </dev/null &
    SHOTS_WINDOW_PID=$!
    steps wait-window 30 >/dev/null && return 0
    if kill -0 "$SHOTS_WINDOW_PID" 2>/dev/null || [ -s "$SHOTS_TMP/window.log" ] ||
       [ "$attempt" = 2 ]; then
      echo "the window did not show: $(cat "$SHOTS_TMP/window.log")" >&2
      return 1
    fi
    echo "   (Wine ended the window at once without a word: once more)"
    sleep 2
  done
}

# shots_dialog COMMAND_ID CAPTION NAME CLOSE_ID [SETTLED]: opens the dialog by its command,
# takes NAME once it has settled, and closes it with its button CLOSE_ID. SETTLED "moving": a
# dialog that keeps changing (Logging counts the lines it records) is taken 3 s after it shows.
shots_dialog() {
  steps command "$1"
  steps wait-dialog "$2" 30 || return 1
  if [ "${5:-}" = moving ]; then
    sleep 3
    shot "$3"
  else
    shot_when_settled "$3" || return 1
  fi
  steps press "$2" "$4"
}

# Not blank: a picture of one or two colours shows nothing but the desktop.
shots_check_picture() {
  local colours
  colours="$(identify -format %k "$SHOTS_DIR/$1.png")"
  [ "$colours" -gt 8 ] || { echo "$1.png has $colours colours: blank" >&2; return 1; }
}

# The RF channel scan ends with its box; then the chart beside the window shows what it heard.
shots_channel_chart() {
  steps command 40004
  steps wait-dialog Info 60 || return 1
  steps press Info 1 || return 1
  shot_when_settled channel-chart
}

# A plan of the demo's sensors (one with a profile its sensor does not hold, one that is not
# there), opened from the Site popup and checked: the Site dialog once the check is over.
shots_site_dialog() {
  local plan="$SHOTS_TMP/plan.csv" site="Site - plan.csv"
  echo '{"format": "qorvemo-profile", "version": 1, "basic": {"right_sensitivity": 12}}' \
    >"$SHOTS_TMP/profile.json"
  printf '%s\n' "address,name,channel,profile" "10203040,pole 1 (km 2.1),0," \
    "10203041,pole 2 (km 2.4),0,profile.json" "20304050,pole 3 (km 3.0),5," \
    "30405060,pole 4 (km 3.6),12," "0a0b0c0d,pole 5 (km 4.2),12," >"$plan"
  # Command IDs of src/app/command_ids.h; 1042 is the Site dialog's Check, 1041 its lines.
  steps command 45001
  steps wait-dialog "Open Site Plan" 30 || return 1
  steps file "Open Site Plan" "$(winepath -w "$plan")" || return 1
  steps wait-dialog "$site" 30 || return 1
  steps click "$site" 1042 || return 1
  steps wait-text "$site" 1041 "at their target" 120 || return 1
  shot_when_settled site-dialog || return 1
  steps press "$site" 2
}

shots_window_states() {
  local window="$1"
  SHOTS_STEPS="$ROOT/build-windows/tests/win32/window_steps.exe"
  shots_window_start "$window" || return 1
  shot_when_settled main-window || return 1
  steps scan >"$SHOTS_TMP/lines" || return 1
  tr -d '\r' <"$SHOTS_TMP/lines" | sed 's/^/     /'
  [ -s "$SHOTS_TMP/lines" ] || { echo "Scan listed no sensor" >&2; return 1; }
  shot_when_settled main-window-sensors || return 1
  steps select 0
  # Command IDs of src/app/command_ids.h; 2 is Cancel, 1 OK, 1020 the Logging dialog's End.
  # Each command waits until the one before has ended (window_steps.exe command).
  shots_dialog 43001 "Basic Settings" basic-settings 2 || return 1
  shots_dialog 43002 "Advanced Settings" advanced-settings 2 || return 1
  shots_dialog 40005 "Set Configurator RF Channel" number-dialog 2 || return 1
  shots_dialog 42003 "Logging" logging 1020 moving || return 1
  # The run ends with its box.
  steps wait-dialog Info 30 || return 1
  shot_when_settled message-box || return 1
  steps press Info 1 || return 1
  shots_dialog 41001 "About" about 1 || return 1
  shots_channel_chart || return 1
  shots_site_dialog || return 1
  steps command 40001
  local status=0
  wait "$SHOTS_WINDOW_PID" || status=$?
  SHOTS_WINDOW_PID=""
  [ "$status" = 0 ] || { echo "Exit ended the window with $status" >&2; return 1; }
  local name
  for name in main-window main-window-sensors basic-settings advanced-settings number-dialog \
              logging message-box about channel-chart site-dialog; do
    shots_check_picture "$name" || return 1
  done
  echo "   the window's states: 10 pictures, Exit ended the program with 0"
}

cmd_windows_shots() {
  install_deps "${WINDOWS_PACKAGES[@]}" "${WINDOWS_SHOTS_PACKAGES[@]}"
  local dir="$ROOT/build-windows"
  # The programs as tools/qv.sh windows builds them (the first time with its tests).
  if [ -f "$dir/CMakeCache.txt" ]; then
    WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all cmake --build "$dir" -j"$JOBS"
  else
    cmd_windows
    wineserver -k 2>/dev/null || true
  fi
  SHOTS_DIR="$dir/shots"
  SHOTS_TMP="$(mktemp -d)"
  SHOTS_LAST=""
  SHOTS_XVFB_PID="" SHOTS_SIM_PID="" SHOTS_WINDOW_PID=""
  mkdir -p "$SHOTS_DIR"
  trap 'shots_cleanup' EXIT
  shots_xvfb
  shots_wine_desktop
  shots_sim_on_com "$ROOT/scenarios/demo.json"
  echo "== windows-shots on $DISPLAY ($SHOTS_SIZE), the stick on COM$SHOTS_COM"
  shots_desktop_check
  local window
  window="$(grep '/qorvemo-configurator\.exe$' "$dir/packaging/windows/programs.txt" || true)"
  if [ -n "$window" ]; then
    shots_window_states "$window"
  else
    echo "   (no window in this build: only the Wine desktop's check)"
  fi
}

shots_cleanup() {
  [ -n "$SHOTS_WINDOW_PID" ] && { kill "$SHOTS_WINDOW_PID" 2>/dev/null || true; }
  [ -n "$SHOTS_SIM_PID" ] && kill "$SHOTS_SIM_PID" 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && rm -f "$WINEPREFIX/dosdevices/com$SHOTS_COM"
  wineserver -k 2>/dev/null
  [ -n "$SHOTS_XVFB_PID" ] && kill "$SHOTS_XVFB_PID" 2>/dev/null
  rm -rf "$SHOTS_TMP"
  return 0
}

cmd_demo() {
  install_deps
  build "$BUILD"
  "$BUILD/src/sim/qorvemo-sim" --scenario "$ROOT/scenarios/demo.json" --link "$LINK" &
  SIM_PID=$!
  trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "$LINK" ] && break; sleep 0.1; done
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here: running the same start-up headless with 'qorvemo info'."
    "$BUILD/src/cli/qorvemo" info --port "$LINK"
  else
    "$BUILD/src/gui/qorvemo-configurator" "-port=$LINK"
  fi
}

cmd_shots() {
  install_deps
  build "$BUILD"
  local link="$BUILD/shots-stick"
  "$BUILD/src/sim/qorvemo-sim" --scenario "$ROOT/scenarios/demo.json" --link "$link" >/dev/null &
  SIM_PID=$!
  trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$BUILD/tests/gui/qorvemo-shots" "$link" "$BUILD/shots"
}

case "${1:-}" in
  demo) cmd_demo ;;
  test) cmd_test ;;
  ci) cmd_ci ;;
  shots) cmd_shots ;;
  package) cmd_package ;;
  fuzz) cmd_fuzz "${2:-10}" ;;
  windows) cmd_windows_all ;;
  windows-shots) cmd_windows_shots ;;
  *) echo "usage: $0 demo|test|ci|fuzz|shots|package|windows|windows-shots" >&2; exit 2 ;;
esac
