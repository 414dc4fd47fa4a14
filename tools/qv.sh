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
#
# This file holds what the jobs share (the packages' installation, CI's stages) and picks the
# job; each job is a file of its own beside it: tools/qv-linux.sh (the Linux build, its tests,
# the Debian package, the sanitizer build, fuzzing and the demo), tools/qv-windows.sh (the
# Windows cross build, its tests under Wine and the installer) and tools/qv-shots.sh (the
# pictures of the Qt window and of the Windows programs).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

# shellcheck source=tools/qv-linux.sh
. "$ROOT/tools/qv-linux.sh"
# shellcheck source=tools/qv-windows.sh
. "$ROOT/tools/qv-windows.sh"
# shellcheck source=tools/qv-shots.sh
. "$ROOT/tools/qv-shots.sh"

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
