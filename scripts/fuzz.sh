#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan, in build-fuzz) and runs
# each for a fixed time, side by side, from its seed corpus and the inputs of
# past crashes. New inputs go to a temporary folder, so the repository's
# corpus stays as it is. Fails when any target crashes, leaks, hangs or runs
# out of memory; the input that did it is kept under
# build-fuzz/crashes/<target>/ and belongs in fuzz/regressions/<target>/
# once the fault is fixed.
#
#   scripts/fuzz.sh [seconds per target] [target...]   (default: 60, all)
#   scripts/fuzz.sh --build-only [target...]             (builds, runs nothing)
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
if [ "${1:-}" = --build-only ]; then build_only=1; fi
seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# The targets come from build-fuzz, or from an existing build configured with
# ZELTO_FUZZ=ON named by ZELTO_FUZZ_BUILD (scripts/test.sh names its
# ASan+UBSan build).
build=${ZELTO_FUZZ_BUILD:-build-fuzz}
if [ "$build" = build-fuzz ]; then
  # Line tables only: quicker to build, and enough for the reports.
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZELTO_FUZZ=ON -DZELTO_TESTS=OFF \
    -DZELTO_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
fi
cmake --build "$build" --target "${targets[@]/%/_fuzz}"
if ((build_only)); then exit 0; fi

# The receiving targets create and remove files for every input: on a
# memory file system that costs far less.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "$build/crashes/$t"
  inputs=("fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && inputs+=("fuzz/regressions/$t")
  # -close_fd_mask=1: the node's log lines on standard output are not needed.
  "$build/${t}_fuzz" -max_total_time="$seconds" -timeout=60 -close_fd_mask=1 \
    -artifact_prefix="$build/crashes/$t/" "$work/$t" "${inputs[@]}" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $t: $(grep -a -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/$t.log" | tail -1)"
  else
    failed=1
    echo "fuzz $t: FAILED; the last lines of its output:"
    tail -n 40 "$work/$t.log"
    echo "The input is under $build/crashes/$t/."
  fi
done
exit "$failed"
