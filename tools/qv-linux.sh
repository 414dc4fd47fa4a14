# shellcheck shell=bash
# Sourced by tools/qv.sh (ROOT, BUILD, JOBS, install_deps): the Linux build and its tests (test),
# the Debian package (package), the sanitizer build and the fuzz runs of CI, fuzzing with fresh
# seeds (fuzz), and the demo (demo).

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

asan_tests() {
  build "$ROOT/build-asan" -DQV_SANITIZE=ON -DQV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$ROOT/build-asan"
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
