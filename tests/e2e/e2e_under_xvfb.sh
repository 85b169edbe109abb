#!/usr/bin/env bash
# The real tool under Xvfb against the real simulated device, driven as an operator would:
# pick the port, connect, start. Real time, so only a few runs.
# The window is closed as a window manager's close button would, by CLOSE_WINDOW.
#   e2e_under_xvfb.sh BUILD_DIR SAMPLE_KEY OUT_DIR pass|silent|close-mid-run|answer-box CLOSE_WINDOW
set -euo pipefail
build=$1 sample=$2 out=$3 scenario=$4 close_window=$5
mkdir -p "$out"
source "$(dirname "$0")/../../scripts/lib/x_session.sh"

start_xvfb 800x400

# The key with CR LF line ends: the device must store it with LF.
mkdir "$work/station"
cp "$build/tovaro-cert-tool" "$work/station/"
sed 's/$/\r/' "$sample" >"$work/station/Tovaro_5816K.key.encrypted"

login=always
[ "$scenario" = silent ] && login=never
start_device_sim "$build/tovaro-device-sim" --login "$login" --key-out "$work/stored.key" \
    --record "$work/record"
start_tool "$work/station/tovaro-cert-tool" "$work/station" "$DEVICE"

connect_and_start

case "$scenario" in
pass)
    poll_until 40000 0.2 "result box" result_box_open
    sleep 0.5
    import -window root "$out/e2e-pass.png"
    expect_took "$STARTED_AFTER" "$STARTED_BY" 19500 32000 "result box"
    expected_stored_key "$work/station/Tovaro_5816K.key.encrypted" >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "stored key differs from the key file"
    # With the result box still open.
    expect_exit_after_close "$TOOL_PID" "$close_window" "$WINDOW"
    ;;
silent)
    expect_red_login_failure "$STARTED_AFTER" "$STARTED_BY"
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
    poll_until 30000 0.1 "restart on the device" restarted
    sent=$(wc -c <"$work/record")
    expect_exit_after_close "$TOOL_PID" "$close_window" "$WINDOW"
    sleep 0.5
    [ "$(wc -c <"$work/record")" -eq "$sent" ] || fail "the device got more after the window closed"
    ! grep -q 'ls /factory' "$work/record" || fail "the key check ran"
    ;;
answer-box)
    # The operator's last click was on the window's Start button; the verdict comes 20 s later
    # and Return answers it: the box took the keyboard from the window when it appeared (there
    # is no window manager to give it).
    poll_until 40000 0.2 "result box" result_box_open
    sleep 0.5
    xdotool key Return
    for _ in $(seq 40); do result_box_open || break; sleep 0.05; done
    import -window root "$out/e2e-answer-box.png"
    ! result_box_open || fail "Return did not reach the result box"
    kill -0 "$TOOL_PID" || fail "the tool ended with its result box"
    expect_exit_after_close "$TOOL_PID" "$close_window" "$WINDOW"
    ;;
*) fail "unknown scenario $scenario" ;;
esac
[ "$scenario" != silent ] || kill -0 "$TOOL_PID" || fail "the tool died"
echo "ok: $scenario"
