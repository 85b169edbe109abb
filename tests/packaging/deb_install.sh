#!/usr/bin/env bash
# The Debian package: its control fields and files, an install with apt-get, a run started
# through /usr/bin/tovaro-cert-tool that reads the key the operator put beside the executable in
# /opt/tovaro-cert-tool/, and a removal that leaves that key alone and nothing else.
# All of it in a throwaway root of the Debian release RELEASE (tests/packaging/throwaway_root.sh):
# this machine's packages stay as they were, whatever the machine has installed and however the
# test ends. The package is the one built on Debian 12; on Debian 13 the t64 libraries provide
# the names it depends on. Needs root (for the root's chroot and mounts); exits 77 (skipped)
# otherwise, saying why.
#   deb_install.sh BUILD_DIR SAMPLE_KEY VERSION RELEASE
set -euo pipefail
build=$1 sample=$2 version=$3
export THROWAWAY_ROOT_RELEASE=$4
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
source "$here/throwaway_root.sh"
throwaway_root_usable || skip "$THROWAWAY_ROOT_WHY"
throwaway_root_private_mounts "$@"

out=$build/packaging
folder=/opt/tovaro-cert-tool
mkdir -p "$out"
source "$here/../lib/test_lib.sh"
# Only a root whose mounts are gone is removed with $work.
test_atexit 'throwaway_root_unmount "$work/root" ||
    { echo "could not unmount $work/root: left in place" >&2 && work= && false; }'
source "$here/../lib/operator_run.sh"
source "$here/make_deb.sh"

make_deb "$build" "$work/package" "$version"
deb=$DEB

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tovaro-cert-tool ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Maintainer)" = "Tovaro Tool Team <tools@tovaro.invalid>" ] ||
    fail "Maintainer: $(field Maintainer)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for lib in libqt5core5a libqt5gui5 libqt5widgets5 libqt5serialport5; do
    grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Everything but folders, links with their targets: no key file, no simulator, no test.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
    LC_ALL=C sort >"$work/contents"
cat >"$work/expected" <<'EOF'
./opt/tovaro-cert-tool/tovaro-cert-tool
./usr/bin/tovaro-cert-tool -> /opt/tovaro-cert-tool/tovaro-cert-tool
./usr/share/applications/tovaro-cert-tool.desktop
./usr/share/doc/tovaro-cert-tool/changelog.gz
./usr/share/doc/tovaro-cert-tool/copyright
./usr/share/doc/tovaro-cert-tool/guide.txt.gz
./usr/share/icons/hicolor/scalable/apps/tovaro-cert-tool.svg
./usr/share/lintian/overrides/tovaro-cert-tool
./usr/share/man/man1/tovaro-cert-tool.1.gz
EOF
diff -u "$work/expected" "$work/contents" ||
    fail "the package's files differ (- expected, + packaged)"
! grep -q '\.key\.encrypted' "$work/contents" || fail "the package holds a key file"

# The root holds what the package depends on (the first of each choice), so that the install
# below is apt-get's own dependency check and nothing is fetched.
mapfile -t needed < <(tr ',' '\n' <<<"$depends" | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g')
root=$work/root
throwaway_root_unpack "$root" "${needed[@]}"
in_root "$root" dpkg-query -W tovaro-cert-tool >/dev/null 2>&1 &&
    fail "the throwaway root already has the tool"
cp "$deb" "$root/tmp/"
in_root "$root" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
    "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
    fail "apt-get install failed: $(cat "$work/apt.log")"
grep -q '^0 upgraded, 1 newly installed' "$work/apt.log" ||
    fail "apt-get installed more than the tool: $(cat "$work/apt.log")"

[ -x "$root$folder/tovaro-cert-tool" ] && [ ! -L "$root$folder/tovaro-cert-tool" ] ||
    fail "$folder/tovaro-cert-tool is no executable file"
[ -L "$root/usr/bin/tovaro-cert-tool" ] || fail "/usr/bin/tovaro-cert-tool is no link"
[ "$(in_root "$root" readlink -f /usr/bin/tovaro-cert-tool)" = "$folder/tovaro-cert-tool" ] ||
    fail "/usr/bin/tovaro-cert-tool does not lead to $folder/tovaro-cert-tool"
[ "$(in_root "$root" sh -c 'command -v tovaro-cert-tool')" = /usr/bin/tovaro-cert-tool ] ||
    fail "tovaro-cert-tool is not on the PATH"
desktop=/usr/share/applications/tovaro-cert-tool.desktop
icon=/usr/share/icons/hicolor/scalable/apps/tovaro-cert-tool.svg
manual=/usr/share/man/man1/tovaro-cert-tool.1.gz
changelog=/usr/share/doc/tovaro-cert-tool/changelog.gz
desktop-file-validate "$root$desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=tovaro-cert-tool' "$root$desktop" || fail "the desktop entry does not start the tool"
[ "$(identify -format '%m %wx%h' "$root$icon" 2>/dev/null)" = "SVG 128x128" ] ||
    fail "the icon is not a 128x128 SVG image"
zcat "$root$manual" | grep -qF ".TH TOVARO-CERT-TOOL 1 \"\" \"tovaro-cert-tool $version\"" ||
    fail "the manual page does not name version $version"
[ "$(zcat "$root$changelog" | head -n 1)" = "tovaro-cert-tool ($version) stable; urgency=medium" ] ||
    fail "the changelog does not start with version $version"

# The tool runs inside the root, through the link, on this machine's X server and against the
# simulated device's pty; it must find the key beside its real executable, not the link. Its
# runtime folder is one of its own in the root's /tmp, as the tests' are outside.
key=$folder/Tovaro_5816K.key.encrypted
[ ! -e "$root/usr/bin/Tovaro_5816K.key.encrypted" ] || fail "a key beside the link spoils the proof"
cp "$sample" "$root$key"
cat >"$work/tool-in-root" <<EOF
#!/bin/sh
exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
    DISPLAY="\$DISPLAY" TOVARO_SERIAL_PORTS="\$TOVARO_SERIAL_PORTS" \
    sh -c 'cd /tmp && export XDG_RUNTIME_DIR=\$(mktemp -d) && exec tovaro-cert-tool'
EOF
chmod +x "$work/tool-in-root"
operator_run "$work/tool-in-root" "$root$key" "$build/tovaro-device-sim" "$out/deb-run-$THROWAWAY_ROOT_RELEASE.png"

in_root "$root" apt-get -o DPkg::Lock::Timeout=600 remove -y tovaro-cert-tool \
    >"$work/apt.log" 2>&1 || fail "apt-get remove failed: $(cat "$work/apt.log")"
for file in "$folder/tovaro-cert-tool" /usr/bin/tovaro-cert-tool "$desktop" "$icon" "$manual" \
    "$changelog"; do
    [ ! -e "$root$file" ] && [ ! -L "$root$file" ] || fail "$file is left after the removal"
done
cmp -s "$sample" "$root$key" || fail "the removal did not leave the operator's key alone"
rm -f "$root$key"
rmdir "$root$folder" || fail "the removal left more than the key in $folder: $(ls -A "$root$folder")"
echo "ok: installed with apt-get in a throwaway $THROWAWAY_ROOT_RELEASE root, ran through the link, removed"
