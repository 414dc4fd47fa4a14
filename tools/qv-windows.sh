# shellcheck shell=bash
# Sourced by tools/qv.sh (ROOT, BUILD, JOBS, install_deps): the Windows cross build with
# mingw-w64, its tests under Wine, the installer and its check under Wine (windows; its pictures
# are tools/qv-shots.sh's).

# shellcheck source=tools/wine_server.sh
. "$ROOT/tools/wine_server.sh"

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
