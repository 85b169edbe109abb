#!/usr/bin/env bash
# The tool as started on X11: it paints in software, so it loads no GLX integration (and with
# it no OpenGL driver) unless the user asked for one, and it shares no MIT-SHM segment with the
# X server.
#   x11_defaults_under_xvfb.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/../lib/test_lib.sh"

start_xvfb 800x400 || fail

# The GL integration plugin and driver files mapped into the tool's process.
gl_libraries() {
    grep -oE '[^/ ]*(xcb-glx-integration|GLX_mesa|_dri)[^/ ]*\.so[^/ ]*' "/proc/$TOOL_PID/maps" |
        sort -u || true
}
# Memory shared with the X server for the window's pixels.
shared_with_x() {
    grep -cE '/memfd:xorg|SYSV' "/proc/$TOOL_PID/maps" || true
}
stop_tool() {
    kill "$TOOL_PID"
    wait "$TOOL_PID" 2>/dev/null || true
}

unset QT_XCB_GL_INTEGRATION QT_XCB_NO_MITSHM
start_tool "$build/tovaro-cert-tool" "$work/default" "" || fail
loaded=$(gl_libraries)
[ -z "$loaded" ] || fail "the tool loaded $loaded"
[ "$(shared_with_x)" -eq 0 ] || fail "the tool shares memory with the X server"
echo "default: no GL integration loaded, no memory shared with the X server"
stop_tool

export QT_XCB_GL_INTEGRATION=xcb_glx
start_tool "$build/tovaro-cert-tool" "$work/chosen" "" || fail
loaded=$(gl_libraries)
echo "$loaded" | grep -q xcb-glx-integration ||
    fail "QT_XCB_GL_INTEGRATION=xcb_glx was not honoured; loaded: ${loaded:-nothing}"
echo "QT_XCB_GL_INTEGRATION=xcb_glx: $(echo $loaded)"
stop_tool
