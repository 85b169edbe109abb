#!/usr/bin/env bash
# The window on screens denser than usual: the tool scales the whole form by the screen's
# factor, unrounded, so at 120, 144 and 192 dpi its window is 1.25, 1.5 and 2 times as wide and
# high as at 96 dpi, instead of keeping its pixel size with text too large for its boxes.
# The screenshots (high-dpi/window-DPI-dpi.png in the build) show whether every text is whole.
#   high_dpi_under_xvfb.sh BUILD_DIR
set -euo pipefail
build=$1
out=$build/high-dpi
mkdir -p "$out"
source "$(dirname "$0")/../lib/test_lib.sh"
unset QT_QPA_PLATFORM QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR \
    QT_ENABLE_HIGHDPI_SCALING QT_SCALE_FACTOR_ROUNDING_POLICY QT_FONT_DPI

# window_size DPI: sets WIDTH and HEIGHT to the tool's window size on a screen of that density.
window_size() {
    local dpi=$1
    start_xvfb 1600x900 -dpi "$dpi" || fail
    start_tool "$build/tovaro-cert-tool" "$work" '' || fail
    import -window "$WINDOW" "$out/window-$dpi-dpi.png" 2>/dev/null || true
    WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$WINDOW" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    [ "$WIDTH" -gt 0 ] && [ "$HEIGHT" -gt 0 ] || fail "no window size at $dpi dpi"
    kill "$TOOL_PID" "$XVFB_PID"
    wait "$TOOL_PID" "$XVFB_PID" 2>/dev/null || true
}

# near EXPECTED ACTUAL: within a pixel and 0.5 %: Xvfb gives the screen's size in whole
# millimetres, so its density is a little off the one asked for (191.7 for 192).
near() {
    local slack=$((1 + $1 / 200))
    [ $(($2 - $1)) -ge -$slack ] && [ $(($2 - $1)) -le $slack ]
}

window_size 96
width=$WIDTH height=$HEIGHT
for dpi in 120 144 192; do
    window_size "$dpi"
    echo "96 dpi: ${width}x${height}; $dpi dpi: ${WIDTH}x${HEIGHT}"
    # The factor is dpi / 96; sizes rounded to the nearest pixel.
    near $(((width * dpi + 48) / 96)) "$WIDTH" && near $(((height * dpi + 48) / 96)) "$HEIGHT" ||
        fail "the window is not scaled by the screen's factor of $dpi/96"
done
