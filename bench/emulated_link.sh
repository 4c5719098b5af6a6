#!/usr/bin/env bash
# Runs transfer_bench between two network namespaces joined by an emulated
# link: 1 Gbit/s (a tbf qdisc on each end), 1 ms each way, and optional loss
# and reordering (bench/link_relay). Needs root. Everything it makes is
# removed when it ends.
#
#   bench/emulated_link.sh [--build DIR] [--loss P] [--reorder P] [--delay-us N] [--rate R] [-- BENCH ARGS...]
#
# Defaults: the build folder "build", no loss, no reordering, 1000 us, 1gbit,
# and the bench arguments --file-mb 512 --files 5000. P is a fraction
# (0.005 = 0.5 %). Arguments after "--" replace the bench's (for example
# --zelto OTHER/zelto --rounds 3).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/link.sh

build=build loss=0 reorder=0 delay_us=1000 rate=1gbit
bench_args=(--file-mb 512 --files 5000)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --loss) loss=$2; shift 2 ;;
    --reorder) reorder=$2; shift 2 ;;
    --delay-us) delay_us=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --) shift; bench_args=("$@"); break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

trap link_down EXIT INT TERM
link_up "$build" "$loss" "$reorder" "$delay_us" "$rate"
"$build/transfer_bench" --sender-ns "$link_a" --receiver-ns "$link_b" --receiver-ip "$link_ip_b" "${bench_args[@]}"
