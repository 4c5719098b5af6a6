#!/usr/bin/env bash
# Stands in for the Linux zelto in the process tests (tests/support when
# ZELTO_TEST_WINDOWS_EXE names a zelto.exe): runs that program under wine,
# each argument that is a Linux path (starting with "/") in its Z: form. The
# exec keeps the process id, so the tests' signals reach the program.
#   ZELTO_TEST_WINDOWS_EXE=build-windows/zelto.exe tests/windows/wine_zelto.sh ARGS...
set -euo pipefail
args=()
for arg in "$@"; do
    [[ $arg == /* ]] && arg="Z:${arg//\//\\}"
    args+=("$arg")
done
exec /usr/lib/wine/wine64 "$ZELTO_TEST_WINDOWS_EXE" "${args[@]}"
