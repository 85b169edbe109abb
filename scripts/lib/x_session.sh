# shellcheck shell=bash
# Sourced by the scripts that drive the real tool under Xvfb, as an operator would: a scratch
# folder ($work), processes that end with the script ($pids), fail(), an X server, the simulated
# device, the tool's window and the operator's clicks. A script that must undo more at its exit
# defines before_exit(), which runs once those processes have ended.

work=$(mktemp -d)
pids=()
x_session_exit() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if declare -F before_exit >/dev/null; then before_exit; fi
    [ -z "$work" ] || rm -rf "$work"
}
trap x_session_exit EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }

# expect_exit_after_close PID CLOSE_COMMAND...: the operator closes the tool's window; the tool
# must end with status 0 within a second.
expect_exit_after_close() {
    local pid=$1 closed
    shift
    closed=$(now_ms)
    "$@" || fail "could not ask the window to close"
    while kill -0 "$pid" 2>/dev/null; do
        [ $(($(now_ms) - closed)) -lt 10000 ] || fail "the tool still runs 10 s after its window closed"
        sleep 0.02
    done
    local status=0
    wait "$pid" || status=$?
    local took=$(($(now_ms) - closed))
    echo "exit status $status, $took ms after the close"
    [ "$status" -eq 0 ] || fail "exit status $status after the window closed"
    [ "$took" -le 1000 ] || fail "the tool took more than a second to exit"
}

# start_xvfb WIDTHxHEIGHT [Xvfb options...]: a server of its own; sets DISPLAY.
start_xvfb() {
    local size=$1
    shift
    local ready
    ready=$(mktemp -p "$work")
    # Xvfb's own default is 100 dpi, which the tool would scale its window by (1.04): the
    # screenshots and the clicks' coordinates are for 96 unless the caller asks otherwise.
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -dpi 96 "$@" 3>"$ready" 2>/dev/null &
    XVFB_PID=$!
    pids+=("$XVFB_PID")
    for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
    [ -s "$ready" ] || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$ready")"
    unset QT_QPA_PLATFORM
}

# start_device_sim SIM [options...]: sets DEVICE to the pty it serves, or to the link to it that
# `--link PATH` asks for.
start_device_sim() {
    local sim=$1
    shift
    "$sim" "$@" >"$work/sim.out" &
    pids+=("$!")
    for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
    DEVICE=$(head -n 1 "$work/sim.out")
    [ -n "$DEVICE" ] || fail "the simulated device did not start"
    local previous= option
    for option in "$@"; do
        [ "$previous" = --link ] && DEVICE=$option
        previous=$option
    done
    return 0
}

# start_tool TOOL FOLDER PORTS: the tool started in FOLDER with PORTS as its port list; sets
# TOOL_PID and WINDOW once its window shows.
start_tool() {
    local tool=$1 folder=$2 ports=$3
    mkdir -p "$folder"
    (cd "$folder" && exec env TOVARO_SERIAL_PORTS="$ports" "$tool") 2>"$work/tool.err" &
    TOOL_PID=$!
    pids+=("$TOOL_PID")
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible \
        --name 'Tovaro 5816K Google Certificate Tool' | head -n 1) || true
    [ -n "$WINDOW" ] || fail "the tool's window did not appear: $(cat "$work/tool.err")"
    sleep 0.5
}

click() {
    xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
    sleep 0.3
}

# The operator's part: take the simulated port from the list, Connect, Start Certificate.
connect_port() {
    click 150 52
    xdotool key Return
    sleep 0.3
    click 325 52
}
connect_and_start() {
    connect_port
    click 90 160
}

# Where the form starts inside the tool's X window: 0, 0 unless something draws the window's
# frame into it (Wine does).
frame_x=0 frame_y=0

# status_is red|green: pixels of that colour in the status line, whose top is 100 px below the
# menu bar.
status_is() {
    local colour
    case "$1" in
    red) colour='$2 > 150 && $3 < 90 && $4 < 90' ;;
    green) colour='$3 > 100 && $2 < 60 && $4 < 60' ;;
    *) fail "status_is: no colour $1" ;;
    esac
    import -window "$WINDOW" -crop "411x40+$((180 + frame_x))+$((115 + frame_y))" -format '%c' \
        histogram:info:- 2>/dev/null |
        awk -F'[(),]' "{ if ($colour) found = 1 } END { exit !found }"
}

# expect_red_login_failure START_MS: the status line turns red about 7 s after Start, as the
# login check's two tries take; prints when.
expect_red_login_failure() {
    local start=$1 elapsed
    until status_is red; do
        [ $(($(now_ms) - start)) -lt 20000 ] || fail "no red status within 20 s"
        sleep 0.2
    done
    elapsed=$(($(now_ms) - start))
    echo "red login failure after $elapsed ms"
    [ "$elapsed" -ge 6000 ] && [ "$elapsed" -le 10000 ] || fail "red after $elapsed ms, not about 7 s"
}

result_box_open() {
    xdotool search --onlyvisible --name '^Result$' >/dev/null 2>&1
}

# The key the device must have stored for KEY_FILE: its text with LF line ends, as echo wrote it.
expected_stored_key() {
    tr -d '\r' <"$1"
    echo
}
