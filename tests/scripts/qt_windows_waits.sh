#!/usr/bin/env bash
# The long waits of the build of Qt for Windows speak. A build that finds another one under way
# says so once, with that one's start, and then takes the Qt it made. A build says how far it has
# come, a line now and then, and stops once it has ended, also when it failed. Nothing is
# fetched or compiled: the build's steps are stand-ins that log as the real ones do and go on
# when the test lets them.
#   qt_windows_waits.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/test_lib.sh"

# A build as scripts/windows starts one, in a process of its own, with the steps stood in for:
# each step waits for the file $work/go-STEP; with `fail` the last one fails. It prints the prefix it
# got and how many of its background jobs are left, then stays until $work/go-exit exists.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho 12-stand-in\n' >"$work/bin/x86_64-w64-mingw32-g++"
chmod +x "$work/bin/x86_64-w64-mingw32-g++"
cat >"$work/build.sh" <<SCRIPT
source "$here/../../scripts/setup.sh"
source "$here/../../scripts/setup-windows.sh"
export PATH="$work/bin:\$PATH"
ending=\${1:-built}
go() { while [ ! -e "$work/go-\$1" ]; do sleep 0.05; done; }
tovaro_windows_qt_steps() {
    echo \$\$ >>"$work/builds"
    tovaro_windows_qt_step configuring
    go configuring
    tovaro_windows_qt_step compiling
    printf '%s\n' 'x86_64-w64-mingw32-g++ -c -pipe -o a.o a.cpp' 'g++ -c -o b.o b.cpp' \
        'x86_64-w64-mingw32-gcc -c -o c.o c.c' 'x86_64-w64-mingw32-g++ -o a.dll a.o'
    go compiling
    [ "\$ending" != fail ] || return 1
    mkdir -p "\$TOVARO_QT_PREFIX/bin"
    echo "configure 1 s, make 1 s, install 1 s"
}
status=0
tovaro_windows_qt || status=\$?
echo "prefix \$TOVARO_QT_PREFIX status \$status"
echo "jobs left \$(jobs -p | wc -l)"
go exit
SCRIPT

# start_build NAME [fail]: a build whose output goes to $work/NAME.out; sets BUILD to its process.
start_build() {
    bash "$work/build.sh" "${2:-built}" >"$work/$1.out" 2>&1 &
    BUILD=$!
    pids+=("$BUILD")
}
said() { grep -qE "$2" "$work/$1.out"; }
# count NAME PATTERN: how many lines of NAME's output match.
count() { grep -cE "$2" "$work/$1.out" || true; }
go() { touch "$work/go-$1"; }
reset() { rm -f "$work"/go-* "$work/builds"; }

# ---- a wait on another build
export TOVARO_CACHE=$work/cache TOVARO_PROGRESS_SECONDS=600
before=$(date +%s)
start_build first
first=$BUILD
wait_until 20000 0.05 "start of the first build" test -s "$work/builds" || fail
after=$(date +%s)
start_build second
second=$BUILD
wait_until 20000 0.1 "word of the wait from the second build" said second 'Waiting' || fail
line=$(grep 'Waiting' "$work/second.out")
echo "$line"
[[ "$line" == "Waiting for another build of Qt for Windows, under way since "*" (process $first, "*"); its log: $TOVARO_CACHE/qt-build.log" ]] ||
    fail "the wait does not name the other build and its log: $line"
since=$(sed -n 's/.* under way since \([0-9-]* [0-9:]*\) .*/\1/p' <<<"$line")
since=$(date -d "$since" +%s) || fail "no start time in: $line"
if [ "$since" -lt "$before" ] || [ "$since" -gt "$after" ]; then
    fail "the start shown is not the first build's: $line"
fi
# The second build polls the lock every second: it has asked again a few times by now.
sleep 3.5
[ "$(count second 'Waiting')" -eq 1 ] || fail "the wait was told more than once: $(cat "$work/second.out")"
go configuring
go compiling
wait_until 20000 0.1 "end of both builds" said second '^prefix ' || fail
said first "^prefix $TOVARO_CACHE/qt-[^ ]* status 0$" || fail "the first build: $(cat "$work/first.out")"
[ "$(sed -n 's/^prefix //p' "$work/first.out")" = "$(sed -n 's/^prefix //p' "$work/second.out")" ] ||
    fail "the second build did not take the first one's Qt: $(cat "$work/second.out")"
[ "$(wc -l <"$work/builds")" -eq 1 ] || fail "Qt was built twice"
[ ! -s "$TOVARO_CACHE/qt.lock" ] || fail "the lock file still names a build: $(cat "$TOVARO_CACHE/qt.lock")"
echo "ok: a wait on another build is told once, with its start"
go exit
wait_until 10000 0.05 "end of the builds' processes" process_gone "$first" || fail
wait_until 10000 0.05 "end of the builds' processes" process_gone "$second" || fail

# ---- a build's progress, and its end
progress='^  Qt for Windows: '
for ending in built fail; do
    reset
    export TOVARO_CACHE=$work/cache-$ending TOVARO_PROGRESS_SECONDS=1
    started=$(date +%s)
    start_build "$ending" "$ending"
    build=$BUILD
    wait_until 20000 0.1 "progress while configuring" \
        said "$ending" "${progress}configuring, 0 min so far$" || fail
    go configuring
    wait_until 20000 0.1 "progress while compiling" \
        said "$ending" "${progress}compiling 3 of about 1400 files, 0 min so far$" || fail
    go compiling
    wait_until 20000 0.1 "end of the build" said "$ending" '^jobs left ' || fail
    took=$(($(date +%s) - started))
    lines=$(count "$ending" "$progress")
    echo "$lines progress lines in $took s"
    [ "$lines" -le $((took + 1)) ] || fail "more than a line a second: $(cat "$work/$ending.out")"
    if [ "$ending" = built ]; then
        said built '^Qt for Windows built in [0-9]+ s \(configure 1 s, make 1 s, install 1 s\)$' ||
            fail "no end of the build: $(cat "$work/built.out")"
    else
        said fail "^Building Qt for Windows failed \(log: $TOVARO_CACHE/qt-build.log\)$" ||
            fail "no word of the failure: $(cat "$work/fail.out")"
        said fail ' status 1$' || fail "the failed build returned success"
        prefix=$(sed -n 's/^prefix \(.*\) status .*/\1/p' "$work/fail.out")
        [ ! -e "$prefix" ] || fail "the failed build left $prefix"
    fi
    # The build's process lives on: its ticker must have ended with the build.
    said "$ending" '^jobs left 0$' || fail "the ticker outlived the build: $(cat "$work/$ending.out")"
    [ "$(count "$ending" "$progress")" -eq "$lines" ] ||
        fail "progress after the build had ended: $(cat "$work/$ending.out")"
    go exit
    wait_until 10000 0.05 "end of the build's process" process_gone "$build" || fail
    echo "ok: a build that ended $ending told its progress, and nothing after its end"
done
