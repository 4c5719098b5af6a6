#!/usr/bin/env bash
# Runs the Windows edition's tests under wine, in a network namespace of
# their own (as root; elsewhere on the machine's loopback):
#   scripts/test-windows.sh [build-windows [build]]
# The tests in tests/windows/skipped_tests.txt are left out. When the Linux
# build (second argument, default build/) has zelto, a Linux node and a
# Windows node then exchange folders (tests/windows/interop_test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
linux_dir=${2:-build}
skip=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' tests/windows/skipped_tests.txt | paste -sd'|')
export WINEPREFIX="$PWD/$dir/wine-prefix" WINEDEBUG=-all
# Wine's server makes the sockets: it must start inside the namespace, so a
# server still running for this prefix is ended first.
/usr/lib/wine/wineserver -k 2>/dev/null || true
run() {
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 30 --repeat until-pass:2 -E "$skip"
}
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  export -f run; export dir skip
  unshare -n bash -c 'ip link set lo up && run; rc=$?; /usr/lib/wine/wineserver -k 2>/dev/null; exit $rc'
else
  run
fi
if [ "$(id -u)" -eq 0 ] && [ -x "$linux_dir/zelto" ]; then
  tests/windows/interop_test.sh "$linux_dir" "$dir"
fi
