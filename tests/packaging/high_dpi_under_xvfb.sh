#!/usr/bin/env bash
# The window on a screen of twice the usual density: the tool scales the whole form by the
# screen's factor, so its window is twice as wide and high as on a 96 dpi screen, instead of
# keeping its pixel size with text too large for its boxes.
#   high_dpi_under_xvfb.sh BUILD_DIR
set -euo pipefail
build=$1
out=$build/packaging
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset QT_QPA_PLATFORM QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR \
    QT_ENABLE_HIGHDPI_SCALING QT_SCALE_FACTOR_ROUNDING_POLICY QT_FONT_DPI

# window_size DPI: sets WIDTH and HEIGHT to the tool's window size on a screen of that density.
window_size() {
    local dpi=$1
    Xvfb -displayfd 3 -screen 0 1600x900x24 -dpi "$dpi" -nolisten tcp 3>"$work/display.$dpi" \
        2>/dev/null &
    local server=$!
    pids+=("$server")
    for _ in $(seq 100); do [ -s "$work/display.$dpi" ] && break; sleep 0.05; done
    [ -s "$work/display.$dpi" ] || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$work/display.$dpi")"
    TOVARO_SERIAL_PORTS='' "$build/tovaro-cert-tool" 2>"$work/tool.err" &
    local tool=$!
    pids+=("$tool")
    local wid
    wid=$(timeout 20 xdotool search --sync --onlyvisible \
        --name 'Tovaro 5816K Google Certificate Tool' | head -n 1) || true
    [ -n "$wid" ] || fail "the tool's window did not appear at $dpi dpi: $(cat "$work/tool.err")"
    sleep 0.5
    import -window "$wid" "$out/window-$dpi-dpi.png" 2>/dev/null || true
    WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$wid" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    [ "$WIDTH" -gt 0 ] && [ "$HEIGHT" -gt 0 ] || fail "no window size at $dpi dpi"
    kill "$tool" "$server"
    wait "$tool" "$server" 2>/dev/null || true
}

window_size 96
width=$WIDTH height=$HEIGHT
window_size 192
width2=$WIDTH height2=$HEIGHT
echo "96 dpi: ${width}x${height}; 192 dpi: ${width2}x${height2}"
[ "$width2" -eq $((2 * width)) ] && [ "$height2" -eq $((2 * height)) ] ||
    fail "the window is not scaled by the screen's factor of 2"
