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
source "$(dirname "$0")/../../scripts/lib/x_session.sh"
# The library's click points scale by $scale, in percent.
scale=$(awk -v f="$factor" 'BEGIN { printf "%d", f * 100 + 0.5 }')
name=openbox-${factor}x
fail() {
    import -window root "$out/$name-failed.png" 2>/dev/null || true
    echo "FAIL: $*" >&2
    exit 1
}

screen_w=1600 screen_h=900
start_xvfb ${screen_w}x${screen_h}
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=("$!")
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
await_start "openbox" "$!" "$work/openbox.log" wm_up

mkdir "$work/station"
cp "$build/tovaro-cert-tool" "$work/station/"
cp "$sample" "$work/station/Tovaro_5816K.key.encrypted"
start_device_sim "$build/tovaro-device-sim" --link "$work/ttySIM0"
export QT_SCALE_FACTOR=$factor
start_tool "$work/station/tovaro-cert-tool" "$work/station" "$DEVICE"

# s N: N form pixels on the screen.
s() { awk -v n="$1" -v f="$factor" 'BEGIN { printf "%d", n * f + 0.5 }'; }
sclick() {
    xdotool mousemove --window "$WINDOW" "$(s "$1")" "$(s "$2")" click 1
    sleep 0.4
}
# The frame's corners of window $1: L T R B (R, B exclusive), from openbox's frame extents.
frame_of() {
    local X Y WIDTH HEIGHT extents
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
    IFS=, read -r l r t b <<<"${extents:-0,0,0,0}"
    echo "$((X - l)) $((Y - t)) $((X + WIDTH + r)) $((Y + HEIGHT + b))"
}
overlap() { # L T R B L T R B
    [ "$1" -lt "$7" ] && [ "$5" -lt "$3" ] && [ "$2" -lt "$8" ] && [ "$6" -lt "$4" ]
}
box_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }

# The operator has the window in the middle of the screen, where the box used to open.
read -r l t r b <<<"$(frame_of "$WINDOW")"
xdotool windowmove "$WINDOW" $(((screen_w - (r - l)) / 2)) $(((screen_h - (b - t)) / 2))
sleep 0.5
sclick 150 52
xdotool key Return
sleep 0.3
sclick 325 52
sclick 90 160
poll_until 40000 0.2 "result box" result_box_open
sleep 1
result=$(box_id Result)
import -window root "$out/$name.png"

# Clear of the status line and the start button (the form's 30,90 to 591,181, below a menu bar
# of at most 23 px), and on the screen.
eval "$(xdotool getwindowgeometry --shell "$WINDOW" | grep -E '^(X|Y)=')"
keep="$((X + $(s 30))) $((Y + $(s 90))) $((X + $(s 591))) $((Y + $(s 204)))"
read -r bl bt br bb <<<"$(frame_of "$result")"
echo "result box frame $bl,$bt to $br,$bb; status line and start button $keep"
# shellcheck disable=SC2086
! overlap $bl $bt $br $bb $keep || fail "the result box covers the status line or the start button"
[ "$bl" -ge 0 ] && [ "$bt" -ge 0 ] && [ "$br" -le "$screen_w" ] && [ "$bb" -le "$screen_h" ] ||
    fail "the result box is not wholly on the screen"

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
[ $((br - bl)) -ge "$(s 200)" ] || fail "the result box is $((br - bl)) px wide: no room for its caption"
# PASS in the status line's green.
green=$(import -window "$result" -format '%c' histogram:info:- 2>/dev/null |
    awk -F'[(),]' '$3 > 100 && $2 < 60 && $4 < 60 { n += $1 } END { print n + 0 }')
echo "green pixels in the box: $green"
[ "$green" -ge "$(s 200)" ] || fail "the verdict is not green"

# Disconnect; another program (this script) takes the port; Connect fails with the Error box.
sclick 325 52
exec 9<"$work/ttySIM0"
flock -x 9
sleep 0.3
sclick 325 52
poll_until 5000 0.1 "Error box" test -n "$(box_id Error)"
sleep 0.7
error=$(box_id Error)
import -window root "$out/$name-error.png"
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
position() { local i=0 w; for w in $stacking; do [ $((w)) -eq "$1" ] && echo $i; i=$((i + 1)); done; }
echo "stacking (bottom first): $stacking; Result $(position "$result"), Error $(position "$error")"
[ "$(position "$error")" -gt "$(position "$result")" ] || fail "the Error box is under the Result box"
[ "$(xdotool getactivewindow)" = "$error" ] || fail "the Error box has not the keyboard"
xdotool key Return
poll_until 3000 0.1 "the Error box's close" test -z "$(box_id Error)"

# The operator clicks the window, then answers the verdict with Return.
sclick 450 225
sleep 0.5
[ "$(xdotool getactivewindow)" = "$result" ] || fail "after a click on the window the Result box has not the keyboard"
xdotool key Return
poll_until 3000 0.1 "the Result box's close" bash -c '! xdotool search --onlyvisible --name "^Result\$" >/dev/null 2>&1'
kill -0 "$TOOL_PID" || fail "the tool ended with its result box"
echo "ok: $name"
