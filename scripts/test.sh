#!/usr/bin/env bash
# Builds Zelto and runs every test: a normal build, then an ASan+UBSan build
# and a TSan build of the same tests. The desktop window is built and tested
# on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh shell shell-tests
jobs=$(nproc)

run_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

run_build build -DZELTO_SHELL=ON
run_build build-asan -DZELTO_SHELL=ON -DZELTO_SANITIZE=address -DZELTO_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1" run_build build-tsan -DZELTO_SHELL=ON -DZELTO_SANITIZE=thread -DZELTO_BENCH=OFF
echo "All tests passed."
