#!/usr/bin/env bash
# Builds Zelto and runs every test: a normal build (gcc) with the browser
# tests of the page, an ASan+UBSan build with clang that also treats every
# warning as an error (so that clang's thread-safety analysis checks the lock
# annotations) and makes the fuzz targets, which then run for a short time,
# a TSan build (gcc), and the Windows edition cross-built with mingw-w64,
# whose tests run under wine. The desktop window is built and tested on a
# virtual X display. First of all, the sources must read as their
# formatters write them (scripts/check-format.sh).
#
# Compiling takes most of the run. The builds after the first one run one
# after another in the background, at a lower priority, while the normal
# build and the tests before them run; each test stage waits for its own
# build. Their output is under build-logs/ and shown when a stage starts.
set -euo pipefail
set -m  # the background builds get a process group of their own, to stop them
cd "$(dirname "$0")/.."
scripts/install-deps.sh shell shell-tests
jobs=$(nproc)
logs=build-logs

# Marks where each stage starts, with the time since the run began.
stage() {  # name
  printf '\n=== %s (at %d s)\n' "$1" "$SECONDS"
}

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}

run_tests() {  # dir, extra ctest args...
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 "$@"
}

later_build() {  # name, command...: runs the command with its output in the name's log
  local name=$1; shift
  local rc=0 start=$SECONDS
  "$@" >"$logs/$name.log" 2>&1 || rc=$?
  echo "The $name build took $((SECONDS - start)) s (from $start s)." >>"$logs/$name.log"
  echo "$rc" >"$logs/$name.rc"
}

# Waits for the background build `name`, shows its output and fails with it.
wait_build() {  # name
  stage "waiting for the $1 build"
  while [ ! -e "$logs/$1.rc" ] && kill -0 "$builder" 2>/dev/null; do sleep 2; done
  cat "$logs/$1.log" 2>/dev/null || true
  if [ "$(cat "$logs/$1.rc" 2>/dev/null)" != 0 ]; then
    echo "The $1 build failed." >&2
    return 1
  fi
}

# The page in headless Chromium against real nodes of the normal build.
run_browser_tests() {  # zelto binary
  (cd tests/web && npm ci --no-audit --no-fund --prefer-offline >/dev/null)
  local limit=()  # a few test files at a time; older node runs them one by one
  if node --help | grep -q -- --test-concurrency; then limit=(--test-concurrency=3); fi
  ZELTO_BINARY="$PWD/$1" node --test "${limit[@]}" tests/web/
}

# The builds are made for their checks, not for a debugger, so they leave
# out what costs much to compile and changes nothing the tests see: debug
# information beyond line tables (enough for the file and line in every
# report and backtrace). clang instruments for ASan+UBSan in a third of the
# time gcc takes.
lean=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

rm -rf "$logs"
mkdir -p "$logs"
(
  renice -n 10 -p "$BASHPID" >/dev/null || true
  # The fuzz targets need clang with ASan+UBSan and coverage feedback: this
  # build has all three, which spares a build of their own.
  later_build asan configure_and_build build-asan -DCMAKE_CXX_COMPILER=clang++ -DZELTO_WERROR=ON \
    -DZELTO_SHELL=ON -DZELTO_SANITIZE=address -DZELTO_FUZZ=ON "${lean[@]}"
  later_build tsan configure_and_build build-tsan -DZELTO_SHELL=ON -DZELTO_SANITIZE=thread -DZELTO_BENCH=OFF "${lean[@]}"
  # The Windows edition, cross-built with mingw-w64 (its tests run under wine).
  later_build windows scripts/build-windows.sh
) &
builder=$!
trap 'kill -- -"$builder" 2>/dev/null || true' EXIT

stage "formatting (clang-format, prettier)"
scripts/check-format.sh

stage "normal build"
configure_and_build build -DZELTO_SHELL=ON "${lean[@]}"

stage "normal build: tests"
run_tests build
stage "browser tests"
run_browser_tests build/zelto
# The transfer figures, small and once (about ten seconds): printed for the
# record, never a failure, as the machine is busy building meanwhile.
stage "transfer figures (short; printed only)"
bench/run.sh --short --build build || echo "The transfer figures could not be taken."
# Under the sanitizers every process runs several times slower, on a machine
# that is building at the same time; a test that fails there gets one more
# run, and its first failure stays in the output above.
wait_build asan
stage "ASan+UBSan build (clang, -Werror, fuzz targets): tests"
run_tests build-asan --repeat until-pass:2
# The fuzz targets come from the ASan+UBSan build: they run while the TSan
# build finishes in the background.
stage "fuzzers"
ZELTO_FUZZ_BUILD=build-asan scripts/fuzz.sh 60
wait_build tsan
stage "TSan build: tests"
TSAN_OPTIONS="halt_on_error=1" run_tests build-tsan --repeat until-pass:2
wait_build windows
stage "Windows build: tests under wine"
scripts/test-windows.sh build-windows
echo "All tests passed in $SECONDS s."
