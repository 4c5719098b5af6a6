#!/usr/bin/env bash
# Checks that the sources read as their formatter writes them. Prints the
# files that differ and exits 1 when any do; with --fix, formats them instead.
#   scripts/check-format.sh [--fix]
# Each kind of source has its own section below: a function that checks (or
# fixes) its files and returns non-zero when they differ, and a line in the
# list at the end that runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: scripts/check-format.sh [--fix]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

# ------------------------------------------------------------------ the page
# web/src with prettier, at the version pinned in web/tools/package.json and
# with the settings of web/.prettierrc.json. index.html is left as written:
# it is the template the build joins the other files into.
format_page() {
  (cd web/tools && npm ci --no-audit --no-fund --prefer-offline >/dev/null)
  local prettier=web/tools/node_modules/.bin/prettier
  local files=(web/src/*.js web/src/*.css)
  if ((fix)); then
    "$prettier" --write --log-level warn "${files[@]}"
  else
    "$prettier" --check --log-level warn "${files[@]}"
  fi
}

# ------------------------------------------------------------------ C++
# Every tracked .cpp and .h with clang-format and the .clang-format files
# (the Windows folders keep their includes in the order written).
format_cpp() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  if ((fix)); then
    clang-format -i "${files[@]}"
  else
    clang-format --dry-run -Werror "${files[@]}"
  fi
}

# ------------------------------------------------------------------ run them
failed=()
format_cpp || failed+=("the C++ sources")
format_page || failed+=("the page (web/src)")

if ((${#failed[@]})); then
  printf 'Not formatted: %s. scripts/check-format.sh --fix formats them.\n' "${failed[*]}" >&2
  exit 1
fi
((fix)) || echo "Formatting checked: all sources as their formatters write them."
