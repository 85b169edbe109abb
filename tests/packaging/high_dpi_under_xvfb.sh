#!/usr/bin/env bash
# The window on a screen of twice the usual density: the tool scales the whole form by the
# screen's factor, so its window is twice as wide and high as on a 96 dpi screen, instead of
# keeping its pixel size with text too large for its boxes.
#   high_dpi_under_xvfb.sh BUILD_DIR
set -euo pipefail
build=$1
out=$build/packaging
mkdir -p "$out"
source "$(dirname "$0")/../../scripts/lib/x_session.sh"
unset QT_QPA_PLATFORM QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR \
    QT_ENABLE_HIGHDPI_SCALING QT_SCALE_FACTOR_ROUNDING_POLICY QT_FONT_DPI

# window_size DPI: sets WIDTH and HEIGHT to the tool's window size on a screen of that density.
window_size() {
    local dpi=$1
    start_xvfb 1600x900 -dpi "$dpi"
    start_tool "$build/tovaro-cert-tool" "$work" ''
    import -window "$WINDOW" "$out/window-$dpi-dpi.png" 2>/dev/null || true
    WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$WINDOW" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    [ "$WIDTH" -gt 0 ] && [ "$HEIGHT" -gt 0 ] || fail "no window size at $dpi dpi"
    kill "$TOOL_PID" "$XVFB_PID"
    wait "$TOOL_PID" "$XVFB_PID" 2>/dev/null || true
}

window_size 96
width=$WIDTH height=$HEIGHT
window_size 192
width2=$WIDTH height2=$HEIGHT
echo "96 dpi: ${width}x${height}; 192 dpi: ${width2}x${height2}"
[ "$width2" -eq $((2 * width)) ] && [ "$height2" -eq $((2 * height)) ] ||
    fail "the window is not scaled by the screen's factor of 2"
