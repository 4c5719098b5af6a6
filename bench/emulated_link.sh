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

a=zlink-a-$$ b=zlink-b-$$ dev=zlink
ip_a=10.231.0.1 ip_b=10.231.0.2
relay_pid=

cleanup() {
  if [ -n "$relay_pid" ]; then kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; fi
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

ip netns add "$a"
ip netns add "$b"
for ns in "$a" "$b"; do
  ip -n "$ns" link set lo up
  ip -n "$ns" tuntap add dev "$dev" mode tun
  # The sending host's own rate limit, as a network card has.
  ip netns exec "$ns" tc qdisc add dev "$dev" root tbf rate "$rate" burst 64kb latency 20ms
done
ip -n "$a" addr add "$ip_a" peer "$ip_b" dev "$dev"
ip -n "$b" addr add "$ip_b" peer "$ip_a" dev "$dev"
ip -n "$a" link set "$dev" up
ip -n "$b" link set "$dev" up

"$build/link_relay" --ns-a "$a" --ns-b "$b" --dev "$dev" --delay-us "$delay_us" --loss "$loss" \
  --reorder "$reorder" --seconds 7200 &
relay_pid=$!
sleep 0.5  # the relay attaches to both devices
kill -0 "$relay_pid"

"$build/transfer_bench" --sender-ns "$a" --receiver-ns "$b" --receiver-ip "$ip_b" "${bench_args[@]}"
