#!/usr/bin/env bash
# Builds Zelto and starts it. Extra arguments go to zelto (e.g. --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DZELTO_TESTS=OFF -DZELTO_BENCH=OFF >/dev/null
cmake --build build --target zelto
exec build/zelto "$@"
