#!/usr/bin/env bash
# The Windows tests: the tests built for Windows and the real tovaro-cert-tool.exe against the
# simulated device, under Wine with its own X server. Wine, its wineserver included, runs in a
# private mount namespace where every host serial device is /dev/null (wine_env.sh).
#   under_wine.sh WINDOWS_BUILD DEVICE_SIM [ctest options...]
# Prints ctest's result; fails when a test fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
if ! serial_devices_covered; then
    wine_isolated "$0" "$@"
    exit
fi

build=$(cd "$1" && pwd)
export TOVARO_DEVICE_SIM=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
source "$here/../lib/test_lib.sh"

wine_prefix_ready "$build/wine-prefix" >"$build/wine-prefix.log" 2>&1 ||
    { cat "$build/wine-prefix.log" >&2; fail "could not make the Wine prefix"; }
# No server of this prefix may have been started outside this namespace.
wineserver -k 2>/dev/null || true
wineserver -w

# A device that stopped reading, for the serial port's own tests: the simulated device, stopped
# once its banner is out, on TOVARO_STALLED_PORT.
export TOVARO_STALLED_PORT=COM39 TOVARO_STALLED_BANNER=tovaro-stalled-device
mkdir -p "$build/wine-ports"
# Not a child of this shell: the exit waits for its children, and a stopped one would not end.
("$TOVARO_DEVICE_SIM" --link "$build/wine-ports/stalled" --banner "$TOVARO_STALLED_BANNER" \
    >"$work/stalled.out" </dev/null & echo $! >"$work/stalled.pid")
stalled=$(cat "$work/stalled.pid")
# And one that hangs up after its answer to "root", on TOVARO_VANISHING_PORT.
export TOVARO_VANISHING_PORT=COM38
("$TOVARO_DEVICE_SIM" --link "$build/wine-ports/vanishing" --hangup-after root \
    >"$work/vanishing.out" </dev/null & echo $! >"$work/vanishing.pid")
vanishing=$(cat "$work/vanishing.pid")
# They are stopped and their ports released at the exit.
test_atexit 'kill -CONT "$stalled" 2>/dev/null || true
    kill "$stalled" "$vanishing" 2>/dev/null || true
    wine_port_release "$TOVARO_STALLED_PORT" "$build/wine-ports/stalled"
    wine_port_release "$TOVARO_VANISHING_PORT" "$build/wine-ports/vanishing"
    wineserver -k 2>/dev/null || true'
wait_for_start "pty from the stalled device" "$stalled" - test -s "$work/stalled.out" || fail
wait_for_start "pty from the vanishing device" "$vanishing" - test -s "$work/vanishing.out" || fail
sleep 0.3
kill -STOP "$stalled"
# The stalled and the vanishing devices are the prefix's only ports, and no COM link leads to any
# other pty. Wine lists a port of Software\Wine\Ports only once its server starts again.
wine_ports_only "$TOVARO_STALLED_PORT" "$build/wine-ports/stalled" \
    "$TOVARO_VANISHING_PORT" "$build/wine-ports/vanishing" ||
    fail "could not leave $TOVARO_STALLED_PORT and $TOVARO_VANISHING_PORT the prefix's only ports"
start_xvfb 1280x720 || fail
wineserver -p >"$build/wineserver.log" 2>&1
# The first program of a fresh server starts Wine's own services: not inside a timed test.
wine_run cmd /c exit >/dev/null 2>&1
wine_com_links_checked "$build/wine-ports/stalled" "$build/wine-ports/vanishing" ||
    fail "a COM port of the prefix leads to another pty"

# The tool as the zip has it, for the scenarios to copy.
zips=("$build"/tovaro-cert-tool-*-windows-x64.zip)
[ -f "${zips[0]}" ] || fail "no zip in $build: scripts/windows makes it"
rm -rf "$build/e2e-station"
unzip -q "${zips[0]}" -d "$build/e2e-station"

ctest --test-dir "$build" --output-on-failure "$@"
