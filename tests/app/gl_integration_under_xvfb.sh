#!/usr/bin/env bash
# The tool as started on X11: it paints in software, so it loads no GLX integration (and with
# it no OpenGL driver), unless the user asked for one.
#   gl_integration_under_xvfb.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/x_session.sh"

start_xvfb 800x400

# gl_libraries: the GL integration plugin and driver files mapped into the tool's process.
gl_libraries() {
    grep -oE '[^/ ]*(xcb-glx-integration|GLX_mesa|_dri)[^/ ]*\.so[^/ ]*' "/proc/$TOOL_PID/maps" |
        sort -u || true
}

unset QT_XCB_GL_INTEGRATION
start_tool "$build/tovaro-cert-tool" "$work/default" ""
loaded=$(gl_libraries)
[ -z "$loaded" ] || fail "the tool loaded $loaded"
echo "default: no GL integration loaded"
kill "$TOOL_PID"
wait "$TOOL_PID" 2>/dev/null || true

export QT_XCB_GL_INTEGRATION=xcb_glx
start_tool "$build/tovaro-cert-tool" "$work/chosen" ""
loaded=$(gl_libraries)
echo "$loaded" | grep -q xcb-glx-integration ||
    fail "QT_XCB_GL_INTEGRATION=xcb_glx was not honoured; loaded: ${loaded:-nothing}"
echo "QT_XCB_GL_INTEGRATION=xcb_glx: $(echo $loaded)"
