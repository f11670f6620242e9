#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test:
# once on a normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
# Then checks the formatting and gives each fuzz target a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

./scripts/install-deps.sh

# A scratch home for everything the tests start: no test touches the real one.
SCRATCH=$(mktemp -d /tmp/qtavora-test.XXXXXX)
export HOME="$SCRATCH/home" XDG_RUNTIME_DIR="$SCRATCH/xdg" XDG_CONFIG_HOME="$SCRATCH/home/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

# shellcheck source=scripts/start-pulse.sh
source scripts/start-pulse.sh
cleanup() { kill "$PA_PID" 2>/dev/null || true; wait "$PA_PID" 2>/dev/null || true; }
trap cleanup EXIT

status=0
run_suite() {
  local dir=$1; shift
  local t0=$SECONDS
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQTAVORA_WERROR=ON "$@"
  cmake --build "$dir" -j "$JOBS"
  local t1=$SECONDS
  (cd "$dir" && ctest --output-on-failure -j 2 --timeout 600) || status=1
  echo "-- $dir: build $((t1 - t0)) s, tests $((SECONDS - t1)) s"
}

echo "== build and test"
run_suite build-test
echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DQTAVORA_SANITIZE=ON -DQTAVORA_BENCH=OFF

echo "== formatting"
./scripts/check-format.sh || status=1

echo "== fuzz targets (short runs)"
CC=clang CXX=clang++ cmake -S "$ROOT" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQTAVORA_FUZZ=ON \
  -DQTAVORA_TESTS=OFF -DQTAVORA_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS" --target fuzz_all
for f in build-fuzz/fuzz/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  echo "-- $f"
  "$f" -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=0 >"$f.log" 2>&1 || { tail -40 "$f.log"; status=1; }
done

exit $status
