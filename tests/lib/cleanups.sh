#!/usr/bin/env bash
# The library's cleanups, as git's: test_when_finished's run as the test ends, while its
# processes still run, test_atexit's once they are stopped, each the last registered first; a
# cleanup that fails fails a passing or skipped test and leaves the others to run; one registered
# in a subshell runs too; a failed test keeps its status.
#   cleanups.sh
set -euo pipefail
lib=$(cd "$(dirname "$0")" && pwd)/test_lib.sh
source "$lib"

# expect NAME STATUS LINES BODY: a script that sources the library and runs BODY ends with STATUS,
# and what it wrote to "$log" is LINES (one a word). Its stderr stays in $work/NAME.err.
expect() {
    local name=$1 status=$2 lines=$3 body=$4 got=0 written
    : >"$work/log"
    printf 'set -euo pipefail\nlog=%q\nsource %q\n%s\n' "$work/log" "$lib" "$body" >"$work/$name.sh"
    bash "$work/$name.sh" 2>"$work/$name.err" || got=$?
    [ "$got" -eq "$status" ] || fail "$name: exit status $got, not $status: $(cat "$work/$name.err")"
    written=$(tr '\n' ' ' <"$work/log")
    [ "$written" = "$lines " ] || fail "$name: the cleanups wrote '$written', not '$lines '"
    echo "ok: $name"
}

expect order 0 'body when-running when-first atexit-stopped atexit-first' '
sleep 60 &
sleeper=$!
pids+=("$sleeper")
test_atexit "echo atexit-first >>\"\$log\""
test_when_finished "echo when-first >>\"\$log\""
test_atexit "kill -0 $sleeper 2>/dev/null || echo atexit-stopped >>\"\$log\""
test_when_finished "kill -0 $sleeper && echo when-running >>\"\$log\""
echo body >>"$log"'

expect failing-cleanup-fails-a-pass 1 'when-first atexit' '
test_atexit "echo atexit >>\"\$log\""
test_when_finished "echo when-first >>\"\$log\""
test_when_finished false'
grep -qx 'FAIL: the cleanup failed: false' "$work/failing-cleanup-fails-a-pass.err" ||
    fail "the failing cleanup was not named: $(cat "$work/failing-cleanup-fails-a-pass.err")"

expect failing-cleanup-fails-a-skip 1 'atexit' '
test_atexit "echo atexit >>\"\$log\""
test_atexit false
exit 77'

expect skip-stays-a-skip 77 'atexit' '
test_atexit "echo atexit >>\"\$log\""
exit 77'

expect failure-keeps-its-status 3 'when-first' '
test_atexit false
test_when_finished "echo when-first >>\"\$log\""
exit 3'

expect registered-in-subshells 0 'body from-substitution from-subshell' '
(test_atexit "echo from-subshell >>\"\$log\"")
registered=$(test_when_finished "echo from-substitution >>\"\$log\"")
echo body >>"$log"'
