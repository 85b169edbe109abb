#!/usr/bin/env bash
# The package as Debian's checker sees it: no tag but dir-or-file-in-opt (the tool's folder in
# /opt is intended), at every level up to pedantic. The one override the package ships must
# stay the only one, and the false positive it silences must stay false: every object of the
# tool is compiled with optimisation and _FORTIFY_SOURCE.
#   lintian.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
source "$(dirname "$0")/../lib/test_lib.sh"
skip() { echo "SKIP: $*"; exit 77; }
source "$(dirname "$0")/make_deb.sh"

command -v lintian >/dev/null || skip "lintian is not installed (scripts/test installs it)"
make_deb "$build" "$work/package" "$version"

lintian --display-info --pedantic --show-overrides --fail-on none "$DEB" >"$work/lintian.out" \
    2>"$work/lintian.err" || fail "lintian did not finish: $(cat "$work/lintian.err")"
cat "$work/lintian.out"
grep -q . "$work/lintian.out" || fail "lintian printed nothing: $(cat "$work/lintian.err")"

# Notes (N:) are the overrides' comments; every other line is a tag.
unexpected=$(grep -v '^N: ' "$work/lintian.out" |
    grep -Ev '^E: tovaro-cert-tool: dir-or-file-in-opt \[opt/tovaro-cert-tool/' |
    grep -Evx 'O: tovaro-cert-tool: hardening-no-fortify-functions \[opt/tovaro-cert-tool/tovaro-cert-tool\]' ||
    true)
[ -z "$unexpected" ] || fail "lintian tags beyond dir-or-file-in-opt:"$'\n'"$unexpected"

commands=$(grep '"command":' "$build/compile_commands.json" | grep -E 'tovaro_tool\.dir|tovaro-cert-tool\.dir')
[ -n "$commands" ] || fail "no compile command of the tool in $build/compile_commands.json"
unfortified=$(grep -v -- '-D_FORTIFY_SOURCE=2' <<<"$commands" | grep -c . || true)
unoptimised=$(grep -Ev -- ' -O[1-3s]( |$)' <<<"$commands" | grep -c . || true)
[ "$unfortified" -eq 0 ] && [ "$unoptimised" -eq 0 ] ||
    fail "$unfortified of the tool's objects built without _FORTIFY_SOURCE, $unoptimised without -O"
echo "ok: lintian reports nothing but the /opt folder"
