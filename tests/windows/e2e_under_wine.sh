#!/usr/bin/env bash
# The real tovaro-cert-tool.exe under Wine against the simulated device, driven as an operator
# would. The device's pseudo-terminal is reached through a link that Wine offers as the COM port
# PORT (HKLM\Software\Wine\Ports): the tool finds it in its own port list. Real time, so only a
# few runs; OUT gets the last screen of each.
#   e2e_under_wine.sh STATION SAMPLE_KEY SCENARIO PORT OUT
# STATION is the tool's folder as installed, TOVARO_DEVICE_SIM the Linux simulated device,
# WINEPREFIX the test prefix of under_wine.sh.
# Scenarios: pass fail login-failure disconnect second-instance close-mid-run unplug
#   box-in-front dpi-96 dpi-120 dpi-144 (the display scaling of 100, 125 and 150 %)
#   keys-answer-box boxes-96 boxes-120 boxes-144 (the Result box and the Error box under openbox at those scales)
#   place-WIDTHxHEIGHT-DPI (under openbox, on a screen of that size at that scaling, the Result
#   box beside the window in the middle of the screen, at each edge and half off it)
set -euo pipefail
# TOVARO_E2E_PORT replaces PORT (scripts/screenshot: the COM3 of a typical adapter).
station=$1 sample=$2 scenario=$3 port=${TOVARO_E2E_PORT:-$4} out=$5
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
wine_guard
source "$here/../lib/test_lib.sh"

screen_w=1280 screen_h=720
case "$scenario" in
boxes-*) screen_w=1600 screen_h=900 ;;
place-*)
    screen=${scenario#place-} screen=${screen%-*}
    screen_w=${screen%x*} screen_h=${screen#*x}
    ;;
esac
start_xvfb ${screen_w}x${screen_h} || fail
# The screen as a failure left it, for a look afterwards.
fail_screenshot=$out/$scenario.png
test_atexit 'wineserver -k 2>/dev/null || true'

# A prefix and wineserver of its own, which go with the run: the scenarios run side by side.
wine_prefix_copy "$work/prefix"
dpi=96
case "$scenario" in
dpi-* | boxes-* | place-*)
    dpi=${scenario##*-}
    wine_run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
        >/dev/null 2>&1
    ;;
esac
managed=false
if [[ $scenario == boxes-* || $scenario == place-* ]]; then
    # What stays in front and what takes the keys is the window manager's: Wine leaves its
    # windows to openbox, which draws their frames.
    managed=true
    wine_run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d Y /f >/dev/null 2>&1
    start_openbox || fail
fi

# The key with CR LF line ends, beside the installed tool: the device must store it with LF.
cp -r "$station" "$work/station"
sed 's/$/\r/' "$sample" >"$work/station/Tovaro_5816K.key.encrypted"
# Without it, each run ends within seconds with its FAIL box.
[[ $scenario != place-* ]] || rm "$work/station/Tovaro_5816K.key.encrypted"

sim_options=()
case "$scenario" in
fail) sim_options=(--store-fails) ;;
login-failure) sim_options=(--login never) ;;
esac
link=$work/$port
start_device_sim "$TOVARO_DEVICE_SIM" --link "$link" --key-out "$work/stored.key" \
    --record "$work/record" "${sim_options[@]}" || fail
sim_pid=$DEVICE_PID
touch "$work/record"

# PORT is the only port of the prefix, and no COM link leads to any pty but the device's. Wine
# lists a port of Software\Wine\Ports (in SERIALCOMM) only once its server starts again.
wine_ports_only "$port" "$link" || fail "could not leave $port the prefix's only port"
wineserver -p >"$work/wineserver.log" 2>&1
wine_run cmd /c exit >/dev/null 2>&1
wine_com_links_checked "$link" || fail "a COM port of the prefix leads to another pty"

# Wine draws the window's frame itself (no window manager): the form starts this far into the X
# window, and the close button sits at the right end of the title bar.
frame_x=4 frame_y=21
close_button() {
    local width
    width=$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^WIDTH=//p')
    xdotool mousemove --window "$1" $((width - 15)) 12 click 1
}

# start_wine_tool: one more copy of the tool from the station; sets TOOL_PID and WINDOW.
started_windows=()
start_wine_tool() {
    (cd "$work/station" && exec env -u TOVARO_SERIAL_PORTS "$WINELOADER" ./tovaro-cert-tool.exe) \
        2>>"$work/tool.err" &
    TOOL_PID=$!
    pids+=("$TOOL_PID")
    wait_for_start "window of the tool" "$TOOL_PID" "$work/tool.err" \
        new_tool_window "${started_windows[@]}" || fail
    started_windows+=("$WINDOW")
    sleep 0.5
}


# The connect button as the operator reads it, with the focus on the port list and the pointer
# away, into the picture $1.
button_look() {
    click_form ports
    xdotool key Escape
    local x y
    read -r x y <<<"$(form_xy empty)"
    xdotool mousemove --window "$WINDOW" "$x" "$y"
    sleep 0.3
    import -window "$WINDOW" -crop "$(form_crop connect_text)" +repage "$1"
}
same_look() { compare -metric AE "$1" "$2" null: 2>/dev/null; }

# The descriptors of the tool and of its wineserver that are open on the device $1.
descriptors_on() {
    local p
    for p in "$TOOL_PID" $(pgrep -x -d ' ' wineserver64 || true) $(pgrep -x -d ' ' wineserver || true); do
        [ "$p" = "$TOOL_PID" ] || { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null |
            grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        find "/proc/$p/fd" -lname "$1*" 2>/dev/null
    done
}

# What a passing run sends, byte for byte: the login, the key's echo (its text with LF line
# ends, quoted for the shell) and the store, clean-up, restart and check.
expected_transcript() {
    printf 'root\rcd /home/root/\r'
    printf "echo '"
    tr -d '\r' <"$1" | sed "s/'/'\\\\''/g"
    printf "' > Device.key.encrypted\r"
    printf 'stop\rteeStoreKey -g -e -f Device.key.encrypted\rrm -rf /factory/client.*\r'
    printf 'rm -rf Device.key.encrypted\rrestart\rls /factory\r'
}

wait_for_record() {
    local text=$1 limit=$2 deadline=$((SECONDS + $2))
    until grep -qF "$text" "$work/record"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the device got no '$text' within $limit s"
        sleep 0.1
    done
}

start_wine_tool
first_pid=$TOOL_PID first_window=$WINDOW
if $managed; then
    # openbox frames the client area, whose pixels are the form's scaled by the display's factor.
    frame_x=0 frame_y=0 scale=$((dpi * 100 / 96))
    # Where openbox put it first, nothing covers it.
    measure_menu_bar || fail
elif [ "$dpi" != 96 ]; then
    # The window as a whole grows by the display's factor, Wine's frame about alike: against the
    # form in its 4 + 21 px frame at 96 dpi, within 5 % (Wine may keep the frame).
    eval "$(xdotool getwindowgeometry --shell "$WINDOW" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    echo "window at $dpi dpi: ${WIDTH}x${HEIGHT}"
    read -r _ _ form_w form_h <<<"${form_point[form]}"
    within() { [ $(($1 * 9600 / ($2 * dpi))) -ge 95 ] && [ $(($1 * 9600 / ($2 * dpi))) -le 105 ]; }
    within "$WIDTH" $((form_w + 8)) && within "$HEIGHT" $((form_h + 25)) ||
        fail "the window is ${WIDTH}x${HEIGHT} at $dpi dpi, not scaled by $dpi/96"
    scale=$((dpi * 100 / 96))
    frame_x=$(((WIDTH - (form_w * dpi + 48) / 96) / 2))
    frame_y=$((HEIGHT - (form_h * dpi + 48) / 96 - frame_x))
fi
[ "$scenario" = unplug ] && button_look "$work/connect.png"
# The operator has the window in the middle of the screen, where the box used to open.
if $managed; then centre_window $screen_w $screen_h; fi
connect_port "$port"
box_open Error && fail "Connect failed: the tool could not open $port"

if [ "$scenario" = unplug ]; then
    # Idle and connected, the adapter goes: the device's side of the line closes.
    button_look "$work/disconnect.png"
    same_look "$work/connect.png" "$work/disconnect.png" && fail "the button looks the same connected"
    status_is red && fail "the status is red before the unplug"
    pty=$(readlink "$link")
    [ -n "$(descriptors_on "$pty")" ] || fail "the tool holds no descriptor of $pty while connected"
    kill "$sim_pid"
    since=$(now_ms)
    until status_is red; do
        # The watch asks the port 4 times a second; the margin is for a machine whose cores are busy.
        [ $(($(now_ms) - since)) -lt 15000 ] || fail "the status did not turn red within 15 s"
        sleep 0.1
    done
    echo "red status $(($(now_ms) - since)) ms after the unplug"
    button_look "$work/unplugged.png"
    same_look "$work/connect.png" "$work/unplugged.png" ||
        fail "the button does not read Connect after the unplug"
    [ -z "$(descriptors_on "$pty")" ] || fail "the tool still holds $pty: $(descriptors_on "$pty")"
    box_open Error && fail "an Error box after the unplug"
    expect_exit_after_close "$TOOL_PID" close_button "$WINDOW" || fail
    echo "ok: $scenario"
    exit 0
fi

case "$scenario" in
dpi-*)
    # The longest status text, beside the window's other texts and its title.
    import -window "$WINDOW" "$out/$scenario-start.png" 2>/dev/null || true
    press_start
    wait_for_record 'cd /home/root/' 10
    sleep 0.5
    import -window "$WINDOW" "$out/$scenario.png"
    echo "ok: $scenario (look at $out/$scenario.png)"
    exit 0
    ;;
esac

if [[ $scenario == place-* ]]; then
    boxes_round_the_screen "$screen_w" "$screen_h" "$out/$scenario" || fail
    echo "ok: $scenario"
    exit 0
fi

if [ "$scenario" = second-instance ]; then
    # Wine does not enforce share mode 0 between programs as Windows does, so only a second
    # process of ours can be refused here: a second copy of the tool, which finds the port taken.
    start_wine_tool
    second_pid=$TOOL_PID second_window=$WINDOW
    connect_port "$port"
    wait_for_box Error 3000 || fail
    echo "the second copy was refused $port"
    dismiss_box Error || fail
    expect_exit_after_close "$second_pid" close_button "$second_window" || fail
    # The first still holds a working link: its run reaches the device.
    TOOL_PID=$first_pid WINDOW=$first_window
    press_start
    wait_for_record 'root' 5
    expect_exit_after_close "$first_pid" close_button "$first_window" || fail
    echo "ok: $scenario"
    exit 0
fi

press_start
started_after=$STARTED_AFTER start=$STARTED_BY
case "$scenario" in
pass)
    wait_for_box Result 40000 || fail
    expect_took "$started_after" "$start" 19500 32000 "PASS box" || fail
    expected_transcript "$work/station/Tovaro_5816K.key.encrypted" >"$work/expected.record"
    cmp "$work/record" "$work/expected.record" || fail "the device got other bytes than the script's"
    expected_stored_key "$work/station/Tovaro_5816K.key.encrypted" >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "stored key differs from the key file"
    status_is red && fail "the status is red after a pass"
    dismiss_box Result || fail
    kill -0 "$TOOL_PID" || fail "the tool ended with its result box"
    # scripts/screenshot windows takes this for the README; no time stamps in the file.
    sleep 0.3
    import -window "$WINDOW" -strip -define png:exclude-chunks=date,time "$out/window.png"
    expect_exit_after_close "$TOOL_PID" close_button "$WINDOW" || fail
    ;;
fail)
    wait_for_box Result 40000 || fail
    echo "FAIL box after $(($(now_ms) - start)) ms"
    status_is red || fail "the status is not red after a failed store"
    # With the result box still open.
    expect_exit_after_close "$TOOL_PID" close_button "$WINDOW" || fail
    ;;
login-failure)
    expect_red_login_failure "$started_after" "$start" || fail
    sleep 1 # the ending's last steps
    box_open Result && fail "a result box after a login failure"
    [ ! -e "$work/stored.key" ] || fail "a key was stored"
    # Two tries at the login, nothing else.
    printf 'root\rroot\r' | cmp "$work/record" - || fail "the device got more than two logins"
    expect_exit_after_close "$TOOL_PID" close_button "$WINDOW" || fail
    ;;
disconnect)
    # In the pause after the store, the operator presses Disconnect.
    wait_for_record teeStoreKey 15
    click_form connect
    wait_for_box Result 3000 || fail
    echo "FAIL box $(($(now_ms) - start)) ms after the start"
    status_is red || fail "the status is not red after the link closed"
    sent=$(wc -c <"$work/record")
    sleep 1
    [ "$(wc -c <"$work/record")" -eq "$sent" ] || fail "the device got more after Disconnect"
    grep -q 'rm -rf' "$work/record" && fail "the script went on after Disconnect"
    dismiss_box Result || fail
    expect_exit_after_close "$TOOL_PID" close_button "$WINDOW" || fail
    ;;
close-mid-run)
    # Past the login and the key's echo, inside the long pause before the key check.
    wait_for_record restart 15
    sleep 1
    sent=$(wc -c <"$work/record")
    expect_exit_after_close "$TOOL_PID" close_button "$WINDOW" || fail
    sleep 0.5
    [ "$(wc -c <"$work/record")" -eq "$sent" ] || fail "the device got more after the window closed"
    grep -q 'ls /factory' "$work/record" && fail "the key check ran"
    ;;
boxes-*)
    wait_for_box Result 40000 || fail
    sleep 1
    result=$(box_id Result)
    import -window root "$out/wine-$dpi.png"
    box_clear_of_form "$result" "$screen_w" "$screen_h" || fail

    # Disconnect; a second copy of the tool takes the port (Wine enforces no share mode, the
    # tool's own lock is what makes a port busy here); Connect fails with the Error box.
    click_form connect
    start_wine_tool
    second_window=$WINDOW WINDOW=$first_window
    xdotool windowmove "$second_window" 0 0
    sleep 0.3
    WINDOW=$second_window
    connect_port "$port"
    WINDOW=$first_window
    box_open Error && fail "the second copy could not take $port"
    xdotool windowminimize "$second_window"
    sleep 0.5
    click_form connect
    wait_for_box Error 5000 || fail
    sleep 0.7
    error=$(box_id Error)
    import -window root "$out/wine-$dpi-error.png"
    # Wine makes the Error box topmost too, so both orders can show: the Result box must have let
    # go of its own topmost state meanwhile, and take it back once the Error box has closed.
    above() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
    above "$result" && fail "the Result box stays topmost above the window's Error box"
    echo "stacking: Result $(stacking_position "$result"), Error $(stacking_position "$error")"
    [ "$(stacking_position "$error")" -gt "$(stacking_position "$result")" ] ||
        fail "the Error box is under the Result box"
    [ "$(xdotool getactivewindow)" = "$error" ] || fail "the Error box has not the keyboard"
    answer_box Error 3000 || fail
    wait_until 3000 0.1 "the Result box topmost again" above "$result" || fail

    # The operator opens and closes the port list and the File menu, which leave the keyboard on
    # the window, and answers the verdict with Return: the window passes the key on to the box,
    # and opens neither again.
    no_popups=$(popups)
    list_closed_by Escape
    file_menu_closed
    [ "$(xdotool getactivewindow)" = "$WINDOW" ] || fail "after its menu the window has not the keyboard"
    answer_box Result 3000 || fail "Return on the window did not answer the Result box"
    sleep 0.5
    [ "$(popups)" = "$no_popups" ] || fail "Return on the window opened a list or a menu"
    kill -0 "$TOOL_PID" || fail "the tool ended with its result box"
    ;;
keys-answer-box)
    # The operator clicks the window, then answers the verdict with Return, which the window
    # passes on to the box.
    wait_for_box Result 40000 || fail
    sleep 0.5
    click_form empty
    sleep 0.5
    answer_box Result 3000 || fail "Return on the window did not answer the result box"
    kill -0 "$TOOL_PID" || fail "the tool ended with its result box"
    expect_exit_after_close "$TOOL_PID" close_button "$WINDOW" || fail
    ;;
box-in-front)
    # The verdict takes the keyboard as it appears: Return answers it, with no click on it.
    wait_for_box Result 40000 || fail
    sleep 0.5
    answer_box Result || fail "Return did not reach the result box as it appeared"
    # That it stays above the window after a click there is tst_win32_result_box's check
    # (WS_EX_TOPMOST): without a window manager Wine raises the clicked window's X window above
    # a topmost one, so the screen cannot show it here.
    kill -0 "$TOOL_PID" || fail "the tool ended with its result box"
    expect_exit_after_close "$TOOL_PID" close_button "$WINDOW" || fail
    ;;
*) fail "unknown scenario $scenario" ;;
esac
echo "ok: $scenario"
