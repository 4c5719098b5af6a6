#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, in a wine prefix of
# the build's own (never ~/.wine): build-windows/wine-prefix beside the .exe
# unless WINEPREFIX names one. The first call makes the prefix (about 20 s)
# and starts a wineserver that stays for later calls, so each test program
# starts in well under a second.
#   scripts/wine-run.sh build-windows/zelto.exe --headless
set -euo pipefail
exe=$1; shift
wine_dir=/usr/lib/wine
[ -x "$wine_dir/wine64" ] || { echo "wine64 is not installed (apt-get install wine64)" >&2; exit 127; }
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(cd "$(dirname "$exe")" && pwd)/wine-prefix"
fi
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export PATH="$wine_dir:$PATH"
# Makes the prefix once; a lock keeps parallel tests from making it twice.
if [ ! -e "$WINEPREFIX/.zelto-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.zelto-ready" ]; then
      # The lock's descriptor must not reach the servers that outlive this.
      "$wine_dir/wine64" wineboot --init >/dev/null 2>&1 9>&- || true
      "$wine_dir/wineserver" -w 9>&- || true
      fonts="$WINEPREFIX/drive_c/windows/Fonts"
      mkdir -p "$fonts"
      cp -n /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
      touch "$WINEPREFIX/.zelto-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A persistent wineserver (-p) spares each program the server's start-up; it
# ends by itself when the prefix stays unused (wineserver -k ends it now).
# When this call started it (exit 0), a first program starts the prefix's
# services now, without our descriptors: they outlive the program and would
# keep the caller's output pipes open. Programs started while those services
# come up can hang at their exit, so the calls that find no server wait under
# the lock until the first one has them running.
(
  flock 9
  if "$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1 9>&-; then
    "$wine_dir/wine64" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine_dir/wine64" "$exe" "$@"
