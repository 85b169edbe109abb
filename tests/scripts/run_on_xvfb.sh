#!/usr/bin/env bash
# scripts/run --xvfb as a newcomer on a machine without a desktop uses it: the tool shows on an X
# server of the script's own; the screenshot command it prints shows the tool's window; and each
# way it names to end it (Ctrl-C, kill) ends the tool, the simulated device and the X server.
#   run_on_xvfb.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/test_lib.sh"
build=$(cd "$1" && pwd)
# Ctrl-C reaches a job of its own process group, with SIGINT not ignored, only under job control.
set -m

# descendants PID: the processes below PID.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        echo "$child"
        descendants "$child"
    done
}
# gone PID...: each process PID has ended.
gone() {
    local pid
    for pid; do process_gone "$pid" || return 1; done
}
# said_end: scripts/run has said, into $out, how to end it.
said_end() { grep -q '^  The end: ' "$out"; }
# shows_window: the screenshot taken as $shot says holds the tool's window $WINDOW as the X server
# has it.
shows_window() {
    (cd "$work" && eval "$shot") || return 1
    [ "$(identify -format '%wx%h' "$work/tool.png")" = 1024x768 ] || return 1
    # Where the window's own pixels are on the screen, inside openbox's frame.
    local X='' Y='' WIDTH='' HEIGHT=''
    client_geometry "$WINDOW"
    import -window "$WINDOW" "$work/window.png"
    convert "$work/tool.png" -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$work/shown.png"
    [ "$(compare -metric AE "$work/window.png" "$work/shown.png" null: 2>&1)" = 0 ]
}

for ending in kill interrupt; do
    out=$work/run-$ending.out
    # The simulated device, whatever is attached here.
    TOVARO_BUILD=$build TOVARO_SIMULATE=1 TOVARO_STAGE=$work/stage "$here/../../scripts/run" --xvfb \
        >"$out" 2>&1 &
    run=$!
    pids+=("$run")
    wait_for_start "word from scripts/run --xvfb" "$run" "$out" said_end || fail
    cat "$out"
    display=$(sed -n 's/^The tool runs on the X display \(:[0-9]*\) .*/\1/p' "$out")
    [ -n "$display" ] || fail "no display named: $(cat "$out")"
    shot=$(sed -n 's/^  A screenshot: //p' "$out")
    [ "$shot" = "DISPLAY=$display import -window root tool.png" ] ||
        fail "no screenshot command for $display: $shot"
    [ "$(sed -n 's/^  The end: *//p' "$out")" = "Ctrl-C here, or kill $run" ] ||
        fail "not told how to end it: $(cat "$out")"

    # The newcomer's screenshot, taken as printed, holds the tool's window as the X server has it
    # (once the window has painted itself).
    export DISPLAY=$display
    new_tool_window || fail "no window of the tool on $display"
    wait_until 10000 0.2 "screenshot that shows the tool's window" shows_window || fail

    started=$(descendants "$run")
    [ "$(wc -w <<<"$started")" -ge 4 ] || fail "not the tool, the device, Xvfb and openbox: $started"
    if [ "$ending" = kill ]; then
        kill "$run"
    else
        kill -INT -- "-$run"  # the terminal's Ctrl-C, to its foreground process group
    fi
    # shellcheck disable=SC2086
    wait_until 10000 0.05 "end of scripts/run and what it started" gone "$run" $started || fail
    wait "$run" 2>/dev/null || true
    ! display_answers || fail "display $display still answers"
    unset DISPLAY
    echo "ok: ended by $ending"
done
