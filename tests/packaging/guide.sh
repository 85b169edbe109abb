#!/usr/bin/env bash
# What the bench PC gets to read: the package's guide holds the README's sections for the operator
# and the maintainer, word for word; the manual page holds every status of the window's table and
# the key file's install line, and its SEE ALSO names a file the package installs.
#   guide.sh BUILD_DIR VERSION README
set -euo pipefail
build=$1 version=$2 readme=$3
source "$(dirname "$0")/../lib/test_lib.sh"
source "$(dirname "$0")/make_deb.sh"

make_deb "$build" "$work/package" "$version"
dpkg-deb -x "$DEB" "$work/root"
doc=$work/root/usr/share/doc/tovaro-cert-tool
[ -f "$doc/guide.txt.gz" ] || fail "the package has no $doc/guide.txt.gz: $(ls "$doc")"
zcat "$doc/guide.txt.gz" >"$work/guide"

# section HEADING: the README's section of that name, less its screenshots.
section() {
    awk -v heading="## $1" '$0 == heading { on = 1; print; next } on && /^##? / { exit }
        on && !/^!\[/ { print }' "$readme"
}
for heading in "What it does" "What the window tells you" "The key file" \
    "Key files the tool refuses" "Serial access on Linux" "Installing on a bench PC" \
    "On Windows"; do
    section "$heading" >"$work/section"
    [ "$(grep -c . "$work/section")" -gt 3 ] || fail "README.md has no section $heading"
    grep -vxFf "$work/guide" "$work/section" | grep . >"$work/missing" &&
        fail "the guide's \"$heading\" lacks these README lines:"$'\n'"$(cat "$work/missing")"
done
for line in 'sudo install -m 0640 -g dialout Tovaro_5816K.key.encrypted /opt/tovaro-cert-tool/' \
    'sudo adduser $USER dialout' '"Connect fail. Device is busy " on Linux means one of:'; do
    grep -qF -- "$line" "$work/guide" || fail "the guide lacks: $line"
done

# The manual page as man shows it, one paragraph a line.
man=$work/root/usr/share/man/man1/tovaro-cert-tool.1.gz
zcat "$man" | LC_ALL=C groff -man -Tascii -rLL=1000n -rHY=0 -P-cbou 2>"$work/groff.err" \
    >"$work/man" || fail "groff failed: $(cat "$work/groff.err")"
[ ! -s "$work/groff.err" ] || fail "groff warns: $(cat "$work/groff.err")"
statuses=(
    "Waiting" "Waiting system response" "Waiting Google certificate process complete"
    "Successful" "Fail!" "System not ready! Please check and try again!"
    "Com port not connect !" "Key file" "Connection lost! Check the device, try again."
    "PC out of resources! Close programs, try again." "Device unplugged! Connect again."
    "Connect fail. Device is busy"
)
# A row added to the README's table has its status added here and to the manual page.
rows=$(section "What the window tells you" | grep -c '^| [^-]' || true)
[ "$rows" -eq $((${#statuses[@]} + 1)) ] ||
    fail "the README's status table has $((rows - 1)) rows, this test knows ${#statuses[@]}"
for status in "${statuses[@]}"; do
    grep -qE "^ +$(sed 's/[][\.*^$!?()+|{}]/\\&/g' <<<"$status")( |$)" "$work/man" ||
        fail "the manual page has no entry for the status \"$status\""
done
grep -qF 'sudo install -m 0640 -g dialout Tovaro_5816K.key.encrypted /opt/tovaro-cert-tool/' \
    "$work/man" || fail "the manual page lacks the key file's install line"
see_also=$(sed -n '/^SEE ALSO/,/^[A-Z]/{/^ /p}' "$work/man" | grep -o '/[^ ,]*' | head -1)
[ -n "$see_also" ] || fail "the manual page's SEE ALSO names no file"
[ -f "$work/root$see_also" ] || fail "SEE ALSO names $see_also, which the package does not install"
[ "$see_also" = /usr/share/doc/tovaro-cert-tool/guide.txt.gz ] ||
    fail "SEE ALSO names $see_also, not the guide"
echo "ok: the guide ($(wc -c <"$work/guide") bytes) and the manual page"
