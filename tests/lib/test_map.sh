#!/usr/bin/env bash
# The suite's map: every test of the build has a label (its folder's name), and each row of the
# map's table "Where a change is tested" whose run column has a command for this build selects
# exactly the tests of the folders that the row names (`tests/NAME/`), among them every test it
# names. A cell is read as Markdown shows it: `\|` is `|`.
#   test_map.sh BUILD_DIR [MAP COMMAND]
# COMMAND is how the map runs this build's tests up to its `-L REGEX`, e.g.
# "ctest --test-dir build".
set -euo pipefail
build=$(cd "$1" && pwd) map=${2:-} command=${3:-}
source "$(dirname "$0")/test_lib.sh"

# ctest runs in a folder of its own, which leads to the build's tests: it writes its log where it
# runs, and the build's log is the suite's that runs this test.
echo "subdirs(\"$build\")" >"$work/CTestTestfile.cmake"
# selected [CTEST_OPTION...]: the tests they select, one a line, sorted.
selected() {
    ctest --test-dir "$work" -N "$@" | awk '/^ *Test +#[0-9]+: / { print $3 }' | LC_ALL=C sort
}

selected >"$work/all"
[ -s "$work/all" ] || fail "no tests in $build"
selected -L . >"$work/labelled"
unlabelled=$(LC_ALL=C comm -23 "$work/all" "$work/labelled" | tr '\n' ' ')
[ -z "$unlabelled" ] || fail "tests without a label: $unlabelled"
echo "ok: the $(grep -c . "$work/all") tests of $build have a label"
[ -n "$map" ] || exit 0

# The table's rows, the cells apart by a unit separator (a TAB is white space to read).
awk '/^## / { on = ($0 == "## Where a change is tested"); next }
    on && /^\| / && !/^\| *-/ {
        gsub(/\\\|/, "\001"); gsub(/ *\| */, "\037"); gsub(/\001/, "|"); print
    }' "$map" | tail -n +2 >"$work/rows"
[ -s "$work/rows" ] || fail "$map has no table under \"Where a change is tested\""

# regexes_in CELL: the REGEX of each "COMMAND -L REGEX" in CELL, quoted ('...') or a word.
regexes_in() {
    local rest=$1
    while [[ $rest == *"$command -L "* ]]; do
        rest=${rest#*"$command -L "}
        if [[ $rest == "'"* ]]; then
            rest=${rest#"'"}
            echo "${rest%%"'"*}"
        else
            echo "${rest%%[ \`;]*}"
        fi
    done
}

rows=0
while IFS=$'\037' read -r _ change tested run _; do
    regexes=$(regexes_in "$run")
    [ -n "$regexes" ] || continue
    rows=$((rows + 1))
    folders=$(grep -oE 'tests/[a-z0-9_]+/' <<<"$tested" | sed 's|^tests/||; s|/$||' | sort -u)
    [ -n "$folders" ] || fail "the row \"$change\" names no folder of tests/"
    : >"$work/expected"
    for folder in $folders; do selected -L "^$folder\$" >>"$work/expected"; done
    LC_ALL=C sort -u -o "$work/expected" "$work/expected"
    : >"$work/actual"
    while read -r regex; do selected -L "$regex" >>"$work/actual"; done <<<"$regexes"
    LC_ALL=C sort -u -o "$work/actual" "$work/actual"
    extra=$(LC_ALL=C comm -13 "$work/expected" "$work/actual" | tr '\n' ' ')
    missing=$(LC_ALL=C comm -23 "$work/expected" "$work/actual" | tr '\n' ' ')
    [ -z "$extra$missing" ] ||
        fail "the row \"$change\" selects [ $extra] beyond its folders' tests and misses [ $missing]"
    for name in $(grep -oE '`[A-Za-z0-9_.-]+`' <<<"$tested" | tr -d '`'); do
        ! grep -qxF "$name" "$work/all" || grep -qxF "$name" "$work/actual" ||
            fail "the row \"$change\" names $name, which its run does not select"
    done
    echo "ok: -L ${regexes//$'\n'/ and -L } selects the $(grep -c . "$work/actual") tests of" \
        "${folders//$'\n'/, }"
done <"$work/rows"
[ "$rows" -gt 0 ] || fail "no row of $map runs \"$command -L\""
