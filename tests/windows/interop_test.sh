#!/usr/bin/env bash
# A Linux node and a Windows node (zelto.exe under wine) on a network of their
# own: two network namespaces joined by a veth pair. They find each other by
# broadcast, each logs in to the other with its device password, and each
# sends the other a folder (nested folders, an empty file, non-ASCII names, a
# file large enough to be cut) through the command line; the copies are
# compared byte for byte. Every sender cuts its first stream after 6 MiB
# (ZELTO_TEST_DROP_MB), so both directions also resume. Needs root.
#   tests/windows/interop_test.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
linux_build=$(cd "$1" && pwd)
win_build=$(cd "$2" && pwd)
wine_dir=/usr/lib/wine
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
[ -x "$wine_dir/wine64" ] || { echo "SKIP: wine64 is not installed"; exit 77; }

tag=$$
ns_lin=zl-lin-$tag ns_win=zl-win-$tag veth=zli$tag
lin_ip=10.231.7.1 win_ip=10.231.7.2
work=$(mktemp -d /tmp/zelto-interop.XXXXXX)
lin_home=$work/lin win_home=$work/win
key='correct horse battery staple'
lin_pass='linux-box-pass' win_pass='windows-box-pass'
export WINEPREFIX=$win_build/wine-prefix-interop WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export ZELTO_TEST_TIME_SCALE=10
lin_pid= win_pid=
failures=0

in_lin() { ip netns exec "$ns_lin" "$@"; }
in_win() { ip netns exec "$ns_win" "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
lin_cli() { in_lin "$linux_build/zelto" "$@" --home "$lin_home"; }
win_cli() { in_win "$wine_dir/wine64" "$win_build/zelto.exe" "$@" --home "$(winpath "$win_home")" </dev/null 2>/dev/null | tr -d '\r'; }

cleanup() {
    [ -n "$lin_pid" ] && kill "$lin_pid" 2>/dev/null || true
    [ -n "$win_pid" ] && kill "$win_pid" 2>/dev/null || true
    in_win "$wine_dir/wineserver" -k 2>/dev/null || true
    ip link del "${veth}a" 2>/dev/null || true
    ip netns del "$ns_lin" 2>/dev/null || true
    ip netns del "$ns_win" 2>/dev/null || true
    [ -n "${ZELTO_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok   $*"; }

# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.3
    done
}

# The network: one /24 on a veth pair, each end in its namespace.
ip netns add "$ns_lin"
ip netns add "$ns_win"
ip link add "${veth}a" type veth peer name "${veth}b"
ip link set "${veth}a" netns "$ns_lin"
ip link set "${veth}b" netns "$ns_win"
in_lin ip addr add "$lin_ip/24" brd + dev "${veth}a"
in_win ip addr add "$win_ip/24" brd + dev "${veth}b"
for ns in "$ns_lin" "$ns_win"; do ip -n "$ns" link set lo up; done
in_lin ip link set "${veth}a" up
in_win ip link set "${veth}b" up

verifier() { python3 -c 'import hashlib,sys; print(hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), b"zelto-passwd1", 20000).hex())' "$1"; }
# config HOME ID NAME PASSWORD SAVE_DIR
config() {
    mkdir -p "$1"
    printf 'id=%s\r\nname=%s\r\nauth_key=%s\r\nsave_dir=%s\r\nport=47801\r\nnet_ok=1\r\nonboarded=1\r\n' \
        "$2" "$3" "$(verifier "$4")" "$5" >"$1/config.txt"
}
config "$lin_home" linuxnode01 "Linux Box" "$lin_pass" "$work/lin-in"
config "$win_home" windowsnode01 "Windows Box" "$win_pass" "$(winpath "$work/win-in")"

# The folders to send: nested folders, an empty file, non-ASCII names, and a
# file of 12 MiB that the first stream is cut in (after more than the
# socket buffers hold, so that the receiver has part of it).
make_tree() {
    local root=$1/$2
    mkdir -p "$root/sub/deeper" "$root/empty-folder" "$root/Ünïcödé 文件夹"
    : >"$root/empty.txt"
    printf 'hello from %s\n' "$2" >"$root/sub/hello.txt"
    head -c 12582912 /dev/urandom >"$root/sub/deeper/big.bin"
    printf 'café ☕ %s\n' "$2" >"$root/Ünïcödé 文件夹/naïve résumé.txt"
    head -c 70000 /dev/urandom >"$root/Ünïcödé 文件夹/日本語.bin"
}
make_tree "$work/src" "from-linux"
make_tree "$work/src" "from-windows"

# The Windows node: its wine server started in its namespace (the server
# makes the sockets), its prefix made once and kept under the build folder.
mkdir -p "$WINEPREFIX"
if [ ! -e "$WINEPREFIX/.zelto-ready" ]; then
    in_win "$wine_dir/wine64" wineboot --init >/dev/null 2>&1 || true
    in_win "$wine_dir/wineserver" -w || true
    touch "$WINEPREFIX/.zelto-ready"
fi
"$wine_dir/wineserver" -k 2>/dev/null || true
in_win "$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1
t0=$SECONDS
in_win env ZELTO_TEST_DROP_MB=6 "$wine_dir/wine64" "$win_build/zelto.exe" --headless \
    --home "$(winpath "$win_home")" </dev/null >"$work/win.out" 2>&1 &
win_pid=$!
in_lin env ZELTO_TEST_DROP_MB=6 HOME="$lin_home" "$linux_build/zelto" --headless --home "$lin_home" \
    </dev/null >"$work/lin.out" 2>&1 &
lin_pid=$!

# Discovery: each lists the other, by broadcast alone.
lists() { "$@" devices --json 2>/dev/null | grep -q "$want"; }
want=windowsnode01
wait_for 40 lists lin_cli && pass "the Linux node found the Windows node" || fail "Linux node did not find the Windows node"
want=linuxnode01
wait_for 40 lists win_cli && pass "the Windows node found the Linux node" || fail "Windows node did not find the Linux node"
echo "discovery took $((SECONDS - t0)) s"
((failures == 0)) || { tail -n 20 "$lin_home/zelto.log" "$win_home/zelto.log" 2>/dev/null; exit 1; }

# The Linux node logs in to the Windows node through the local API, as the
# page does; the Windows node when its send asks for the password on its
# terminal (below).
peerpass() {
    "$1" curl -sS -m 20 -H 'X-Zelto: 1' -H 'Content-Type: application/json' \
        --data "{\"peer\":\"$2\",\"password\":\"$3\"}" "http://127.0.0.1:47801/api/peerpass"
}
out=$(peerpass in_lin windowsnode01 "$win_pass") && [[ "$out" != *error* ]] &&
    pass "the Linux node logged in to the Windows node" || fail "Linux login to Windows: $out"
win_send_typing() {
    on_terminal "Network password of Linux Box" "$lin_pass" \
        ip netns exec "$ns_win" "$wine_dir/wine64" "$win_build/zelto.exe" "$@" --home "$(winpath "$win_home")"
}

# on_terminal PROMPT ANSWER COMMAND...: runs the command on a terminal of its
# own and types ANSWER once PROMPT shows there; its output goes to stdout.
on_terminal() {
    python3 - "$@" <<'PY'
import os, pty, sys, time
prompt, answer, argv = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(argv[0], argv)
seen, typed = b"", False
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    sys.stdout.buffer.write(chunk)
    sys.stdout.flush()
    seen += chunk
    if not typed and prompt in seen:
        time.sleep(1)  # the console turns its echo off after the prompt
        os.write(fd, answer + b"\r")
        typed = True
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
PY
}

# incoming_id CLI: the id of the transfer waiting for an answer there.
incoming_id() {
    "$@" transfers --json 2>/dev/null | python3 -c '
import json, sys
d = json.load(sys.stdin)
items = d if isinstance(d, list) else d.get("transfers", [])
ids = [t["id"] for t in items if t.get("dir") == "in" and t.get("status") == "pending"]
print(ids[0] if ids else "")' 2>/dev/null
}
# transfer FROM RECEIVER TO NAME SRC_PATH DEST_DIR
transfer() {
    local from=$1 recv=$2 to=$3 name=$4 src=$5 dest=$6 id=
    "$from" send "$src" --to "$to" --key "$key" >"$work/send-$name.out" 2>&1 &
    local send_pid=$!
    wait_for 40 eval 'id=$(incoming_id '"$recv"'); [ -n "$id" ]' || {
        fail "$name: no offer arrived"
        kill $send_pid 2>/dev/null || true
        return
    }
    "$recv" accept "$id" --key "$key" >"$work/accept-$name.out" 2>&1 || fail "$name: accept: $(tail -n 3 "$work/accept-$name.out")"
    wait $send_pid || fail "$name: send: $(tail -n 3 "$work/send-$name.out")"
    if diff -r "$work/src/$name" "$dest/$name" >/dev/null && [ -f "$dest/$name/empty.txt" ] &&
        [ ! -s "$dest/$name/empty.txt" ] && [ -d "$dest/$name/empty-folder" ]; then
        pass "$name arrived byte-identical"
    else
        fail "$name differs: $(diff -r "$work/src/$name" "$dest/$name" 2>&1 | head -n 5)"
    fi
}
t1=$SECONDS
transfer lin_cli win_cli "Windows Box" from-linux "$work/src/from-linux" "$work/win-in"
echo "Linux to Windows took $((SECONDS - t1)) s"
t1=$SECONDS
transfer win_send_typing lin_cli "Linux Box" from-windows "$(winpath "$work/src/from-windows")" "$work/lin-in"
echo "Windows to Linux took $((SECONDS - t1)) s"
# An offer is taken only from a device that logged in.
grep -q "Incoming from Windows Box" "$lin_home/zelto.log" &&
    pass "the Windows node logged in to the Linux node with its password" ||
    fail "the Windows node did not log in with the password"

# Both senders were cut after 6 MiB and continued where they were.
grep -q "Resuming at item" "$lin_home/zelto.log" && pass "the Linux sender resumed" || fail "the Linux sender did not resume"
grep -q "Resuming at item" "$win_home/zelto.log" && pass "the Windows sender resumed" || fail "the Windows sender did not resume"

if ((failures)); then
    for f in "$work"/*.out; do echo "== $f"; tail -n 15 "$f"; done
    echo "== Linux log"; tail -n 30 "$lin_home/zelto.log"
    echo "== Windows log"; tail -n 30 "$win_home/zelto.log"
    echo "$failures failed"
    exit 1
fi
echo "all passed in $((SECONDS - t0)) s"
