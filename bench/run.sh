#!/usr/bin/env bash
# The transfer figures in one command: Zelto beside a plain copy of the same
# bytes (socat for one file, tar | socat for a folder; the bench's own plain
# TCP copy too), and scp and rsync over ssh where they are installed, on
# loopback and on an emulated 1 Gbit/s link (1 ms each way; root). Every round
# of a case runs the copies one after another, each Zelto round with a fresh
# pair of nodes, and the table gives each copy's ratio to the plain copy of
# the same round: min, median and max over the rounds. A busy machine shows
# in the spread: the load average at each round's start is printed with it.
#
#   bench/run.sh [--build DIR] [--rounds N] [--only CASE,...] [--dir DIR] [--no-ssh] [--short]
#
# Cases: loopback-big (one file of 2048 MiB), loopback-small (20,000 files of
# 4 KiB), link-big (512 MiB), link-small (5,000 files of 4 KiB), million
# (1,000,000 files of 1 KiB in 1,000 folders, then 100,000 of 64 KiB, on
# loopback; one round, with memory, /api/state latency and a resume after a
# kill as notes; 20,000 files with --short). Defaults: the
# build folder "build", 5 rounds, every case, files in /dev/shm. --short is
# the CI's run: small sizes, one round, no ssh; it prints the figures and
# exits 0 whatever they are. --no-ssh leaves scp and rsync out (scp takes
# about a minute a round for 5,000 files over the link). The runs' own output goes to DIR/bench-*/log.
#
# A further case is a function case_NAME that appends lines to "$results"
# (see transfer_bench --table for their form: round, tag, case, method,
# seconds, bytes, files; "#note<TAB>text" for a line under the table),
# named in all_cases below.
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/link.sh

build=build rounds=5 only= dir=/dev/shm short=0 use_ssh=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --short) short=1 use_ssh=0; shift ;;
    --no-ssh) use_ssh=0; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
all_cases=(loopback-big loopback-small link-big link-small million)
if [ "$short" = 1 ]; then
  rounds=1 big_mb=256 small_files=2000 link_mb=64 link_files=1000
else
  big_mb=2048 small_files=20000 link_mb=512 link_files=5000
fi

bench=$build/transfer_bench
if [ ! -x "$bench" ]; then
  echo "no $bench: build first (cmake --build $build)" >&2
  exit 2
fi
work=$(mktemp -d "$dir/bench-XXXXXX")
results=$work/results
log=$work/log
: >"$results"
sshd_pids=()
cleanup() {
  local pid
  for pid in "${sshd_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  link_down
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

have() { command -v "$1" >/dev/null 2>&1; }

in_ns() {  # ns (empty: this one), command...
  local ns=$1; shift
  if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

# A TCP port nobody listens on in namespace ns.
free_port() {  # ns
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    [ -z "$(in_ns "$1" ss -Hltn "sport = :$port")" ] && echo "$port" && return
  done
}

wait_listening() {  # ns, port
  local i
  for i in $(seq 200); do
    [ -n "$(in_ns "$1" ss -Hltn "sport = :$2")" ] && return 0
    sleep 0.02
  done
  return 1
}

now() { echo "$EPOCHREALTIME"; }
elapsed() { echo "$EPOCHREALTIME $1" | awk '{ printf "%.6f", $1 - $2 }'; }

# One line of the results file.
record() {  # round, tag, case, method, seconds, bytes, files
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"
}

# ---------------------------------------------------------------- ssh

# A private sshd in namespace ns on ip (root logs in with a key made here),
# for scp and rsync; sets ssh_port. Nothing is changed outside $work.
ssh_opts=()
start_sshd() {  # ns, ip
  local ns=$1 ip=$2 keys=$work/ssh
  if [ ! -e "$keys/client" ]; then
    mkdir -p "$keys" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$keys/host" || return 1
    ssh-keygen -q -t ed25519 -N '' -f "$keys/client" || return 1
    cp "$keys/client.pub" "$keys/authorized_keys"
  fi
  ssh_port=$(free_port "$ns")
  cat >"$keys/sshd_config.$ssh_port" <<EOF
ListenAddress $ip:$ssh_port
HostKey $keys/host
AuthorizedKeysFile $keys/authorized_keys
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PidFile none
Subsystem sftp internal-sftp
EOF
  # ip netns exec runs sshd in its own place, so $! is sshd's id.
  local sshd=("$(command -v sshd)" -D -e -f "$keys/sshd_config.$ssh_port")
  if [ -n "$ns" ]; then ip netns exec "$ns" "${sshd[@]}" >/dev/null 2>>"$log" &
  else "${sshd[@]}" >/dev/null 2>>"$log" &
  fi
  sshd_pids+=($!)
  wait_listening "$ns" "$ssh_port" || return 1
  ssh_opts=(-i "$keys/client" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes
            -o LogLevel=ERROR -o Compression=no -F /dev/null)
}

# ---------------------------------------------------------------- other copies

# The other tools' copies of one case in one round: what is sent is `item`
# below `src` (a file or a folder), from namespace sns to rns at ip.
other_copies() {  # round, tag, case, src, item, bytes, files, sns, rns, ip, ssh_port
  local round=$1 tag=$2 name=$3 src=$4 item=$5 bytes=$6 files=$7 sns=$8 rns=$9 ip=${10} sport=${11}
  local dest=$work/dest start port rc
  if have socat; then
    rm -rf "$dest"; mkdir -p "$dest"
    port=$(free_port "$rns")
    if [ -d "$src/$item" ]; then
      in_ns "$rns" bash -c "socat -u -b 1048576 TCP-LISTEN:$port,bind=$ip,reuseaddr STDOUT | tar -x -B -b 2048 -C '$dest'" \
        2>>"$log" &
    else
      in_ns "$rns" socat -u -b 1048576 "TCP-LISTEN:$port,bind=$ip,reuseaddr" "CREATE:$dest/$item" &
    fi
    local listener=$!  # the shell around the listener: it ends when the listener does
    if wait_listening "$rns" "$port"; then
      start=$(now)
      if [ -d "$src/$item" ]; then
        in_ns "$sns" bash -c "tar -c -b 2048 -C '$src' '$item' | socat -u -b 1048576 STDIN TCP:$ip:$port"
      else
        in_ns "$sns" socat -u -b 1048576 "OPEN:$src/$item,rdonly" "TCP:$ip:$port"
      fi
      rc=$?
      wait "$listener" && [ "$rc" = 0 ] && record "$round" "$tag" "$name" socat "$(elapsed "$start")" "$bytes" "$files"
    else
      # A listener that came up late ends with an empty connection.
      in_ns "$sns" socat -u /dev/null "TCP:$ip:$port" 2>/dev/null
      wait "$listener"
    fi
  fi
  if [ -n "$sport" ] && have scp; then
    rm -rf "$dest"; mkdir -p "$dest"
    start=$(now)
    in_ns "$sns" scp -q -r "${ssh_opts[@]}" -P "$sport" "$src/$item" "root@$ip:$dest/" 2>>"$log" &&
      record "$round" "$tag" "$name" scp "$(elapsed "$start")" "$bytes" "$files"
  fi
  if [ -n "$sport" ] && have rsync; then
    rm -rf "$dest"; mkdir -p "$dest"
    start=$(now)
    in_ns "$sns" rsync -a -e "ssh ${ssh_opts[*]} -p $sport" "$src/$item" "root@$ip:$dest/" 2>>"$log" &&
      record "$round" "$tag" "$name" rsync "$(elapsed "$start")" "$bytes" "$files"
  fi
  rm -rf "$dest"
}

# ---------------------------------------------------------------- cases

# Rounds of one case: Zelto (a fresh pair of nodes) and the bench's plain
# copy, then the other tools.
run_rounds() {  # tag, big|small, size (MiB or files), sns, rns, ip
  local tag=$1 kind=$2 size=$3 sns=$4 rns=$5 ip=$6 round sport= name item bytes files args
  if [ "$kind" = big ]; then
    name="one file of $size MiB" item=big-$size.bin bytes=$((size << 20)) files=1
    args=(--file-mb "$size" --files 0)
  else
    name="$size files of 4 KiB" item=many-${size}x4 bytes=$((size << 12)) files=$size
    args=(--file-mb 0 --files "$size" --file-kb 4)
  fi
  if [ -n "$sns$rns" ]; then args+=(--sender-ns "$sns" --receiver-ns "$rns" --receiver-ip "$ip"); fi
  if [ "$use_ssh" = 1 ] && have sshd && { have scp || have rsync; }; then
    if start_sshd "$rns" "$ip"; then sport=$ssh_port; else echo "sshd did not start: no scp, rsync" >&2; fi
  fi
  for round in $(seq "$rounds"); do
    printf '#load\t%s\n' "$(cut -d' ' -f1 /proc/loadavg)" >>"$results"
    echo "== $tag, $name: round $round of $rounds (load $(cut -d' ' -f1-3 /proc/loadavg))" | tee -a "$log"
    "$bench" "${args[@]}" --source "$work/src" --results "$results" --tag "$tag" --first-round "$round" \
      --dir "$dir" >>"$log" 2>&1 || echo "transfer_bench failed (see $log)" >&2
    other_copies "$round" "$tag" "$name" "$work/src" "$item" "$bytes" "$files" "$sns" "$rns" "$ip" "$sport"
  done
}

need_link() {
  if [ "$(id -u)" != 0 ]; then
    printf '#note\t%s\n' "The emulated link's cases need root: left out." >>"$results"
    return 1
  fi
  if [ -z "$link_a" ]; then link_up "$build" 0 0 1000 1gbit >>"$log" 2>&1 || { link_down; return 1; }; fi
}

case_loopback-big() { run_rounds loopback big "$big_mb" "" "" 127.0.0.1; }
case_loopback-small() { run_rounds loopback small "$small_files" "" "" 127.0.0.1; }
case_link-big() { need_link && run_rounds "1 Gbit/s link" big "$link_mb" "$link_a" "$link_b" "$link_ip_b"; }
case_link-small() { need_link && run_rounds "1 Gbit/s link" small "$link_files" "$link_a" "$link_b" "$link_ip_b"; }

# Many files (build/million_bench), beside tar | socat on loopback: one
# round, since each case takes minutes; its notes give both nodes' peak
# memory, the memory a finished transfer leaves, the page's /api/state
# latency beside an idle node's, and a resume after the receiver is killed
# half way.
case_million() {
  local args=()
  [ "$short" = 1 ] && args=(--quick)
  printf '#load\t%s\n' "$(cut -d' ' -f1 /proc/loadavg)" >>"$results"
  echo "== loopback, many files (load $(cut -d' ' -f1-3 /proc/loadavg))" | tee -a "$log"
  "$build/million_bench" "${args[@]}" --results "$results" --tag loopback --dir "$dir" >>"$log" 2>&1 ||
    { echo "million_bench failed:" >&2; tail -n 3 "$log" >&2; }
}

echo "Transfer figures: $rounds round(s), files in $dir; load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
for c in "${all_cases[@]}"; do
  if [ -n "$only" ] && [[ ",$only," != *",$c,"* ]]; then continue; fi
  "case_$c"
done
have socat || printf '#note\t%s\n' "No socat here: the plain copy is the bench's own." >>"$results"
if [ "$short" = 1 ]; then
  printf '#note\t%s\n' "A short run: small sizes, one round, no scp and rsync; figures only." >>"$results"
elif [ "$use_ssh" = 1 ] && ! have sshd; then
  printf '#note\t%s\n' "No sshd here: no scp and rsync." >>"$results"
fi
"$bench" --table "$results" || [ "$short" = 1 ]
