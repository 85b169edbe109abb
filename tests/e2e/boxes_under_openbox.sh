#!/usr/bin/env bash
# The real tool under openbox on Xvfb, scaled by SCALE as main.cpp scales it on a high-DPI
# screen: the Result box opens beside the window, clear of the status line and the start button,
# on the screen; it is a dialog without minimise or maximise, its verdict in the status line's
# colour; the "Error" box that Connect opens meanwhile goes above it; and a click on the window
# leaves Return to the Result box. OUT gets the screens.
#   boxes_under_openbox.sh BUILD_DIR SAMPLE_KEY OUT_DIR SCALE
set -euo pipefail
build=$1 sample=$2 out=$3 factor=$4
mkdir -p "$out"
source "$(dirname "$0")/../lib/test_lib.sh"
# The library's click points scale by $scale, in percent.
scale=$(awk -v f="$factor" 'BEGIN { printf "%d", f * 100 + 0.5 }')
name=openbox-${factor}x
fail_screenshot=$out/$name-failed.png

screen_w=1600 screen_h=900
start_xvfb ${screen_w}x${screen_h} || fail
start_openbox || fail

mkdir "$work/station"
cp "$build/tovaro-cert-tool" "$work/station/"
cp "$sample" "$work/station/Tovaro_5816K.key.encrypted"
start_device_sim "$build/tovaro-device-sim" --link "$work/ttySIM0" || fail
export QT_SCALE_FACTOR=$factor
start_tool "$work/station/tovaro-cert-tool" "$work/station" "$DEVICE" || fail

# The operator has the window in the middle of the screen, where the box used to open.
centre_window $screen_w $screen_h
click_form ports
xdotool key Return
sleep 0.3
click_form connect
click_form start
wait_for_box Result 40000 || fail
sleep 1
result=$(box_id Result)
import -window root "$out/$name.png"

box_clear_of_form "$result" "$screen_w" "$screen_h" || fail

# A dialog's title bar. The box asks for neither minimise nor maximise (its Motif hints give
# both functions and decorations, without MINIMIZE 0x8/0x20 or MAXIMIZE 0x10/0x40); openbox,
# which keeps a minimise button on every dialog whatever it asks, offers no maximise.
hints=$(xprop -id "$result" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | tr -d ' ')
echo "Motif hints $hints"
IFS=, read -r mflags mfunctions mdecorations _ <<<"$hints"
[ $((mflags & 3)) -eq 3 ] && [ $((mfunctions & 0x19)) -eq 0 ] && [ $((mdecorations & 0x61)) -eq 0 ] ||
    fail "the result box asks for minimise or maximise: Motif hints $hints"
actions=$(xprop -id "$result" _NET_WM_ALLOWED_ACTIONS)
! grep -q MAXIMIZE <<<"$actions" || fail "the result box can be maximised: $actions"
# The caption fits: the box is wider than the title bar's icon, caption and close button need.
read -r bl _ br _ <<<"$(frame_of "$result")"
[ $((br - bl)) -ge "$(form_px 200)" ] || fail "the result box is $((br - bl)) px wide: no room for its caption"
# PASS in the status line's green.
green=$(import -window "$result" -format '%c' histogram:info:- 2>/dev/null |
    awk -F'[(),]' '$3 > 100 && $2 < 60 && $4 < 60 { n += $1 } END { print n + 0 }')
echo "green pixels in the box: $green"
[ "$green" -ge "$(form_px 200)" ] || fail "the verdict is not green"

# Disconnect; another program (this script) takes the port; Connect fails with the Error box.
click_form connect
exec 9<"$work/ttySIM0"
timeout 10 flock -x 9 || fail "the tool still holds the port after Disconnect"
sleep 0.3
click_form connect
wait_for_box Error 5000 || fail
sleep 0.7
error=$(box_id Error)
import -window root "$out/$name-error.png"
echo "stacking: Result $(stacking_position "$result"), Error $(stacking_position "$error")"
[ "$(stacking_position "$error")" -gt "$(stacking_position "$result")" ] ||
    fail "the Error box is under the Result box"
[ "$(xdotool getactivewindow)" = "$error" ] || fail "the Error box has not the keyboard"
answer_box Error 3000 || fail

# The operator clicks the window, then answers the verdict with Return.
click_form empty
sleep 0.5
[ "$(xdotool getactivewindow)" = "$result" ] || fail "after a click on the window the Result box has not the keyboard"
answer_box Result 3000 || fail
kill -0 "$TOOL_PID" || fail "the tool ended with its result box"
echo "ok: $name"
