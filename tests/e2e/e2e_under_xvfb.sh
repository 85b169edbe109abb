#!/usr/bin/env bash
# The real tool under Xvfb against the real simulated device, driven as an operator would:
# pick the port, connect, start. Real time, so only a few runs.
#   e2e_under_xvfb.sh BUILD_DIR SAMPLE_KEY OUT_DIR pass|silent
set -euo pipefail
build=$1 sample=$2 out=$3 scenario=$4
mkdir -p "$out"
source "$(dirname "$0")/../support/x_session.sh"
now_ms() { date +%s%3N; }

start_xvfb 800x400

# The key with CR LF line ends: the device must store it with LF.
mkdir "$work/station"
cp "$build/tovaro-cert-tool" "$work/station/"
sed 's/$/\r/' "$sample" >"$work/station/Tovaro_5816K.key.encrypted"

login=always
[ "$scenario" = silent ] && login=never
start_device_sim "$build/tovaro-device-sim" --login "$login" --key-out "$work/stored.key"
start_tool "$work/station/tovaro-cert-tool" "$work/station" "$DEVICE"

# Red pixels in the status line, whose top is 100 px below the menu bar.
status_is_red() {
    import -window "$WINDOW" -crop 411x40+180+115 -format '%c' histogram:info:- 2>/dev/null |
        awk -F'[(),]' '{ if ($2 > 150 && $3 < 90 && $4 < 90) found = 1 } END { exit !found }'
}

connect_and_start
start=$(now_ms)

case "$scenario" in
pass)
    until result_box_open; do
        [ $(($(now_ms) - start)) -lt 40000 ] || fail "no result box within 40 s"
        sleep 0.2
    done
    elapsed=$(($(now_ms) - start))
    sleep 0.5
    import -window root "$out/e2e-pass.png"
    echo "result box after $elapsed ms"
    [ "$elapsed" -ge 19500 ] && [ "$elapsed" -le 32000 ] || fail "box after $elapsed ms, not about 20 s"
    expected_stored_key "$work/station/Tovaro_5816K.key.encrypted" >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "stored key differs from the key file"
    ;;
silent)
    until status_is_red; do
        [ $(($(now_ms) - start)) -lt 20000 ] || fail "no red status within 20 s"
        sleep 0.2
    done
    elapsed=$(($(now_ms) - start))
    echo "red login failure after $elapsed ms"
    [ "$elapsed" -ge 6000 ] && [ "$elapsed" -le 10000 ] || fail "red after $elapsed ms, not about 7 s"
    sleep 1 # the ending's last steps: the progress bar leaves its busy indicator
    import -window root "$out/e2e-silent.png"
    ! result_box_open || fail "a result box after a login failure"
    [ ! -e "$work/stored.key" ] || fail "a key was stored"
    ;;
*) fail "unknown scenario $scenario" ;;
esac
kill -0 "$TOOL_PID" || fail "the tool died"
echo "ok: $scenario"
