#!/usr/bin/env bash
# Set-up, build, demo and test entry point for a fresh Debian 12 machine.
#
#   tools/qv.sh demo   install, build, start qorvemo-sim and the configurator on it
#   tools/qv.sh test   install, build and run every test
#   tools/qv.sh ci     what CI runs: test, then a sanitizer build and bounded fuzz runs
#   tools/qv.sh shots  install, build, and save pictures of the window in each state into
#                      build/shots (qorvemo-sim and the window under Xvfb)
#   tools/qv.sh package  install, build, make the Debian package build/package/qorvemo_*.deb
#                      and check it (lintian, desktop entry, metainfo, manual pages, and the
#                      programs run from the unpacked package against qorvemo-sim)
#   tools/qv.sh windows  install mingw-w64 and Wine, cross-build the CLI and the unit tests
#                      for Windows into build-windows, run the tests under Wine
#
# Set QV_SKIP_INSTALL=1 to skip apt-get on a machine that has the packages already.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"
LINK="${QV_SIM_LINK:-/tmp/qorvemo-stick}"

PACKAGES=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  xvfb xauth clang-14 libclang-rt-14-dev python3
)

# What making and checking the Debian package needs besides.
PACKAGING_PACKAGES=(dpkg-dev lintian desktop-file-utils appstream man-db gzip)
# The Windows cross build: the compilers, Wine to run the tests, and the sources of googletest
# and the header-only libraries the build takes from the build machine.
WINDOWS_PACKAGES=(
  cmake make python3
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 googletest nlohmann-json3-dev libcli11-dev
)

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

run_tests() {  # run_tests DIR
  (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 300)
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

cmd_ci() {
  cmd_test
  echo "== the Debian package"
  cmd_package
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  build "$ROOT/build-asan" -DQV_SANITIZE=ON -DQV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$ROOT/build-asan"
  echo "== fuzzing: the receive parser (60 s), the operations behind it (90 s), the firmware"
  echo "   file checks (30 s)"
  local fuzz="$ROOT/build-fuzz"
  CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$fuzz" -DQV_FUZZ=ON -DQV_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$fuzz" -j"$JOBS" --target fuzz_parser fuzz_operations fuzz_operations_seeds \
    fuzz_firmware_load
  mkdir -p "$fuzz/corpus" "$fuzz/corpus-operations" "$fuzz/corpus-firmware"
  # The seed conversations start the operations corpus; saved findings must stay fixed.
  local findings=()
  [ -d "$ROOT/tests/fuzz/reproducers" ] && findings=("$ROOT/tests/fuzz/reproducers")
  "$fuzz/tests/fuzz/fuzz_operations_seeds" --write "$fuzz/corpus-operations" "${findings[@]}"
  # -timeout: an input that takes seconds of wall time means a wait that does not run on the
  # virtual clock, or a loop that spins.
  "$fuzz/tests/fuzz/fuzz_parser" -max_total_time=60 -max_len=2048 -timeout=10 \
    -print_final_stats=1 "$fuzz/corpus"
  "$fuzz/tests/fuzz/fuzz_operations" -max_total_time=90 -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$fuzz/" "$fuzz/corpus-operations"
  # Inputs up to a little over eight blocks: the header, the size and CRC checks and the padding
  # of a last block are all reached; the longest images are covered by the unit tests.
  "$fuzz/tests/fuzz/fuzz_firmware_load" -max_total_time=30 -max_len=1100 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$fuzz/" "$fuzz/corpus-firmware"
  echo "== Windows: the CLI and the unit tests, cross-built, under Wine"
  cmd_windows
}

cmd_windows() {
  install_deps "${WINDOWS_PACKAGES[@]}"
  local dir="$ROOT/build-windows"
  # A private Wine prefix, and one wineserver kept running for the whole build and test run:
  # without it every test program pays Wine's start-up again.
  export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true  # one left over from an interrupted run
  wineserver -p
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
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQV_WERROR=ON \
    -DQV_BENCH=OFF -DQV_LINUX_SIM_EXE="$sim"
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
  windows) cmd_windows ;;
  *) echo "usage: $0 demo|test|ci|shots|package|windows" >&2; exit 2 ;;
esac
