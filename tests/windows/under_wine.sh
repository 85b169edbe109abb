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
source "$here/../support/x_session.sh"
before_exit() { wineserver -k 2>/dev/null || true; }

wine_prefix_ready "$build/wine-prefix" >"$build/wine-prefix.log" 2>&1 ||
    { cat "$build/wine-prefix.log" >&2; fail "could not make the Wine prefix"; }
# No server of this prefix may have been started outside this namespace.
wineserver -k 2>/dev/null || true
wineserver -w
start_xvfb 1280x720
wineserver -p >"$build/wineserver.log" 2>&1
# The first program of a fresh server starts Wine's own services: not inside a timed test.
wine_run cmd /c exit >/dev/null 2>&1

# The tool as the zip has it, for the scenarios to copy.
zips=("$build"/tovaro-cert-tool-*-windows-x64.zip)
[ -f "${zips[0]}" ] || fail "no zip in $build: scripts/windows makes it"
rm -rf "$build/e2e-station"
unzip -q "${zips[0]}" -d "$build/e2e-station"

ctest --test-dir "$build" --output-on-failure "$@"
