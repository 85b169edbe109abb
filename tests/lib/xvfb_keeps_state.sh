#!/usr/bin/env bash
# The library's Xvfb keeps its state when its last client leaves. A server that resets then
# kills a client connecting meanwhile, and every wait here is a client that connects and leaves
# just before the tool, openbox or the next poll connects: on a busy machine that lost the tool
# its display now and then. A reset also empties the root window's properties, which is what
# this checks, every time.
#   xvfb_keeps_state.sh
set -euo pipefail
source "$(dirname "$0")/test_lib.sh"

start_xvfb 640x480 || fail
xprop -root -f TOVARO_PROBE 8s -set TOVARO_PROBE kept || fail "could not set a root property"
# xprop has left: no client is connected now. A reset would be under way or done by the time
# the next client's request is served.
sleep 0.5
value=$(xprop -root TOVARO_PROBE 2>&1) || fail "the display is gone: $value"
[ "$value" = 'TOVARO_PROBE(STRING) = "kept"' ] ||
    fail "the server reset when its last client left: $value"
echo "ok: the display kept its state"
