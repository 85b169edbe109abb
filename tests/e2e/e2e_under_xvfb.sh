#!/usr/bin/env bash
# The real tool under Xvfb against the real simulated device, driven as an operator would:
# pick the port, connect, start. Real time, so only a few runs.
#   e2e_under_xvfb.sh BUILD_DIR SAMPLE_KEY OUT_DIR pass|silent
set -euo pipefail
build=$1 sample=$2 out=$3 scenario=$4
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }

Xvfb -displayfd 3 -screen 0 800x400x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM

# The key with CR LF line ends: the device must store it with LF.
mkdir "$work/station"
cp "$build/tovaro-cert-tool" "$work/station/"
sed 's/$/\r/' "$sample" >"$work/station/Tovaro_5816K.key.encrypted"

login=always
[ "$scenario" = silent ] && login=never
"$build/tovaro-device-sim" --login "$login" --key-out "$work/stored.key" >"$work/sim.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
device=$(head -n 1 "$work/sim.out")
[ -n "$device" ] || fail "the simulated device did not start"

TOVARO_SERIAL_PORTS="$device" "$work/station/tovaro-cert-tool" 2>"$work/tool.err" &
tool=$!
pids+=($tool)
wid=$(xdotool search --sync --onlyvisible --name 'Tovaro 5816K Google Certificate Tool' | head -n 1)
sleep 0.5

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.3; }
# Red pixels in the status line, whose top is 100 px below the menu bar.
status_is_red() {
    import -window "$wid" -crop 411x40+180+115 -format '%c' histogram:info:- 2>/dev/null |
        awk -F'[(),]' '{ if ($2 > 150 && $3 < 90 && $4 < 90) found = 1 } END { exit !found }'
}
box_open() { xdotool search --onlyvisible --name '^Result$' >/dev/null 2>&1; }

click 150 52     # the port list: open it and take the simulated port
xdotool key Return
sleep 0.3
click 325 52     # Connect
click 90 160     # Start Certificate
start=$(now_ms)

case "$scenario" in
pass)
    until box_open; do
        [ $(( $(now_ms) - start )) -lt 40000 ] || fail "no result box within 40 s"
        sleep 0.2
    done
    elapsed=$(( $(now_ms) - start ))
    sleep 0.5
    import -window root "$out/e2e-pass.png"
    echo "result box after $elapsed ms"
    [ "$elapsed" -ge 19500 ] && [ "$elapsed" -le 32000 ] || fail "box after $elapsed ms, not about 20 s"
    box=$(xdotool search --onlyvisible --name '^Result$' | head -n 1)
    import -window "$box" "$work/box.png"
    # The box says PASS: compare the stored key with the key file, LF line ends, as echo wrote it.
    { tr -d '\r' <"$work/station/Tovaro_5816K.key.encrypted"; echo; } >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "stored key differs from the key file"
    ;;
silent)
    until status_is_red; do
        [ $(( $(now_ms) - start )) -lt 20000 ] || fail "no red status within 20 s"
        sleep 0.2
    done
    elapsed=$(( $(now_ms) - start ))
    echo "red login failure after $elapsed ms"
    [ "$elapsed" -ge 6000 ] && [ "$elapsed" -le 10000 ] || fail "red after $elapsed ms, not about 7 s"
    sleep 1  # the ending's last steps: the progress bar leaves its busy indicator
    import -window root "$out/e2e-silent.png"
    box_open && fail "a result box after a login failure"
    [ ! -e "$work/stored.key" ] || fail "a key was stored"
    ;;
*) fail "unknown scenario $scenario" ;;
esac
kill -0 "$tool" || fail "the tool died"
echo "ok: $scenario"
