#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test:
# on a normal build, under AddressSanitizer (leaks included) +
# UndefinedBehaviorSanitizer, and the tests that the tsan test preset lists
# under ThreadSanitizer. Then runs clang-tidy and the format check and gives each
# fuzz target a short run. The passes are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

./scripts/install-deps.sh --test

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
# One pass: configure, build and test one preset of CMakePresets.json.
run_suite() {
  local preset=$1
  local t0=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  local t1=$SECONDS
  ctest --preset "$preset" || status=1
  echo "-- $preset: build $((t1 - t0)) s, tests $((SECONDS - t1)) s"
}

echo "== build and test"
run_suite dev
echo "== build and test under AddressSanitizer (with leak detection) and UndefinedBehaviorSanitizer"
run_suite asan-ubsan
echo "== build and test under ThreadSanitizer (the core and window tests listed in the tsan test preset)"
run_suite tsan

echo "== clang-tidy"
t0=$SECONDS
run-clang-tidy -p build/dev -quiet -j "$JOBS" "$ROOT/src/" >build/clang-tidy.log 2>&1 || { grep -E "(warning|error):" build/clang-tidy.log | sort -u | head -60; status=1; }
echo "-- clang-tidy: $((SECONDS - t0)) s"

echo "== formatting"
./scripts/check-format.sh || status=1

echo "== fuzz targets (short runs)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
for f in build/fuzz/fuzz/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  echo "-- $f"
  "$f" -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=0 >"$f.log" 2>&1 || { tail -40 "$f.log"; status=1; }
done

exit $status
