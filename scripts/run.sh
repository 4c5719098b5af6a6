#!/usr/bin/env bash
# Builds Zelto and starts it. Extra arguments go to zelto (e.g. --headless).
# On a desktop (DISPLAY or WAYLAND_DISPLAY set) the build has the window.
set -euo pipefail
cd "$(dirname "$0")/.."
shell=()
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  scripts/install-deps.sh shell
  shell=(-DZELTO_SHELL=ON)
else
  scripts/install-deps.sh
fi
cmake -S . -B build -G Ninja -DZELTO_TESTS=OFF -DZELTO_BENCH=OFF "${shell[@]}" >/dev/null
cmake --build build --target zelto
exec build/zelto "$@"
