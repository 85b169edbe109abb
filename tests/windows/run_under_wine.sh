#!/usr/bin/env bash
# ctest's launcher for a Windows test program, in the prefix and namespace of under_wine.sh (it
# refuses to run anywhere a real serial port is reachable):
#   run_under_wine.sh DLL_DIR[:DLL_DIR...] QT_PLUGIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
source "$(dirname "$0")/wine_env.sh"
[ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX is not set: run tests/windows/under_wine.sh" >&2; exit 1; }
dlls=$1 plugins=$2
shift 2
# Drive Z: is the host's root: the DLLs and plugins are used where the build found them.
path=
IFS=: read -ra dirs <<<"$dlls"
for dir in "${dirs[@]}"; do path+="Z:${dir//\//\\};"; done
export WINEPATH=$path
export QT_PLUGIN_PATH="Z:$plugins"
program=$1
case "$(basename "$program")" in
tst_*)
    # QtTest sends its log to the debugger, not to stdout, when there is no Windows console (as
    # under Wine): a log file carries it out.
    # Followed as it grows, so that a test that hangs shows where.
    log=$(mktemp --suffix=.txt)
    trap 'rm -f "$log"' EXIT
    wine_run "$@" -o "Z:$log,txt" &
    program_pid=$!
    tail --pid="$program_pid" -n +1 -F "$log" 2>/dev/null &
    status=0
    wait "$program_pid" || status=$?
    wait
    exit "$status"
    ;;
*) wine_run "$@" ;;
esac
