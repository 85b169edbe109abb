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

# poll_until LIMIT_MS INTERVAL WHAT COMMAND...: runs COMMAND every INTERVAL seconds until it
# succeeds, and fails with "no WHAT within LIMIT_MS ms" after that long. What it waited for
# happened after NOT_YET_AT (when the last poll that missed it began; empty if none missed) and
# by SEEN_BY (when the poll that saw it ended), however slowly a busy machine ran the polls.
poll_until() {
    local limit=$1 interval=$2 what=$3 since begun
    shift 3
    since=$(now_ms)
    NOT_YET_AT=
    while :; do
        begun=$(now_ms)
        if "$@"; then
            SEEN_BY=$(now_ms)
            return 0
        fi
        NOT_YET_AT=$begun
        [ $((begun - since)) -lt "$limit" ] || fail "no $what within $limit ms"
        sleep "$interval"
    done
}

# await_start WHAT PID LOG COMMAND...: waits for the program whose process is PID to be up
# (COMMAND succeeds), and fails at once if that process ends. A failure shows LOG, a file, or
# nothing for "-". CI runs the QEMU guests, Wine and the suites' tests side by side, and a machine
# whose cores are all busy starts a program in tens of seconds: the limit bounds a hang, it never
# measures speed.
start_limit_s=90
await_start() {
    local what=$1 pid=$2 log=$3 since why
    shift 3
    since=$(now_ms)
    until "$@"; do
        why=
        kill -0 "$pid" 2>/dev/null || why=": its process ended"
        [ -n "$why" ] || [ $(($(now_ms) - since)) -lt $((start_limit_s * 1000)) ] ||
            why=" within $start_limit_s s"
        if [ -n "$why" ]; then
            [ "$log" = - ] || why+=": $(cat "$log" 2>/dev/null)"
            fail "no $what$why"
            return 1 # the USB guest's agent has a fail() that returns
        fi
        sleep 0.05
    done
}

# expect_took BEFORE AFTER LOW HIGH WHAT: what poll_until last saw came LOW to HIGH ms after an
# action taken between the times BEFORE and AFTER (ms). Fails only when the times prove it came
# earlier or later: a poll or a screenshot that a busy machine runs late widens the bounds but
# never fails the check.
expect_took() {
    local before=$1 after=$2 low=$3 high=$4 what=$5
    local most=$((SEEN_BY - before)) least=$((${NOT_YET_AT:-$after} - after))
    [ "$least" -ge 0 ] || least=0
    echo "$what after $least to $most ms"
    [ "$most" -ge "$low" ] || fail "$what after at most $most ms, not $low to $high ms"
    [ "$least" -le "$high" ] || fail "$what after at least $least ms, not $low to $high ms"
}

# expect_exit_after_close PID CLOSE_COMMAND...: the operator closes the tool's window; the tool
# must end with status 0 within a second.
expect_exit_after_close() {
    local pid=$1 before after
    shift
    before=$(now_ms)
    "$@" || fail "could not ask the window to close"
    after=$(now_ms)
    gone() { ! kill -0 "$pid" 2>/dev/null; }
    poll_until 10000 0.02 "exit of the tool after its window closed" gone
    local status=0
    wait "$pid" || status=$?
    echo "exit status $status"
    [ "$status" -eq 0 ] || fail "exit status $status after the window closed"
    expect_took "$before" "$after" 0 1000 "exit after the close"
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
    await_start "display from Xvfb" "$XVFB_PID" - test -s "$ready"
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
    await_start "pty from the simulated device" "$!" - test -s "$work/sim.out"
    DEVICE=$(head -n 1 "$work/sim.out")
    [ -n "$DEVICE" ] || fail "the simulated device did not start"
    local previous= option
    for option in "$@"; do
        [ "$previous" = --link ] && DEVICE=$option
        previous=$option
    done
    return 0
}

# new_tool_window [KNOWN...]: sets WINDOW to a shown window of the tool that is none of KNOWN.
new_tool_window() {
    local w
    for w in $(xdotool search --onlyvisible --name 'Tovaro 5816K Google Certificate Tool' \
        2>/dev/null); do
        [[ " $* " == *" $w "* ]] || { WINDOW=$w && return 0; }
    done
    return 1
}

# start_tool TOOL FOLDER PORTS: the tool started in FOLDER with PORTS as its port list; sets
# TOOL_PID and WINDOW once its window shows.
start_tool() {
    local tool=$1 folder=$2 ports=$3
    mkdir -p "$folder"
    (cd "$folder" && exec env TOVARO_SERIAL_PORTS="$ports" "$tool") 2>"$work/tool.err" &
    TOOL_PID=$!
    pids+=("$TOOL_PID")
    await_start "window of the tool" "$TOOL_PID" "$work/tool.err" new_tool_window
    sleep 0.5
}

click() {
    xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
    sleep 0.3
}

# The operator's part: take the simulated port from the list and Connect.
connect_port() {
    click 150 52
    xdotool key Return
    sleep 0.3
    click 325 52
}
# connect_and_start: connect_port, then Start Certificate. The press of Start came between the
# times (ms) STARTED_AFTER and STARTED_BY.
connect_and_start() {
    connect_port
    STARTED_AFTER=$(now_ms)
    xdotool mousemove --window "$WINDOW" 90 160 click 1
    STARTED_BY=$(now_ms)
    sleep 0.3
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

# expect_red_login_failure STARTED_AFTER STARTED_BY: the status line turns red after the login
# check's two tries, which take 6.6 s, from the press of Start (which came between those times,
# in ms). Not sooner; how much later a busy machine lets the tool's polls end says nothing, so
# the count of tries is the device's record to check.
expect_red_login_failure() {
    poll_until 20000 0.2 "red status" status_is red
    expect_took "$1" "$2" 6000 20000 "red login failure"
}

result_box_open() {
    xdotool search --onlyvisible --name '^Result$' >/dev/null 2>&1
}

# The key the device must have stored for KEY_FILE: its text with LF line ends, as echo wrote it.
expected_stored_key() {
    tr -d '\r' <"$1"
    echo
}
