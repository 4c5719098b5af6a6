#!/usr/bin/env bash
# The Win32 shell under wine on a virtual X display, checked through what a
# user sees: the splash, the main window's size and minimum, the browser
# notice when no WebView2 runtime exists, the web view host driven by a
# stand-in runtime (fake_webview2.dll: its log shows every call Zelto made),
# the pickers' titles and labels, the quit question while a transfer runs,
# and a second copy bringing the first forward. Screenshots of each step go
# to BUILD_DIR/screenshots.
#   tests/windows/shell_test.sh BUILD_DIR [SCENARIO...]
# Scenarios: fallback fake failures loader quit dpi installer (all when none is named).
# The wine prefix is BUILD_DIR/wine-prefix-shell, with a virtual desktop
# (as `wine explorer /desktop=...`) so that wine draws the title bars.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(fallback fake failures loader quit dpi installer)

wine_dir=/usr/lib/wine
export WINEPREFIX=$build/wine-prefix-shell WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export PATH="$wine_dir:$PATH"
shots=$build/screenshots
mkdir -p "$shots"
work=$(mktemp -d /tmp/zelto-winshell.XXXXXX)
desktop=1600x1000
runtime_version=120.0.2210.91
runtime_guid='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
failures=0
zelto_pid=
xvfb_pid=

cleanup() {
    [ -n "$zelto_pid" ] && kill "$zelto_pid" 2>/dev/null || true
    "$wine_dir/wineserver" -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL [$scenario]: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok   [$scenario]: $*"; }

# expect WHAT ACTUAL PATTERN: ACTUAL must match the extended regular expression.
expect() {
    if [[ "$2" =~ $3 ]]; then pass "$1"; else fail "$1: got '$2', want /$3/"; fi
}

# contains WHAT ACTUAL TEXT: ACTUAL must hold TEXT as it is.
contains() {
    if [[ "$2" == *"$3"* ]]; then pass "$1"; else fail "$1: got '$2', want '$3' in it"; fi
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }
probe() { "$wine_dir/wine64" "$build/shell_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
shot() {
    sleep 0.4
    import -display "$DISPLAY" -window root "$shots/windows-$1.png" 2>/dev/null || fail "screenshot $1"
}

# A free display for Xvfb.
for n in $(seq 70 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        export DISPLAY=:$n
        break
    fi
done
Xvfb "$DISPLAY" -screen 0 ${desktop}x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done

# The prefix: made once by wine-run.sh (fonts included), then a virtual
# desktop for every program, and a "browser" that only notes what it opened.
if [ ! -e "$WINEPREFIX/.zelto-ready" ]; then
    "$wine_dir/wine64" wineboot --init >/dev/null 2>&1 || true
    "$wine_dir/wineserver" -w || true
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    touch "$WINEPREFIX/.zelto-ready"
fi
reg() { "$wine_dir/wine64" reg "$@" >/dev/null 2>&1; }
reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d $desktop /f
cat >"$work/browser.sh" <<EOF
#!/bin/sh
echo "\$@" >>"$work/browser.log"
EOF
chmod +x "$work/browser.sh"
reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$work/browser.sh" /f

register_runtime() {
    local folder="$WINEPREFIX/drive_c/fakewv/$runtime_version/EBWebView/x64"
    mkdir -p "$folder"
    cp "$build/fake_webview2.dll" "$folder/EmbeddedBrowserWebView.dll"
    reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$runtime_guid" /v pv /d $runtime_version /f
    reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$runtime_guid" /v EBWebView \
        /d "C:\\fakewv\\$runtime_version" /f
}
unregister_runtime() {
    reg delete "HKCU\\Software\\Microsoft\\EdgeUpdate" /f || true
}

# start_zelto EXE [VAR=VALUE...]: a fresh home (its config.txt lines from
# extra_config), Zelto started in it.
extra_config=
start_zelto() {
    local exe=$1
    shift
    home=$work/$scenario-home
    rm -rf "$home" "$work/calls.log" "$work/browser.log"
    mkdir -p "$home"
    printf 'net_ok=1\r\nonboarded=1\r\n%s' "$extra_config" >"$home/config.txt"
    env ZELTO_TEST_TIME_SCALE=4 "$@" FAKE_WEBVIEW2_LOG="$(winpath "$work/calls.log")" \
        "$wine_dir/wine64" "$exe" --home "$(winpath "$home")" >"$work/out.log" 2>&1 &
    zelto_pid=$!
}

# Waits for the Zelto process to end; sets exit_code to its exit code, or
# to "running".
wait_exit() {
    exit_code=running
    for _ in $(seq "${1:-50}"); do
        if ! kill -0 "$zelto_pid" 2>/dev/null; then
            exit_code=0
            wait "$zelto_pid" || exit_code=$?
            zelto_pid=
            return
        fi
        sleep 0.1
    done
}

stop_zelto() {
    if [ -n "$zelto_pid" ]; then
        kill "$zelto_pid" 2>/dev/null || true
        wait "$zelto_pid" 2>/dev/null || true
        zelto_pid=
    fi
    "$wine_dir/wineserver" -k 2>/dev/null || true
    "$wine_dir/wineserver" -w 2>/dev/null || true
}

# Polls until the main window is visible; prints the probe's line.
main_window_shown() {
    local line=
    for _ in $(seq 100); do
        line=$(probe window ZeltoMainWindow 100 || true)
        [[ "$line" =~ ^-?[0-9]+\ -?[0-9]+\ [0-9]+\ [0-9]+\ 1 ]] && break
        sleep 0.1
    done
    echo "$line"
}

log_of() { cat "$1" 2>/dev/null || true; }

# The browser runs as a process of its own: its note may come a little later.
browser_log() {
    for _ in $(seq 100); do [ -s "$work/browser.log" ] && break; sleep 0.1; done
    log_of "$work/browser.log"
}

read -r area_left area_top area_width area_height < <(probe workarea)
main_w=$((1240 < area_width - 40 ? 1240 : area_width - 40))
main_h=$((820 < area_height - 40 ? 820 : area_height - 40))
main_left=$((area_left + (area_width - main_w) / 2))
main_top=$((area_top + (area_height - main_h) / 2))

# No runtime: the splash, the browser notice, the page in the browser, the
# main window at its size and minimum, a second copy, closing.
scenario_fallback() {
    unregister_runtime
    start_zelto "$build/zelto.exe"
    local splash
    for _ in $(seq 100); do
        splash=$(probe window ZeltoSplash 20000 || true)
        [[ "$splash" =~ \ 1\ 0\ Zelto$ ]] && break
        sleep 0.05
    done
    expect "the splash is 600 x 380, centred in the work area" "$splash" \
        "^$((area_left + (area_width - 600) / 2)) $((area_top + (area_height - 380) / 2)) 600 380 1 0 Zelto$"
    local notice
    notice=$(probe dialog Zelto 20000 || true)
    expect "the browser notice" "$notice" \
        "Zelto opened in your web browser because the WebView2 runtime is not available\..*Keep this window open while you send or receive files\."
    shot fallback-notice
    probe press Zelto OK >/dev/null || fail "pressing OK on the notice"
    expect "the page opened in the browser" "$(browser_log)" "^http://127\.0\.0\.1:[0-9]+/$"
    expect "the log names the missing runtime" "$(log_of "$home/zelto.log")" "WebView2 create: hr=-2147024894"
    local main
    main=$(main_window_shown)
    expect "the main window: size, place, title" "$main" "^$main_left $main_top $main_w $main_h 1 0 Zelto - by Quorvix$"
    shot main-window-fallback
    expect "the window cannot be made smaller than 980 x 660" "$(probe shrink ZeltoMainWindow)" "^980 660$"

    probe minimize ZeltoMainWindow >/dev/null
    local second
    second=$(WINEDEBUG=-all "$wine_dir/wine64" "$build/zelto.exe" --home "$(winpath "$home")" 2>&1 | tr -d '\r' || true)
    expect "a second copy leaves, naming the first" "$second" "already running"
    local shown=
    for _ in $(seq 50); do
        shown=$(probe window ZeltoMainWindow)
        [[ "$shown" =~ \ 1\ 0\ Zelto ]] && break
        sleep 0.2
    done
    expect "the first copy's window comes forward" "$shown" " 1 0 Zelto - by Quorvix$"
    expect "and has the focus" "$(probe foreground)" "^ZeltoMainWindow$"
    shot second-copy

    probe close ZeltoMainWindow >/dev/null
    wait_exit 80
    expect "closing without transfers ends Zelto with code 0" "$exit_code" "^0$"
    stop_zelto
}

# The stand-in runtime: environment, controller, settings, navigation, the
# drop bridge, a new-window link, the three pickers, bounds that follow the
# window, /api/quit.
scenario_fake() {
    register_runtime
    start_zelto "$build/zelto.exe" FAKE_WEBVIEW2_ACTIONS=drop,newwindow,wait:2500,pick:files,pick:folder,pick:save,quit
    local splash
    for _ in $(seq 100); do
        splash=$(probe window ZeltoSplash 20000 || true)
        [[ "$splash" =~ \ 1\ 0\ Zelto$ ]] && break
        sleep 0.05
    done
    shot splash
    local dialog
    dialog=$(probe dialog "Zelto - choose files to send" 20000 || true)
    expect "the files picker (the system's own OK label)" "$dialog" "Open\|Cancel"
    main_window_shown >/dev/null
    probe resize ZeltoMainWindow 1300 880 >/dev/null
    shot picker-files
    probe press "Zelto - choose files to send" Cancel >/dev/null || fail "cancel the files picker"
    dialog=$(probe dialog "Zelto - choose folders to send" 10000 || true)
    expect "the folders picker's OK button" "$dialog" "Send this folder"
    shot picker-folders
    probe press "Zelto - choose folders to send" Cancel >/dev/null || fail "cancel the folders picker"
    dialog=$(probe dialog "Zelto - choose where to save" 10000 || true)
    expect "the save picker's OK button" "$dialog" "Save here"
    shot picker-save
    mkdir -p "$work/chosen folder"
    probe type "Zelto - choose where to save" "$(winpath "$work/chosen folder")" >/dev/null || fail "typing a folder"
    probe press "Zelto - choose where to save" "Save here" >/dev/null || fail "choosing the folder"
    wait_exit 100
    expect "/api/quit without transfers ends Zelto" "$exit_code" "^0$"

    local calls
    calls=$(log_of "$work/calls.log")
    local data
    data=$(winpath "$home")
    expect "the runtime's own entry, installed kind" "$calls" \
        "CreateWebViewEnvironmentWithOptionsInternal check=1 kind=0 userData=${data//\\/\\\\}\\\\WebView2"
    expect "a controller for the main window" "$calls" "Environment.CreateCoreWebView2Controller parent=ZeltoMainWindow"
    expect "the background colour" "$calls" "Controller2.put_DefaultBackgroundColor 255 4 9 7"
    expect "settings" "$calls" \
        "Settings.IsStatusBarEnabled 0.Settings.AreDefaultContextMenusEnabled 0.Settings.IsZoomControlEnabled 0.Settings.AreDevToolsEnabled 0"
    expect "the page's address" "$calls" "Navigate http://127\.0\.0\.1:[0-9]+/"
    expect "the dropped files' paths, the other object skipped" "$calls" \
        'PostWebMessageAsJson \{"type":"dropped","peer":"peer-7","paths":\["C:\\\\dropped\\\\first file\.txt","C:\\\\dropped\\\\été"\]\}'
    expect "one answer only (a message that is not a drop is ignored)" \
        "$(grep -c PostWebMessageAsJson <<<"$calls")" "^1$"
    expect "a new window is never the web view's" "$calls" "NewWindowRequested.put_Handled 1"
    expect "the link opens in the browser" "$(browser_log)" "https://example\.invalid/help"
    local client_w=$((1300 - (main_w - $(grep -m1 -o 'put_Bounds 0 0 [0-9]*' <<<"$calls" | awk '{print $4}'))))
    expect "the bounds follow the window" "$calls" "Controller.put_Bounds 0 0 $client_w "
    expect "canceled pickers answer 200 with no paths" "$(grep -c 'pick .* 200 OK {"paths":\[\]}' <<<"$calls")" "^2$"
    local chosen
    chosen=$(winpath "$work/chosen folder")
    contains "a chosen folder comes back as its full path" "$calls" \
        "POST /api/pick {\"mode\":\"save\"} -> HTTP/1.1 200 OK {\"paths\":[\"${chosen//\\/\\\\}\"]}"
    expect "/api/quit answered" "$calls" "POST /api/quit \{\} -> HTTP/1.1 200"
    expect "the log follows the chain" "$(log_of "$home/zelto.log")" \
        "WebView2 create: hr=0.*WebView2 environment: hr=0.*WebView2 controller: hr=0.*UI navigation: ok=1 status=0"
    stop_zelto
}

# Each step of the chain failing falls back to the browser.
scenario_failures() {
    register_runtime
    local step
    for step in create:create environment:environment controller:controller; do
        local fault=${step%%:*} logged=${step##*:}
        start_zelto "$build/zelto.exe" FAKE_WEBVIEW2_FAIL=$fault
        local notice
        notice=$(probe dialog Zelto 20000 || true)
        expect "$fault fails: the browser notice" "$notice" "WebView2 runtime is not available"
        expect "$fault fails: the page in the browser" "$(browser_log)" "^http://127\.0\.0\.1:[0-9]+/$"
        expect "$fault fails: logged" "$(log_of "$home/zelto.log")" "WebView2 $logged: hr=-[0-9]+"
        stop_zelto
    done
}

# A WebView2Loader.dll beside the program is used first; a minimized start
# shows no splash and the window minimized once the page has loaded.
scenario_loader() {
    register_runtime
    local beside=$work/program
    mkdir -p "$beside"
    cp "$build/zelto.exe" "$beside/zelto.exe"
    cp "$build/fake_webview2.dll" "$beside/WebView2Loader.dll"
    rm -rf "$work/calls.log"
    env FAKE_WEBVIEW2_LOG="$(winpath "$work/calls.log")" "$wine_dir/wine64" "$beside/zelto.exe" \
        --home "$(winpath "$work/loader-home")" --minimized >"$work/out.log" 2>&1 &
    zelto_pid=$!
    local main
    for _ in $(seq 100); do
        main=$(probe window ZeltoMainWindow 100 || true)
        [[ "$main" =~ \ 1\ 1\ Zelto ]] && break
        sleep 0.1
    done
    expect "a minimized start: the window minimized after the page loaded" "$main" " 1 1 Zelto - by Quorvix$"
    expect "no splash on a minimized start" "$(probe window ZeltoSplash 0 || echo none)" "^none$"
    expect "the loader beside the program answered" "$(head -n1 "$work/calls.log" 2>/dev/null)" \
        "^CreateCoreWebView2EnvironmentWithOptions userData="
    stop_zelto
}

# Quitting while a transfer runs asks first, from /api/quit and from the
# window alike; No keeps everything running, Yes ends Zelto. The transfer
# goes to a device that accepts the connection and never answers, so it
# stays active.
scenario_quit() {
    unregister_runtime
    register_runtime
    local port_file=$work/blackhole.port
    python3 -c 'import socket,sys,time
s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(16)
open(sys.argv[1],"w").write(str(s.getsockname()[1])); time.sleep(600)' "$port_file" &
    local blackhole=$!
    for _ in $(seq 50); do [ -s "$port_file" ] && break; sleep 0.1; done
    echo "payload" >"$work/payload.txt"
    local peer=0123456789abcdef0123456789abcdef
    extra_config=$(printf 'saved_peers=127.0.0.1:%s/%s/Silent\r\n' "$(cat "$port_file")" "$peer")
    start_zelto "$build/zelto.exe" ZELTO_TEST_TIME_SCALE=1 \
        FAKE_WEBVIEW2_ACTIONS="wait:2500,send:$peer:$(winpath "$work/payload.txt"),wait:500,quit"
    extra_config=
    local question
    question=$(probe dialog Zelto 30000 || true)
    expect "/api/quit during a transfer asks, Yes or No" "$question" \
        "^Yes\|No\|A transfer is still running\. Quit Zelto and stop it\?$"
    shot quit-question
    probe press Zelto No >/dev/null || fail "answering No"
    sleep 1
    expect "No keeps Zelto running" "$(probe window ZeltoMainWindow)" " 1 0 Zelto - by Quorvix$"
    probe close ZeltoMainWindow >/dev/null
    question=$(probe dialog Zelto 10000 || true)
    expect "closing the window asks too" "$question" "A transfer is still running"
    probe press Zelto Yes >/dev/null || fail "answering Yes"
    wait_exit 80
    expect "Yes ends Zelto with code 0" "$exit_code" "^0$"
    expect "the transfer was under way" "$(log_of "$work/calls.log")" 'POST /api/send .* -> HTTP/1.1 200'
    kill "$blackhole" 2>/dev/null || true
    stop_zelto
}

# At 144 DPI (150 %) the splash and the window grow by half, the window
# within the work area, and its minimum with them.
scenario_dpi() {
    register_runtime
    reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f
    "$wine_dir/wineserver" -k 2>/dev/null || true
    "$wine_dir/wineserver" -w 2>/dev/null || true
    start_zelto "$build/zelto.exe"
    local splash
    for _ in $(seq 100); do
        splash=$(probe window ZeltoSplash 20000 || true)
        [[ "$splash" =~ \ 1\ 0\ Zelto$ ]] && break
        sleep 0.05
    done
    expect "the splash at 144 DPI is 900 x 570" "$splash" "^-?[0-9]+ -?[0-9]+ 900 570 1 0 Zelto$"
    shot splash-144dpi
    # Within the work area, but never below the minimum, which wins where the
    # work area is smaller than that (here its height).
    local want_w=$((1860 < area_width - 40 ? 1860 : area_width - 40))
    local want_h=$((1230 < area_height - 40 ? 1230 : area_height - 40))
    want_w=$((want_w > 1470 ? want_w : 1470))
    want_h=$((want_h > 990 ? want_h : 990))
    expect "the main window at 144 DPI, within the work area" "$(main_window_shown)" "^-?[0-9]+ -?[0-9]+ $want_w $want_h 1 0 "
    expect "its minimum at 144 DPI is 1470 x 990" "$(probe shrink ZeltoMainWindow)" "^1470 990$"
    stop_zelto
    reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f
    "$wine_dir/wineserver" -k 2>/dev/null || true
    "$wine_dir/wineserver" -w 2>/dev/null || true
}

# The installer: a per-user install with a Start menu entry and an
# uninstaller listed under Apps; the uninstaller removes them again.
scenario_installer() {
    if [ ! -e "$build/zelto-setup.exe" ]; then
        fail "no zelto-setup.exe in $build"
        return
    fi
    local user_dir
    user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | grep -v /Public/ | head -n1)
    local program="$user_dir/Local/Programs/Zelto"
    local entry="$user_dir/Roaming/Microsoft/Windows/Start Menu/Programs/Zelto.lnk"
    local key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelto'
    "$wine_dir/wine64" "$build/zelto-setup.exe" /S >/dev/null 2>&1 || fail "the installer failed"
    for _ in $(seq 300); do [ -e "$entry" ] && break; sleep 0.1; done
    expect "the program is installed for this user" "$(ls "$program" 2>/dev/null | tr '\n' ' ')" "^uninstall\.exe zelto\.com zelto\.exe $"
    cmp -s "$program/zelto.exe" "$build/zelto.exe" || fail "the installed program differs from the build's"
    cmp -s "$program/zelto.com" "$build/zelto.com" || fail "the installed console twin differs from the build's"
    # The window program opens no console from the Start menu; its console
    # twin is one for scripts.
    expect "zelto.exe is a window program" "$(x86_64-w64-mingw32-objdump -p "$build/zelto.exe" | grep -m1 "^Subsystem")" \
        "Windows GUI"
    expect "zelto.com is a console program" "$(x86_64-w64-mingw32-objdump -p "$build/zelto.com" | grep -m1 "^Subsystem")" \
        "Windows CUI"
    expect "a Start menu entry" "$(ls "$entry" 2>/dev/null)" "Zelto\.lnk$"
    expect "listed under Apps with its uninstaller" "$("$wine_dir/wine64" reg query "$key" /v UninstallString 2>/dev/null | tr -d '\r')" \
        "uninstall\.exe"
    "$wine_dir/wine64" "$program/uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller failed"
    # The uninstaller runs on from a copy of itself in the temporary folder.
    for _ in $(seq 300); do [ -e "$program" ] || [ -e "$entry" ] || break; sleep 0.1; done
    expect "the uninstaller removes program and entry" "$(ls "$program" "$entry" 2>&1 | grep -c 'No such')" "^2$"
    expect "and the Apps listing" "$("$wine_dir/wine64" reg query "$key" 2>&1 | tr -d '\r' | grep -c UninstallString)" "^0$"
}

for scenario in "${scenarios[@]}"; do
    "scenario_$scenario"
done
if ((failures)); then
    echo "$failures check(s) failed; screenshots in $shots" >&2
    exit 1
fi
echo "all shell checks passed; screenshots in $shots"
