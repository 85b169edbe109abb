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

start_xvfb 1024x768 || fail
start_openbox || fail
start_device_sim "$build/tovaro-device-sim" --link "$work/alpha" || fail
alpha_pid=$DEVICE_PID
start_device_sim "$build/tovaro-device-sim" --link "$work/bravo" || fail
start_tool "$build/tovaro-cert-tool" "$work/station" "$work/alpha:$work/bravo" || fail
centre_window 1024 768

if [ "$case" = connected ]; then
    click_form connect
    port_held "$work/alpha" || fail "Connect did not open alpha"
fi

# The operator opens the list: alpha, the current entry, lies under the pointer.
click_form ports
import -window root "$out/$name-open.png"

# Alpha goes while the list is open.
kill "$alpha_pid"
wait "$alpha_pid" 2>/dev/null || true
[ ! -e "$work/alpha" ] || fail "alpha's link is still there"
if [ "$case" = connected ]; then
    wait_until 10000 0.1 "red status line after alpha went" status_is red || fail
    ! port_held "$work/bravo" || fail "the tool holds bravo"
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
    port_held "$work/bravo" && fail "a click on the row that showed alpha, and Connect, opened bravo"
    fail
}
! port_held "$work/bravo" || fail "the tool holds bravo"
import -window root "$out/$name-error.png"
answer_box Error 3000 || fail

# Alpha back under its name: Connect on its entry opens it.
start_device_sim "$build/tovaro-device-sim" --link "$work/alpha" || fail
click_form connect
port_held "$work/alpha" || fail "Connect did not open alpha once it was back"
! port_held "$work/bravo" || fail "the tool holds bravo"
! box_open Error || fail "an Error box for alpha once it was back"
echo "ok: $name"
