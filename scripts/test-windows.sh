#!/usr/bin/env bash
# Runs the Windows edition's tests under wine, in a network namespace of
# their own (as root; elsewhere on the machine's loopback):
#   scripts/test-windows.sh [build-windows [build]]
# The tests in tests/windows/skipped_tests.txt are left out. When the Linux
# build (second argument, default build/) has them, the process tests named in
# tests/windows/process_tests.txt then run with Windows nodes, and a Linux
# node and a Windows node exchange folders (tests/windows/interop_test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
linux_dir=${2:-build}
skip=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' tests/windows/skipped_tests.txt | paste -sd'|')
export WINEPREFIX="$PWD/$dir/wine-prefix" WINEDEBUG=-all
# Wine's server makes the sockets: it must start inside the namespace, so a
# server still running for this prefix is ended first.
/usr/lib/wine/wineserver -k 2>/dev/null || true
# The process tests of the Linux build that run with Windows nodes.
process=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' tests/windows/process_tests.txt | paste -sd'|')
run() {
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 30 --repeat until-pass:2 -E "$skip" || return
  if [ -n "$process" ] && [ -x "$linux_dir/process_test" ]; then
    # The server and the prefix's services start first, without the tests'
    # output pipes (see scripts/wine-run.sh). One at a time: under load
    # wine's TCP table at times names no owner for a loopback connection,
    # and the node then refuses its own user's command line.
    scripts/wine-run.sh "$dir/zelto.exe" help >/dev/null 2>&1 || true
    ZELTO_TEST_WINDOWS_EXE="$PWD/$dir/zelto.exe" \
      ctest --test-dir "$linux_dir" --output-on-failure -j 1 --timeout 120 --repeat until-pass:2 -L process -R "$process"
  fi
}
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  export -f run; export dir skip process linux_dir
  unshare -n bash -c 'ip link set lo up && run; rc=$?; /usr/lib/wine/wineserver -k 2>/dev/null; exit $rc'
else
  run
fi
if [ "$(id -u)" -eq 0 ] && [ -x "$linux_dir/zelto" ]; then
  tests/windows/interop_test.sh "$linux_dir" "$dir"
fi
