#!/usr/bin/env bash
# Installs the Debian packages Zelto needs to build and test, when missing.
#   scripts/install-deps.sh [shell] [shell-tests]
# shell:       GTK 3 and WebKitGTK, for the desktop window
# shell-tests: what the window's tests use: a virtual X display (Xvfb), a
#              Wayland compositor without a screen (weston), a
#              session bus, xdotool, xprop, ImageMagick's import and
#              desktop-file-validate
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
          iproute2 socat curl libsystemd-dev perl clang clang-format libfuzzer-14-dev libclang-rt-14-dev chromium)
for group in "$@"; do
  case "$group" in
    shell) packages+=(libgtk-3-dev libwebkit2gtk-4.1-dev) ;;
    shell-tests) packages+=(xvfb weston xdotool x11-utils dbus dbus-x11 imagemagick desktop-file-utils) ;;
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# The browser tests need node and npm; a node from elsewhere (one that brings
# its own npm) is fine, so these go by command, not by package.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
