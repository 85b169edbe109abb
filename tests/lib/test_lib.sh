# shellcheck shell=bash
# The test library of the scripts that drive the real tool as an operator would: under Xvfb
# (tests/e2e, tests/packaging, tests/app, scripts/run and scripts/screenshot), under Wine
# (tests/windows) and in the USB guest (tests/realdevice/usb/agent.sh). It sources nothing of
# scripts/. As in git's t/test-lib-functions.sh, each function has its usage line, and:
# - a wait returns a status and leaves the reason in WHY; the caller decides (`... || fail`);
# - fail is the one way to fail: it says why and ends the script;
# - test_when_finished and test_atexit register what the end of the test undoes.
# Sourcing it makes a scratch folder, $work, which goes at the exit.

work=$(mktemp -d)
# Where no login made one (root, a guest, a chroot), the Qt programs started here get a runtime
# folder of their own, or Qt warns in each.
[ -n "${XDG_RUNTIME_DIR:-}" ] || { mkdir -m 0700 "$work/runtime" && export XDG_RUNTIME_DIR=$work/runtime; }
pids=()
WHY=
test_shell=$BASHPID

# The cleanups. Each script is one test (one ctest test), so the current test ends with the
# script, whether it passes, fails or is skipped:
# test_when_finished SCRIPT: SCRIPT runs as the test ends, while the processes it started ($pids)
#   still run: for what the test itself leaves (its files, its record);
# test_atexit SCRIPT: SCRIPT runs at the exit, once those processes have been stopped: for what
#   serves the test (a server, a mount).
# Each SCRIPT is eval'd, the last registered first; one that fails says so and fails the test.
# They are kept in $work, so one registered in a subshell (a `$(...)`, a pipeline) runs too.
test_when_finished() { printf '%s\0' "$1" >>"$work/.test_when_finished"; }
test_atexit() { printf '%s\0' "$1" >>"$work/.test_atexit"; }

# test_cleanups_run when_finished|atexit: those cleanups, the last one first; returns 1 if one
# failed.
test_cleanups_run() {
    local test_cleanups=() test_cleanup_at test_cleanups_failed=0
    [ -f "$work/.test_$1" ] || return 0
    mapfile -d '' -t test_cleanups <"$work/.test_$1"
    for ((test_cleanup_at = ${#test_cleanups[@]} - 1; test_cleanup_at >= 0; test_cleanup_at--)); do
        eval "${test_cleanups[test_cleanup_at]}" || {
            echo "FAIL: the cleanup failed: ${test_cleanups[test_cleanup_at]}" >&2
            test_cleanups_failed=1
        }
    done
    return "$test_cleanups_failed"
}

test_exit() {
    local status=$? cleanups_failed=0 pid
    # A child killed between its fork and its exec still has this trap: the exit is this shell's.
    [ "$BASHPID" = "$test_shell" ] || return "$status"
    test_cleanups_run when_finished || cleanups_failed=1
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    test_cleanups_run atexit || cleanups_failed=1
    [ -z "$work" ] || rm -rf "$work"
    # A passing or skipped test whose cleanup failed fails.
    if [ "$cleanups_failed" -eq 1 ] && { [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; }; then
        status=1
    fi
    exit "$status"
}
trap test_exit EXIT

# fail [MESSAGE]: says "FAIL: MESSAGE" (without one, the last wait's WHY) on stderr and ends the
# script; first the screen goes into $fail_screenshot, when a script set it.
fail() {
    [ -z "${fail_screenshot:-}" ] || import -window root "$fail_screenshot" 2>/dev/null || true
    echo "FAIL: ${*:-$WHY}" >&2
    exit 1
}

# now_ms: the time in milliseconds.
now_ms() { date +%s%3N; }

# wait_until LIMIT_MS INTERVAL WHAT COMMAND...: runs COMMAND every INTERVAL seconds until it
# succeeds; after LIMIT_MS ms, returns 1 with WHY "no WHAT within LIMIT_MS ms". What it waited for
# happened after NOT_YET_AT (when the last poll that missed it began; empty if none missed) and by
# SEEN_BY (when the poll that saw it ended), however slowly a busy machine ran the polls.
wait_until() {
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
        if [ $((begun - since)) -ge "$limit" ]; then
            WHY="no $what within $limit ms"
            return 1
        fi
        sleep "$interval"
    done
}

# wait_for_start WHAT PID LOG COMMAND...: waits for the program whose process is PID to be up
# (COMMAND succeeds); returns 1 at once if that process ends, with LOG (a file, or - for none) in
# WHY. CI runs the QEMU guests, Wine and the suites' tests side by side, and a machine whose cores
# are all busy starts a program in tens of seconds: the limit bounds a hang, it never measures
# speed.
start_limit_s=90
wait_for_start() {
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
            WHY="no $what$why"
            return 1
        fi
        sleep 0.05
    done
}

# expect_took BEFORE AFTER LOW HIGH WHAT: what wait_until last saw came LOW to HIGH ms after an
# action taken between the times BEFORE and AFTER (ms); returns 1 with WHY only when the times
# prove it came earlier or later: a poll or a screenshot that a busy machine runs late widens the
# bounds but never fails the check.
expect_took() {
    local before=$1 after=$2 low=$3 high=$4 what=$5
    local most=$((SEEN_BY - before)) least=$((${NOT_YET_AT:-$after} - after))
    [ "$least" -ge 0 ] || least=0
    echo "$what after $least to $most ms"
    if [ "$most" -lt "$low" ]; then
        WHY="$what after at most $most ms, not $low to $high ms"
        return 1
    fi
    if [ "$least" -gt "$high" ]; then
        WHY="$what after at least $least ms, not $low to $high ms"
        return 1
    fi
}

# expect_exit_after_close PID CLOSE_COMMAND...: the operator closes the tool's window; the tool
# must end with status 0 within a second. Returns 1 with WHY otherwise.
expect_exit_after_close() {
    local pid=$1 before after
    shift
    before=$(now_ms)
    "$@" || { WHY="could not ask the window to close" && return 1; }
    after=$(now_ms)
    wait_until 10000 0.02 "exit of the tool after its window closed" process_gone "$pid" || return 1
    local status=0
    wait "$pid" || status=$?
    echo "exit status $status"
    if [ "$status" -ne 0 ]; then
        WHY="exit status $status after the window closed"
        return 1
    fi
    expect_took "$before" "$after" 0 1000 "exit after the close"
}

# process_gone PID: the process PID has ended.
process_gone() { ! kill -0 "$1" 2>/dev/null; }

# start_xvfb WIDTHxHEIGHT [Xvfb options...]: a server of its own; sets DISPLAY and XVFB_PID.
start_xvfb() {
    local size=$1
    shift
    local ready
    ready=$(mktemp -p "$work")
    # Xvfb's own default is 100 dpi, which the tool would scale its window by (1.04): the
    # screenshots and the clicks' coordinates are for 96 unless the caller asks otherwise.
    # -noreset: a server resets when its last client leaves, and kills a client that connects
    # meanwhile; the waits' short-lived clients (xdpyinfo, xdotool) leave just before the tool,
    # openbox or the next poll connects.
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset -dpi 96 "$@" 3>"$ready" \
        2>"$work/xvfb.log" &
    XVFB_PID=$!
    pids+=("$XVFB_PID")
    wait_for_start "display from Xvfb" "$XVFB_PID" "$work/xvfb.log" test -s "$ready" || return 1
    export DISPLAY=":$(cat "$ready")"
    unset QT_QPA_PLATFORM
    # A program started now must find the display: it answers a client first, and an Xvfb that
    # went meanwhile says why.
    wait_for_start "answer from Xvfb's display" "$XVFB_PID" "$work/xvfb.log" display_answers
}
display_answers() { xdpyinfo >/dev/null 2>&1; }

# start_device_sim SIM [options...]: the simulated device, with an output file of its own;
# returns once the pty it serves exists, and the link to it that `--link PATH` asks for. Sets
# DEVICE to the pty, or to the link, and DEVICE_PID.
start_device_sim() {
    local sim=$1 link= previous= option out
    shift
    for option in "$@"; do
        [ "$previous" = --link ] && link=$option
        previous=$option
    done
    out=$(mktemp -p "$work" device-sim.XXXXXX)
    "$sim" "$@" >"$out" &
    DEVICE_PID=$!
    pids+=("$DEVICE_PID")
    wait_for_start "pty from the simulated device" "$DEVICE_PID" - \
        device_sim_serves "$out" "$link" || return 1
    DEVICE=${link:-$(head -n 1 "$out")}
}
# device_sim_serves OUT [LINK]: the device has written the whole first line of OUT, its pty, which
# exists, and LINK, where given, leads to that pty.
device_sim_serves() {
    local pty
    [ "$(wc -l <"$1")" -gt 0 ] && pty=$(head -n 1 "$1") && [ -c "$pty" ] || return 1
    [ -z "$2" ] || [ "$(readlink -f "$2")" = "$pty" ]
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
    wait_for_start "window of the tool" "$TOOL_PID" "$work/tool.err" new_tool_window || return 1
    sleep 0.5
}

# tool_alive: the tool ($TOOL_PID) still runs; otherwise returns 1 with its errors in WHY.
tool_alive() {
    kill -0 "$TOOL_PID" 2>/dev/null && return 0
    WHY="the tool died: $(cat "$work/tool.err" 2>/dev/null)"
    return 1
}

# port_held PORT: a program (the tool, once connected) has the serial port PORT open: it holds
# the port's lock, or its exclusive mode keeps this one from opening it (only root gets past it).
port_held() { ! flock -n -x "$1" true 2>/dev/null; }

# The form's geometry, the one table of it: in the form's pixels at 96 dpi, from the top left of
# the tool's X window on Linux (its menu bar included), the points the operator clicks ("X Y")
# and the parts of the window that the tests read ("X Y WIDTH HEIGHT").
declare -gA form_point=(
    [ports]="150 52"                # the port list
    [connect]="325 52"              # Connect / Disconnect
    [start]="90 160"                # Start Certificate
    [file]="20 11"                  # the File menu
    [empty]="450 225"               # a spot where the form has nothing
    [form]="0 0 613 242"            # the whole form
    [port_text]="93 47 98 15"       # the port list's entry, inside its box
    [connect_text]="267 47 117 13"  # the connect button's text (within it on Linux and Wine)
    [status]="180 115 411 40"       # the status line
    # The status line and Start Certificate, which no box may cover; below a menu bar of
    # menu_bar pixels they start at 90 + menu_bar.
    [run_controls]="30 90 561 91"
    [start_top]="90 88 1 40"        # a column down through the top border of Start
)
# Where the form starts inside the tool's X window (0, 0 unless something draws the window's
# frame into it, as Wine does), and the window's factor in percent at another display scaling.
frame_x=0 frame_y=0 scale=100

# form_px N: N of the form's pixels at 96 dpi in the window's pixels.
form_px() { echo $((($1 * scale + 50) / 100)); }

# form_xy NAME: where the form's point or part NAME lies in the tool's X window, as "X Y" or
# "X Y WIDTH HEIGHT".
form_xy() {
    local x y w h
    read -r x y w h <<<"${form_point[$1]}"
    x=$(($(form_px "$x") + frame_x)) y=$(($(form_px "$y") + frame_y))
    if [ -n "$w" ]; then echo "$x $y $(form_px "$w") $(form_px "$h")"; else echo "$x $y"; fi
}

# form_crop PART: the form's PART as ImageMagick's crop of the tool's X window, WxH+X+Y.
form_crop() {
    local x y w h
    read -r x y w h <<<"$(form_xy "$1")"
    echo "${w}x$h+$x+$y"
}

# click X Y: a click on the point X, Y of the tool's window $WINDOW.
click() {
    xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
    sleep 0.3
}

# click_form POINT: a click on the form's POINT (a name in form_point) in $WINDOW.
click_form() {
    local x y
    read -r x y <<<"$(form_xy "$1")"
    click "$x" "$y"
}

# list_closed_by KEY: the operator opens the port list of $WINDOW and closes it with KEY (Escape,
# or Return for a pick).
list_closed_by() {
    click_form ports
    xdotool key "$1"
    sleep 0.3
}

# file_menu_closed: the operator opens the File menu of $WINDOW and closes it with Escape.
file_menu_closed() {
    click_form file
    xdotool key Escape
    sleep 0.3
}

# popups: the lists and menus that show, one a line: windows that no window manager frames (the
# window manager's own among them).
popups() {
    local w stats
    for w in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
        stats=$(xwininfo -id "$w" -stats) || continue
        grep -q 'Map State: IsViewable' <<<"$stats" &&
            grep -q 'Override Redirect State: yes' <<<"$stats" && echo "$w"
    done
    return 0
}

# connect_port [PORT]: the operator takes the port from the list (typing PORT first, where
# given) and presses Connect, in $WINDOW.
connect_port() {
    click_form ports
    [ -z "${1:-}" ] || xdotool type --delay 40 "$1"
    xdotool key Return
    sleep 0.3
    click_form connect
}

# press_start: Start Certificate; the click came between the times (ms) STARTED_AFTER and
# STARTED_BY.
press_start() {
    STARTED_AFTER=$(now_ms)
    local x y
    read -r x y <<<"$(form_xy start)"
    xdotool mousemove --window "$WINDOW" "$x" "$y" click 1
    STARTED_BY=$(now_ms)
    sleep 0.3
}

# connect_and_start [PORT]: connect_port, then press_start.
connect_and_start() {
    connect_port "$@"
    press_start
}

# status_is red|green: pixels of that colour in the status line.
status_is() {
    local colour
    case "$1" in
    red) colour='$2 > 150 && $3 < 90 && $4 < 90' ;;
    green) colour='$3 > 100 && $2 < 60 && $4 < 60' ;;
    *) WHY="status_is: no colour $1" && return 2 ;;
    esac
    import -window "$WINDOW" -crop "$(form_crop status)" -format '%c' \
        histogram:info:- 2>/dev/null |
        awk -F'[(),]' "{ if ($colour) found = 1 } END { exit !found }"
}

# expect_red_login_failure STARTED_AFTER STARTED_BY: the status line turns red after the login
# check's two tries, which take 6.6 s, from the press of Start (which came between those times,
# in ms). Not sooner; how much later a busy machine lets the tool's polls end says nothing, so
# the count of tries is the device's record to check.
expect_red_login_failure() {
    wait_until 20000 0.2 "red status" status_is red &&
        expect_took "$1" "$2" 6000 20000 "red login failure"
}

# box_open [TITLE]: a box titled TITLE (Result unless given) shows.
box_open() {
    xdotool search --onlyvisible --name "^${1:-Result}\$" >/dev/null 2>&1
}
# result_box_open: the result box shows.
result_box_open() { box_open Result; }

# wait_for_box TITLE LIMIT_MS: the box titled TITLE shows within LIMIT_MS ms, while the tool
# ($TOOL_PID) runs; sets SEEN_BY and NOT_YET_AT as wait_until does.
wait_for_box() {
    wait_until "$2" 0.1 "$1 box" box_or_tool_gone "$1" || return 1
    box_open "$1" || tool_alive
}
# box_or_tool_gone TITLE: the box titled TITLE shows, or the tool has ended.
box_or_tool_gone() { box_open "$1" || process_gone "$TOOL_PID"; }

# answer_box TITLE [LIMIT_MS]: the operator presses Return, with the keyboard wherever it is; the
# box titled TITLE must go within LIMIT_MS ms (2000 unless given).
answer_box() {
    local title=$1
    xdotool key Return
    wait_until "${2:-2000}" 0.05 "end of the $title box after Return" box_gone "$title" ||
        { WHY="Return did not dismiss the $title box" && return 1; }
}
# box_gone TITLE: no box titled TITLE shows.
box_gone() { ! box_open "$1"; }

# dismiss_box TITLE [LIMIT_MS]: the operator gives the box titled TITLE the keyboard, as a click
# on it would (without a window manager a new window does not always get it), and answers it
# with Return (answer_box).
dismiss_box() {
    local box
    box=$(xdotool search --onlyvisible --name "^$1\$" | head -n 1)
    xdotool windowfocus "$box"
    sleep 0.2
    answer_box "$@"
}

# start_openbox: openbox manages the X server's windows, as a desktop's window manager does: what
# stays in front and what has the keyboard is then its to decide.
start_openbox() {
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=("$!")
    wait_for_start "openbox" "$!" "$work/openbox.log" openbox_up
}
openbox_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# client_geometry WINDOW: sets X, Y (on the screen), WIDTH and HEIGHT of WINDOW without the
# window manager's frame. (xdotool's position counts the frame's offset twice.)
client_geometry() {
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X:/ { print "X=" $NF }
        /Absolute upper-left Y:/ { print "Y=" $NF } /^ *Width:/ { print "WIDTH=" $NF }
        /^ *Height:/ { print "HEIGHT=" $NF }')"
}

# frame_of WINDOW: WINDOW's corners with the frame the window manager drew round it, as
# "L T R B" (R and B exclusive).
frame_of() {
    local X Y WIDTH HEIGHT extents l r t b
    client_geometry "$1"
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
    IFS=, read -r l r t b <<<"${extents:-0,0,0,0}"
    echo "$((X - l)) $((Y - t)) $((X + WIDTH + r)) $((Y + HEIGHT + b))"
}

# overlap L T R B L T R B: the two rectangles (R and B exclusive) share a pixel.
overlap() {
    [ "$1" -lt "$7" ] && [ "$5" -lt "$3" ] && [ "$2" -lt "$8" ] && [ "$6" -lt "$4" ]
}

# box_id TITLE: the X window of the box titled TITLE that shows, or nothing.
box_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }

# The height of $WINDOW's menu bar in the form's pixels, once measure_menu_bar has seen it: the
# style decides it.
menu_bar=
# measure_menu_bar: sets menu_bar from where the top border of Start shows on the screen: the
# first pixel of the form's start_top darker than the window's background, below the separator
# line. Nothing may cover that part of $WINDOW.
measure_menu_bar() {
    local X Y WIDTH HEIGHT x y w h top found
    client_geometry "$WINDOW"
    read -r x y w h <<<"$(form_xy start_top)"
    found=$(import -window root -depth 8 -crop "${w}x$h+$((X + x))+$((Y + y))" txt:- 2>/dev/null |
        awk -F'[,:( ]+' '!/^#/ && $3 < 225 { print $2; exit }')
    [ -n "$found" ] || { WHY="no border of Start below the menu bar" && return 1; }
    read -r x y w h <<<"${form_point[start_top]}"
    read -r _ top _ <<<"${form_point[run_controls]}"
    menu_bar=$(((found * 100 + scale / 2) / scale + y - top))
    echo "menu bar: $menu_bar px"
}

# box_clear_of_form BOX SCREEN_W SCREEN_H: the box's frame misses the status line and the start
# button of $WINDOW (the form's run_controls, where the menu bar that measure_menu_bar saw puts
# them, as far as the window shows them) and lies wholly on the screen.
box_clear_of_form() {
    local X Y WIDTH HEIGHT x y w h keep right bottom bl bt br bb
    client_geometry "$WINDOW"
    read -r x y w h <<<"${form_point[run_controls]}"
    y=$((y + ${menu_bar:?measure_menu_bar first}))
    # A window made smaller than the form cuts them off.
    right=$((X + $(form_px $((x + w))))) bottom=$((Y + $(form_px $((y + h)))))
    [ "$right" -le $((X + WIDTH)) ] || right=$((X + WIDTH))
    [ "$bottom" -le $((Y + HEIGHT)) ] || bottom=$((Y + HEIGHT))
    keep="$((X + $(form_px "$x"))) $((Y + $(form_px "$y"))) $right $bottom"
    read -r bl bt br bb <<<"$(frame_of "$1")"
    echo "box frame $bl,$bt to $br,$bb; status line and start button $keep"
    # shellcheck disable=SC2086
    ! overlap $bl $bt $br $bb $keep ||
        { WHY="the result box covers the status line or the start button" && return 1; }
    [ "$bl" -ge 0 ] && [ "$bt" -ge 0 ] && [ "$br" -le "$2" ] && [ "$bb" -le "$3" ] ||
        { WHY="the result box is not wholly on the screen" && return 1; }
}

# box_clear_of_window BOX: the box's frame misses the frame of $WINDOW.
box_clear_of_window() {
    local box window
    box=$(frame_of "$1") window=$(frame_of "$WINDOW")
    echo "box frame $box; window frame $window"
    # shellcheck disable=SC2086
    ! overlap $box $window || { WHY="the result box overlaps the window" && return 1; }
}

# move_frame X Y: $WINDOW's frame to X, Y of the screen, where the operator put it; returns 1 with
# WHY where it does not get there.
move_frame() {
    local l t r b
    xdotool windowmove "$WINDOW" "$1" "$2"
    sleep 0.3
    # Where the window manager put it for that: its frame or its client area.
    read -r l t r b <<<"$(frame_of "$WINDOW")"
    xdotool windowmove "$WINDOW" $((2 * $1 - l)) $((2 * $2 - t))
    sleep 0.3
    read -r l t r b <<<"$(frame_of "$WINDOW")"
    [ "$l $t" = "$1 $2" ] || { WHY="the window's frame went to $l,$t, not $1,$2" && return 1; }
}

# room_beside BOX SCREEN_W SCREEN_H: the screen has room for BOX's frame above, below, left or
# right of $WINDOW's frame.
room_beside() {
    local bl bt br bb l t r b
    read -r bl bt br bb <<<"$(frame_of "$1")"
    read -r l t r b <<<"$(frame_of "$WINDOW")"
    [ $(($3 - b)) -ge $((bb - bt)) ] || [ "$t" -ge $((bb - bt)) ] ||
        [ $(($2 - r)) -ge $((br - bl)) ] || [ "$l" -ge $((br - bl)) ]
}

# boxes_round_the_screen SCREEN_W SCREEN_H SHOTS: the operator clicks Start, which takes the
# focus, and answers the Result box (a run must end at once with its box); then, with $WINDOW's
# frame in the middle of the screen, at each of its edges and half off it, presses Space and
# answers the Result box: each box's frame lies on the screen, clear of the status line and
# Start, and clear of the window wherever the screen has room for it beside the window.
# SHOTS-WHERE.png get the screens. Returns 1 with WHY otherwise.
boxes_round_the_screen() {
    local sw=$1 sh=$2 l t r b w h x y place where box
    # Start takes the focus: where it is off the screen, Space on the window presses it.
    click_form start
    wait_for_box Result 40000 || return 1
    answer_box Result 3000 || return 1
    sleep 0.5
    read -r l t r b <<<"$(frame_of "$WINDOW")"
    w=$((r - l)) h=$((b - t)) x=$((($1 - (r - l)) / 2)) y=$((($2 - (b - t)) / 2))
    for place in "middle $x $y" "left 0 $y" "right $((sw - w)) $y" "top $x 0" \
        "bottom $x $((sh - h))" "half-off-left $((-w / 2)) $y" \
        "half-off-right $((sw - w / 2)) $y" "half-off-bottom $x $((sh - h / 2))"; do
        read -r where x y <<<"$place"
        move_frame "$x" "$y" || return 1
        xdotool windowactivate --sync "$WINDOW"
        xdotool key space
        wait_for_box Result 20000 || { WHY="$where: $WHY" && return 1; }
        sleep 0.5
        box=$(box_id Result)
        import -window root "$3-$where.png"
        echo "$where:"
        box_clear_of_form "$box" "$sw" "$sh" || { WHY="$where: $WHY" && return 1; }
        if room_beside "$box" "$sw" "$sh"; then
            box_clear_of_window "$box" || { WHY="$where: $WHY" && return 1; }
        else
            echo "no room beside the window"
        fi
        answer_box Result 3000 || return 1
        sleep 0.5 # the run gives the guard back
    done
}

# centre_window SCREEN_W SCREEN_H: $WINDOW, frame and all, in the middle of the screen, where the
# operator has it and where a box of its own would open over it.
centre_window() {
    local l t r b
    read -r l t r b <<<"$(frame_of "$WINDOW")"
    xdotool windowmove "$WINDOW" $((($1 - (r - l)) / 2)) $((($2 - (b - t)) / 2))
    sleep 0.5
}

# stacking_position WINDOW: WINDOW's place in the window manager's stacking order, 0 lowest.
stacking_position() {
    local i=0 w
    for w in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'); do
        [ $((w)) -eq "$1" ] && echo $i
        i=$((i + 1))
    done
}

# expected_stored_key KEY_FILE: the key the device must have stored for KEY_FILE: its text with
# LF line ends, as echo wrote it.
expected_stored_key() {
    tr -d '\r' <"$1"
    echo
}
