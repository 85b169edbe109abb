#!/usr/bin/env bash
# The real tool under Xvfb against the real simulated device, driven as an operator would:
# pick the port, connect, start. Real time, so only a few runs.
# The window is closed as a window manager's close button would, by CLOSE_WINDOW.
#   e2e_under_xvfb.sh BUILD_DIR SAMPLE_KEY OUT_DIR pass|silent|close-mid-run|answer-box CLOSE_WINDOW
set -euo pipefail
build=$1 sample=$2 out=$3 scenario=$4 close_window=$5
mkdir -p "$out"
source "$(dirname "$0")/../lib/test_lib.sh"

start_xvfb 800x400 || fail

# The key with CR LF line ends: the device must store it with LF.
mkdir "$work/station"
cp "$build/tovaro-cert-tool" "$work/station/"
sed 's/$/\r/' "$sample" >"$work/station/Tovaro_5816K.key.encrypted"

login=always
[ "$scenario" = silent ] && login=never
start_device_sim "$build/tovaro-device-sim" --login "$login" --key-out "$work/stored.key" \
    --record "$work/record" || fail
start_tool "$work/station/tovaro-cert-tool" "$work/station" "$DEVICE" || fail

connect_and_start

case "$scenario" in
pass)
    wait_for_box Result 40000 || fail
    sleep 0.5
    import -window root "$out/e2e-pass.png"
    expect_took "$STARTED_AFTER" "$STARTED_BY" 19500 32000 "result box" || fail
    expected_stored_key "$work/station/Tovaro_5816K.key.encrypted" >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "stored key differs from the key file"
    # With the result box still open.
    expect_exit_after_close "$TOOL_PID" "$close_window" "$WINDOW" || fail
    ;;
silent)
    expect_red_login_failure "$STARTED_AFTER" "$STARTED_BY" || fail
    sleep 1 # the ending's last steps: the progress bar leaves its busy indicator
    import -window root "$out/e2e-silent.png"
    ! result_box_open || fail "a result box after a login failure"
    # Two tries at the login, nothing else.
    printf 'root\rroot\r' | cmp "$work/record" - || fail "the device got more than two logins"
    [ ! -e "$work/stored.key" ] || fail "a key was stored"
    ;;
close-mid-run)
    # Past the login and the key's echo, inside the long pause before the key check.
    restarted() { grep -q 'restart' "$work/record"; }
    wait_until 30000 0.1 "restart on the device" restarted || fail
    sent=$(wc -c <"$work/record")
    expect_exit_after_close "$TOOL_PID" "$close_window" "$WINDOW" || fail
    sleep 0.5
    [ "$(wc -c <"$work/record")" -eq "$sent" ] || fail "the device got more after the window closed"
    ! grep -q 'ls /factory' "$work/record" || fail "the key check ran"
    ;;
answer-box)
    # The operator's last click was on the window's Start button; the verdict comes 20 s later
    # and Return answers it: the box took the keyboard from the window when it appeared (there
    # is no window manager to give it).
    wait_for_box Result 40000 || fail
    sleep 0.5
    answered=0
    answer_box Result || answered=$?
    import -window root "$out/e2e-answer-box.png"
    [ "$answered" -eq 0 ] || fail "Return did not reach the result box"
    kill -0 "$TOOL_PID" || fail "the tool ended with its result box"
    expect_exit_after_close "$TOOL_PID" "$close_window" "$WINDOW" || fail
    ;;
*) fail "unknown scenario $scenario" ;;
esac
[ "$scenario" != silent ] || kill -0 "$TOOL_PID" || fail "the tool died"
echo "ok: $scenario"
