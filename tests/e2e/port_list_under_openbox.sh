#!/usr/bin/env bash
# The real tool under openbox on Xvfb, with two simulated adapters, alpha and bravo: the operator
# has the port list open when alpha goes, connected (CASE connected) or not (CASE idle). The open
# list keeps its rows, so a click on the row that showed alpha picks alpha, which the list then
# shows as unplugged: Connect gives the Error box and opens no other port. Once alpha is back,
# Connect opens it. OUT gets the screens.
#   port_list_under_openbox.sh BUILD_DIR OUT_DIR connected|idle
set -euo pipefail
build=$1 out=$2 case=$3
mkdir -p "$out"
source "$(dirname "$0")/../lib/test_lib.sh"
name=port-list-$case
fail_screenshot=$out/$name-failed.png

# start_adapter NAME: a simulated device behind the link $work/NAME; ADAPTER_PID is its process.
start_adapter() {
    start_device_sim "$build/tovaro-device-sim" --link "$work/$1" || return 1
    ADAPTER_PID=$DEVICE_PID
}

# tool_holds PORT: the tool has PORT open. It holds the port's lock, and only root gets past its
# exclusive mode to try.
tool_holds() {
    { exec 8<"$1"; } 2>/dev/null || return 0
    local free=0
    flock -n 8 || free=$?
    exec 8<&-
    [ "$free" -ne 0 ]
}

start_xvfb 1024x768 || fail
start_openbox || fail
start_adapter alpha || fail
alpha_pid=$ADAPTER_PID
start_adapter bravo || fail
start_tool "$build/tovaro-cert-tool" "$work/station" "$work/alpha:$work/bravo" || fail
centre_window 1024 768

if [ "$case" = connected ]; then
    click_form connect
    tool_holds "$work/alpha" || fail "Connect did not open alpha"
fi

# The operator opens the list: alpha, the current entry, lies under the pointer.
click_form ports
import -window root "$out/$name-open.png"

# Alpha goes while the list is open.
kill "$alpha_pid"
wait "$alpha_pid" 2>/dev/null || true
[ ! -e "$work/alpha" ] || fail "alpha's link is still there"
if [ "$case" = connected ]; then
    let_go() { status_is red; }
    wait_until 10000 0.1 "red status line after alpha went" let_go || fail
    ! tool_holds "$work/bravo" || fail "the tool holds bravo"
else
    # Long enough for the watch to see it and the list to follow, if it would under the pointer.
    sleep 2
fi
import -window root "$out/$name-gone.png"

# A hand on the row moves a little before it clicks.
read -r x y <<<"$(form_xy ports)"
xdotool mousemove --window "$WINDOW" "$x" $((y + 2))
sleep 0.2
click "$x" $((y + 2))
import -window root "$out/$name-picked.png"
click_form connect
wait_for_box Error 5000 || {
    tool_holds "$work/bravo" && fail "a click on the row that showed alpha, and Connect, opened bravo"
    fail
}
! tool_holds "$work/bravo" || fail "the tool holds bravo"
import -window root "$out/$name-error.png"
answer_box Error 3000 || fail

# Alpha back under its name: Connect on its entry opens it.
start_adapter alpha || fail
click_form connect
tool_holds "$work/alpha" || fail "Connect did not open alpha once it was back"
! tool_holds "$work/bravo" || fail "the tool holds bravo"
! box_open Error || fail "an Error box for alpha once it was back"
echo "ok: $name"
