#!/bin/bash
# The guest's end of the control line (its second serial port): runs each line the host sends,
# "MARK<TAB>COMMAND", in this one shell, so the X session's state lasts from one command to the
# next; answers with the output, "FAIL: WHY" after a failed wait, and then "\x1e MARK STATUS".
# The operator's part is tests/lib/test_lib.sh's, which the test copied into the share beside
# this file.
exec </dev/ttyS1 >/dev/ttyS1 2>&1
stty raw -echo
echo "guest: $(cut -d ' ' -f 1 /proc/uptime) s: the agent listens" >/dev/ttyS0
share=/tovaro-share
# shellcheck source=SCRIPTDIR/../../lib/test_lib.sh
source "$share/test_lib.sh"

# The adapter's descriptors the tool still holds, one a line.
adapter_fds() {
    local fd target
    for fd in "/proc/$TOOL_PID/fd"/*; do
        target=$(readlink "$fd") || continue
        case "$target" in *ttyUSB*) echo "$fd -> $target" ;; esac
    done
}
# await_adapter SECONDS: the name the (re)plugged adapter gets, once it has one.
await_adapter() {
    wait_until $(($1 * 1000)) 0.1 ttyUSB adapter_plugged ||
        { WHY+=": $(dmesg | tail -n 5)" && return 1; }
    local nodes=(/dev/ttyUSB*)
    echo "${nodes[@]#/dev/}"
}
# adapter_plugged: a node /dev/ttyUSB* is there.
adapter_plugged() { compgen -G '/dev/ttyUSB*' >/dev/null; }

# await_node NAME SECONDS: /dev/NAME is there.
await_node() {
    wait_until $(($2 * 1000)) 0.05 "/dev/$1" test -e "/dev/$1" ||
        { WHY+=": $(dmesg | tail -n 5)" && return 1; }
}

# part_image NAME PART: the form's PART (a name in form_point) in the tool's window, as black and
# white pixels, with the pointer away from the window, kept as NAME.
part_image() {
    xdotool mousemove --window "$WINDOW" 700 380
    sleep 0.3
    import -window "$WINDOW" "$work/window.png"
    convert "$work/window.png" -crop "$(form_crop "$2")" +repage -colorspace gray -threshold 50% \
        "$work/$1.png"
}
# part_reads NAME PART: the form's PART shows what it showed for part_image NAME PART.
part_reads() {
    part_image now "$2"
    local off
    off=$(compare -metric AE "$work/now.png" "$work/$1.png" null: 2>&1) || true
    [ "${off%% *}" -le 10 ] 2>/dev/null
}
# combo_image NAME, combo_reads NAME: the port list's current entry.
combo_image() { part_image "combo-$1" port_text; }
combo_reads() { part_reads "combo-$1" port_text; }
# button_image WORD, button_reads WORD: the connect button's text.
button_image() { part_image "button-$1" connect_text; }
button_reads() { part_reads "button-$1" connect_text; }

# await_combo NAME SECONDS: the list shows NAME's entry again, with nothing pressed; says after
# how long (each look takes about half a second).
await_combo() {
    local began
    began=$(now_ms)
    wait_until $(($2 * 1000)) 0.1 "the port list showing $1" combo_reads "$1" || return 1
    echo "the list showed $1 by $((SEEN_BY - began)) ms"
}
# pick_entry Down|Up: the operator moves the list's selection one entry with the keyboard.
pick_entry() {
    click_form ports
    xdotool key "$1" Return
    sleep 0.3
}
# await_entry_below NAME SECONDS: the list has an entry below NAME's (the operator moves down to
# it and sees it), within SECONDS of nothing but waiting.
await_entry_below() {
    local began
    began=$(now_ms)
    wait_until $(($2 * 1000)) 0 "an entry below $1" entry_below "$1" || return 1
    echo "an entry below $1 by $((SEEN_BY - began)) ms"
}
# entry_below NAME: the operator moves down the list and sees another entry than NAME's.
entry_below() { pick_entry Down && ! combo_reads "$1"; }
# Connect with no port to open: the Error box comes, the tool holds no adapter, and Return
# answers the box.
connect_refused() {
    click_form connect
    wait_until 5000 0.1 "Error box after Connect" box_open Error || return 1
    local fds
    fds=$(adapter_fds)
    [ -z "$fds" ] || { WHY="Connect opened a port: $fds" && return 1; }
    dismiss_box Error 5000
}

# await_button WORD SECONDS
await_button() {
    wait_until $(($2 * 1000)) 0.2 "button reading $1" button_reads "$1"
}
# Connect, and the button then reads otherwise (the image of Disconnect).
connect_adapter() {
    connect_port
    button_image Disconnect
    if button_reads Connect; then
        WHY="the button still reads Connect after Connect"
        return 1
    fi
}
# The width of the status line's red text: "Fail!" is a few letters, a lost connection a line.
red_text_width() {
    import -window "$WINDOW" "$work/window.png"
    convert "$work/window.png" -crop "$(form_crop status)" +repage -fuzz 30% -fill black \
        +opaque '#ff0000' -trim -format '%w' info: 2>/dev/null # with no red: 1, and a warning
}
# await_result SECONDS: the result box, left open.
await_result() {
    wait_for_box Result $(($1 * 1000)) || return 1
    sleep 1 # the ending's last steps
}

while IFS=$'\t' read -r mark command; do
    status=0 WHY=
    eval "$command" || status=$?
    [ "$status" -eq 0 ] || [ -z "$WHY" ] || echo "FAIL: $WHY"
    printf '\036%s %d\n' "$mark" "$status"
done
