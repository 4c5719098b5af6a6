#!/usr/bin/env bash
# Builds Zelto and runs every test: a normal build, then an ASan+UBSan build
# and a TSan build of the same tests, then every fuzz target for a short time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

run_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

run_build build
run_build build-asan -DZELTO_SANITIZE=address -DZELTO_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1" run_build build-tsan -DZELTO_SANITIZE=thread -DZELTO_BENCH=OFF
scripts/fuzz.sh 60
echo "All tests passed."
