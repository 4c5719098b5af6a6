#!/usr/bin/env bash
# Cross-builds the Windows edition on Debian: build-windows/zelto.exe and its
# test programs (run under wine by ctest: ctest --test-dir build-windows).
# Installs what it needs with apt-get first.
#   scripts/build-windows.sh [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(g++-mingw-w64-x86-64-posix wine64 fonts-wine nsis googletest cmake ninja-build
          util-linux iproute2)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# libsodium for pairing (pair/cpace.cpp): Debian builds none for mingw, so
# its source package is built once as a static library for the cross
# compiler and kept in a cache folder named by its version, which later
# builds (and CI) reuse.
sodium_prefix() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ! apt-cache showsrc libsodium 2>/dev/null | grep -q '^Version:'; then
    # A deb-src entry for each archive the system installs from.
    local list=/etc/apt/sources.list.d/zelto-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | "${sudo_cmd[@]}" tee "$list" >/dev/null
    else
      list=/etc/apt/sources.list.d/zelto-deb-src.list
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | "${sudo_cmd[@]}" tee "$list" >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update >&2
  fi
  local version
  version=$(apt-cache showsrc libsodium | awk '/^Version:/ {print $2}' | sort -V | tail -1)
  local cache=${ZELTO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zelto}
  local prefix="$cache/libsodium-$version-mingw64"
  if [ ! -f "$prefix/lib/libsodium.a" ]; then
    local tools=(autoconf automake libtool dpkg-dev make)
    local need=()
    for p in "${tools[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || need+=("$p"); done
    if ((${#need[@]})); then
      DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${need[@]}" >&2
    fi
    local work
    work=$(mktemp -d)
    echo "Building libsodium $version for mingw-w64 (once; kept in $prefix)" >&2
    (
      cd "$work"
      apt-get source --download-only "libsodium=$version" >&2
      dpkg-source -x --no-check libsodium_*.dsc src >&2
      cd src
      ./autogen.sh -s >&2
      ./configure --host=x86_64-w64-mingw32 --disable-shared --enable-static --prefix="$prefix.tmp" \
        CC=x86_64-w64-mingw32-gcc-posix >&2
      make -j"$(nproc)" >&2
      rm -rf "$prefix.tmp"
      make install >&2
    )
    rm -rf "$work" "$prefix"
    mv "$prefix.tmp" "$prefix"
  fi
  echo "$prefix"
}
sodium=$(sodium_prefix)

dir=${ZELTO_WINDOWS_BUILD:-build-windows}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DZELTO_SODIUM_DIR=$sodium" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir"
