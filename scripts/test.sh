#!/usr/bin/env bash
# Builds Zelto and runs every test: a normal build with the browser tests of
# the page, a clang build that treats warnings as errors (so that its
# thread-safety analysis checks the lock annotations), then an ASan+UBSan
# build and a TSan build of the same C++ tests, then every fuzz target for a
# short time. The desktop window is built and tested on a virtual X display.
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

# The page in headless Chromium against real nodes of the normal build.
run_browser_tests() {  # zelto binary
  (cd tests/web && npm ci --no-audit --no-fund --prefer-offline >/dev/null)
  local limit=()  # a few test files at a time; older node runs them one by one
  if node --help | grep -q -- --test-concurrency; then limit=(--test-concurrency=3); fi
  ZELTO_BINARY="$PWD/$1" node --test "${limit[@]}" tests/web/
}

run_build build -DZELTO_SHELL=ON
# A second compiler: its warnings (lock annotations included) fail the run,
# and the unit tests (a few seconds) check what it made of the code; the
# process and window tests would only repeat the normal build's.
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZELTO_SHELL=ON -DZELTO_WERROR=ON >/dev/null
cmake --build build-clang
ctest --test-dir build-clang --output-on-failure -j "$jobs" --timeout 300 -L unit
run_browser_tests build/zelto
run_build build-asan -DZELTO_SHELL=ON -DZELTO_SANITIZE=address -DZELTO_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1" run_build build-tsan -DZELTO_SHELL=ON -DZELTO_SANITIZE=thread -DZELTO_BENCH=OFF
scripts/fuzz.sh 60
echo "All tests passed."
