# Sourced by the benchmark scripts: an emulated link between two network
# namespaces, 1 Gbit/s (a tbf qdisc on each end), 1 ms each way by default,
# with optional loss and reordering (bench/link_relay). Needs root.
#
#   link_up BUILD LOSS REORDER DELAY_US RATE   # sets link_a, link_b, link_ip_a, link_ip_b
#   link_down                                  # removes all of it (safe to call twice)

link_a= link_b= link_relay_pid=
link_ip_a=10.231.0.1 link_ip_b=10.231.0.2

link_up() {  # build, loss, reorder, delay_us, rate
  local build=$1 loss=$2 reorder=$3 delay_us=$4 rate=$5 dev=zlink ns
  link_a=zlink-a-$$ link_b=zlink-b-$$
  ip netns add "$link_a"
  ip netns add "$link_b"
  for ns in "$link_a" "$link_b"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" tuntap add dev "$dev" mode tun
    # The sending host's own rate limit, as a network card has.
    ip netns exec "$ns" tc qdisc add dev "$dev" root tbf rate "$rate" burst 64kb latency 20ms
  done
  ip -n "$link_a" addr add "$link_ip_a" peer "$link_ip_b" dev "$dev"
  ip -n "$link_b" addr add "$link_ip_b" peer "$link_ip_a" dev "$dev"
  ip -n "$link_a" link set "$dev" up
  ip -n "$link_b" link set "$dev" up

  "$build/link_relay" --ns-a "$link_a" --ns-b "$link_b" --dev "$dev" --delay-us "$delay_us" --loss "$loss" \
    --reorder "$reorder" --seconds 7200 &
  link_relay_pid=$!
  sleep 0.5  # the relay attaches to both devices
  kill -0 "$link_relay_pid"
}

link_down() {
  if [ -n "$link_relay_pid" ]; then
    kill "$link_relay_pid" 2>/dev/null || true
    wait "$link_relay_pid" 2>/dev/null || true
    link_relay_pid=
  fi
  if [ -n "$link_a" ]; then ip netns del "$link_a" 2>/dev/null || true; fi
  if [ -n "$link_b" ]; then ip netns del "$link_b" 2>/dev/null || true; fi
  link_a= link_b=
}
