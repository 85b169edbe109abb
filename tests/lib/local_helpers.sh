#!/usr/bin/env bash
# No shell script of the tests or of scripts/ defines a function inside another's body: bash makes
# it global the moment the outer one runs, where it can replace a helper of the same name.
#   local_helpers.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/test_lib.sh"

# The scripts: *.sh, and the files that start with a bash shebang.
mapfile -t scripts < <(find "$1/tests" "$1/scripts" -type f \( -name '*.sh' -o -perm -u+x \) \
    ! -path '*/fuzz/corpus/*' -exec grep -lE '^#!.*bash|^# shellcheck shell=bash' {} +)
[ "${#scripts[@]}" -gt 10 ] || fail "only ${#scripts[@]} scripts found under $1"
# A body spans the lines from "NAME() {" (or "NAME() (") to the first "}" (or ")") at the start
# of a line.
awk '
    FNR == 1 { inside = 0 }
    /^[A-Za-z_][A-Za-z0-9_]*\(\) *[{(] *$/ { inside = 1; outer = $1; next }
    inside && /^[})]/ { inside = 0; next }
    inside && /^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*\(\) *[{(]/ {
        print FILENAME ":" FNR ": " $1 " inside " outer; found = 1
    }
    END { exit found }' "${scripts[@]}" >"$work/nested" ||
    fail "functions defined inside others:"$'\n'"$(cat "$work/nested")"
echo "ok: no function of ${#scripts[@]} scripts defines another"
