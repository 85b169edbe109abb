#!/usr/bin/env bash
# The real tool under openbox on Xvfb, scaled by FACTOR as main.cpp scales it on a high-DPI
# screen, and its Result box. OUT gets the screens.
#   boxes_under_openbox.sh BUILD_DIR SAMPLE_KEY OUT_DIR FACTOR keys
# The box opens beside the window in the middle of the screen, its frame clear of the window's;
# it is a dialog without minimise or maximise, its verdict in the status line's colour; the
# "Error" box that Connect opens meanwhile goes above it. Wherever the operator clicked last (the
# title bar, Start, Connect, an empty spot, the port list or the File menu opened and closed),
# Return or Space pressed on the window answers the box, and starts, toggles and opens nothing.
#   boxes_under_openbox.sh BUILD_DIR SAMPLE_KEY OUT_DIR FACTOR place WIDTHxHEIGHT
# On a screen of that size, with the window at each edge and half off the screen, the box's
# frame lies on the screen, clear of the status line and the start button, and clear of the
# window wherever the screen has room for it beside the window.
set -euo pipefail
build=$1 sample=$2 out=$3 factor=$4 scenario=$5 screen=${6:-1600x900}
mkdir -p "$out"
source "$(dirname "$0")/../lib/test_lib.sh"
# The library's click points scale by $scale, in percent.
scale=$(awk -v f="$factor" 'BEGIN { printf "%d", f * 100 + 0.5 }')
name=openbox-$scenario-${factor}x
[ "$scenario" = keys ] || name=openbox-$scenario-$screen-${factor}x
fail_screenshot=$out/$name-failed.png

screen_w=${screen%x*} screen_h=${screen#*x}
start_xvfb "$screen" || fail
start_openbox || fail

mkdir "$work/station"
cp "$build/tovaro-cert-tool" "$work/station/"
# Without a key file, a run ends within seconds with its FAIL box.
[ "$scenario" != keys ] || cp "$sample" "$work/station/Tovaro_5816K.key.encrypted"
start_device_sim "$build/tovaro-device-sim" --link "$work/ttySIM0" --record "$work/record" ||
    fail
export QT_SCALE_FACTOR=$factor
start_tool "$work/station/tovaro-cert-tool" "$work/station" "$DEVICE" || fail
measure_menu_bar || fail

# The windows of the tool that show, one a line.
tool_windows() { xdotool search --onlyvisible --pid "$TOOL_PID" 2>/dev/null | sort; }
no_popups=$(popups)
# How many runs the device saw begin.
runs_begun() { tr '\r' '\n' <"$work/record" | grep -cx root || true; }
# held or free: whether the tool holds the device's port (it is connected).
port_state() { port_held "$work/ttySIM0" && echo held || echo free; }

# verdict: Start, and its box; sets RESULT to it.
verdict() {
    press_start
    wait_for_box Result 40000 || fail
    sleep 0.5
    RESULT=$(box_id Result)
}

if [ "$scenario" = place ]; then
    connect_port
    boxes_round_the_screen "$screen_w" "$screen_h" "$out/$name" || fail
    echo "ok: $name"
    exit 0
fi

# The operator has the window in the middle of the screen, where the box used to open.
centre_window $screen_w $screen_h
connect_port
verdict
import -window root "$out/$name.png"
box_clear_of_form "$RESULT" "$screen_w" "$screen_h" || fail
box_clear_of_window "$RESULT" || fail

# A dialog's title bar. The box asks for neither minimise nor maximise (its Motif hints give
# both functions and decorations, without MINIMIZE 0x8/0x20 or MAXIMIZE 0x10/0x40); openbox,
# which keeps a minimise button on every dialog whatever it asks, offers no maximise.
hints=$(xprop -id "$RESULT" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | tr -d ' ')
echo "Motif hints $hints"
IFS=, read -r mflags mfunctions mdecorations _ <<<"$hints"
[ $((mflags & 3)) -eq 3 ] && [ $((mfunctions & 0x19)) -eq 0 ] && [ $((mdecorations & 0x61)) -eq 0 ] ||
    fail "the result box asks for minimise or maximise: Motif hints $hints"
actions=$(xprop -id "$RESULT" _NET_WM_ALLOWED_ACTIONS)
! grep -q MAXIMIZE <<<"$actions" || fail "the result box can be maximised: $actions"
# The caption fits: the box is wider than the title bar's icon, caption and close button need.
read -r bl _ br _ <<<"$(frame_of "$RESULT")"
[ $((br - bl)) -ge "$(form_px 200)" ] ||
    fail "the result box is $((br - bl)) px wide: no room for its caption"
# PASS in the status line's green.
green=$(import -window "$RESULT" -format '%c' histogram:info:- 2>/dev/null |
    awk -F'[(),]' '$3 > 100 && $2 < 60 && $4 < 60 { n += $1 } END { print n + 0 }')
echo "green pixels in the box: $green"
[ "$green" -ge "$(form_px 200)" ] || fail "the verdict is not green"

# Disconnect; another program (this script) takes the port; Connect fails with the Error box.
click_form connect
exec 9<"$work/ttySIM0"
timeout 10 flock -x 9 || fail "the tool still holds the port after Disconnect"
click_form connect
wait_for_box Error 5000 || fail
sleep 0.7
error=$(box_id Error)
import -window root "$out/$name-error.png"
echo "stacking: Result $(stacking_position "$RESULT"), Error $(stacking_position "$error")"
[ "$(stacking_position "$error")" -gt "$(stacking_position "$RESULT")" ] ||
    fail "the Error box is under the Result box"
[ "$(xdotool getactivewindow)" = "$error" ] || fail "the Error box has not the keyboard"
answer_box Error 3000 || fail
exec 9<&-

# key_answers_box KEY WHAT ACTION...: with a verdict open, the operator does ACTION (WHAT names
# it), which leaves the keyboard on the window, and presses KEY: the box goes, and nothing else
# happens: no run begins, Connect keeps its state, no list or menu opens.
key_answers_box() {
    local key=$1 what=$2 runs state
    shift 2
    "$@"
    [ "$(xdotool getactivewindow)" = "$WINDOW" ] || fail "after $what the window has not the keyboard"
    runs=$(runs_begun) state=$(port_state)
    xdotool key "$key"
    wait_until 2000 0.05 "end of the Result box" box_gone Result ||
        fail "$key after $what did not answer the Result box"
    sleep 0.7
    [ "$(tool_windows)" = "$WINDOW" ] || fail "$key after $what opened a window: $(tool_windows)"
    [ "$(popups)" = "$no_popups" ] || fail "$key after $what opened a list or a menu"
    [ "$(runs_begun)" = "$runs" ] || fail "$key after $what began a run"
    [ "$(port_state)" = "$state" ] || fail "$key after $what toggled Connect"
    echo "ok: $key after $what"
}
title_bar() {
    local extents
    extents=$(xprop -id "$WINDOW" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
    xdotool mousemove --window "$WINDOW" 100 $((-$(cut -d, -f3 <<<"$extents") / 2)) click 1
    sleep 0.3
}

key_answers_box Return "a click on an empty spot" click_form empty

# From here on each verdict is the FAIL of a run without a key file, which ends within seconds.
rm "$work/station/Tovaro_5816K.key.encrypted"
click_form connect
wait_until 5000 0.1 "the tool holding the port" port_held "$work/ttySIM0" || fail
verdict
key_answers_box Return "a click on the title bar" title_bar
verdict
key_answers_box space "a click on Start" click_form start
verdict
key_answers_box space "a click on Connect" click_form connect
click_form connect
wait_until 5000 0.1 "the tool holding the port again" port_held "$work/ttySIM0" || fail
verdict
key_answers_box space "a click on an empty spot" click_form empty
verdict
key_answers_box space "the port list closed by Escape" list_closed_by Escape
verdict
key_answers_box Return "the port list closed by a pick" list_closed_by Return
verdict
key_answers_box Return "the File menu closed by Escape" file_menu_closed
verdict
key_answers_box space "the File menu closed by Escape" file_menu_closed
tool_alive || fail
echo "ok: $name"
