# shellcheck shell=bash disable=SC2154,SC2034
# Sourced by the packaging tests: one certificate run of an installed tool under Xvfb against the
# simulated device, driven as an operator would (as tests/e2e/e2e_under_xvfb.sh does).
# The sourcing script provides $work (a temporary folder it removes), the array `pids` (killed at
# its exit) and fail(). scripts/screenshot uses it too.

# operator_run TOOL KEY_FILE DEVICE_SIM SCREENSHOT
# Starts TOOL (the link on the PATH), picks the simulated port, connects, starts, and waits for
# the result box; then the device must have stored exactly the text of KEY_FILE, which lies
# beside the real executable and nowhere else the tool could look. The tool keeps running, its
# window id in OPERATOR_WINDOW, with the result box open beside the window.
operator_run() {
    local tool=$1 key=$2 sim=$3 screenshot=$4

    # Large enough that the result box, centred on the screen, stays clear of the window.
    Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    pids+=("$!")
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$work/display")"
    unset QT_QPA_PLATFORM

    "$sim" --restart-delay-ms 5000 --key-out "$work/stored.key" >"$work/sim.out" &
    pids+=("$!")
    for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
    local device
    device=$(head -n 1 "$work/sim.out")
    [ -n "$device" ] || fail "the simulated device did not start"

    # Started from a folder without a key, so only the executable's own folder can supply it.
    mkdir -p "$work/elsewhere"
    (cd "$work/elsewhere" && exec env TOVARO_SERIAL_PORTS="$device" "$tool") 2>"$work/tool.err" &
    local tool_pid=$!
    pids+=("$tool_pid")
    local wid
    wid=$(timeout 20 xdotool search --sync --onlyvisible \
        --name 'Tovaro 5816K Google Certificate Tool' | head -n 1) || true
    [ -n "$wid" ] || fail "the tool's window did not appear: $(cat "$work/tool.err")"
    sleep 0.5

    click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.3; }
    click 150 52 # the port list: open it and take the simulated port
    xdotool key Return
    sleep 0.3
    click 325 52 # Connect
    click 90 160 # Start Certificate

    local deadline=$((SECONDS + 60))
    until xdotool search --onlyvisible --name '^Result$' >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || fail "no result box within 60 s"
        kill -0 "$tool_pid" 2>/dev/null || fail "the tool died: $(cat "$work/tool.err")"
        sleep 0.2
    done
    sleep 0.5
    import -window root "$screenshot" 2>/dev/null || true

    # A tool that looked beside the link would have refused the run with "Key file not found".
    [ -f "$work/stored.key" ] || fail "the device stored no key: the tool did not read $key" \
        "(screen: $screenshot)"
    { tr -d '\r' <"$key"; echo; } >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "the stored key differs from $key"
    OPERATOR_WINDOW=$wid
    echo "ok: a run through $tool stored the key from $key"
}
