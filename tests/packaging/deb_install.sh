#!/usr/bin/env bash
# The Debian package on this machine: its control fields and files, an install with apt-get, a
# run started through /usr/bin/tovaro-cert-tool that reads the key the operator put beside the
# executable in /opt/tovaro-cert-tool/, and a removal that leaves that key alone and nothing else.
# Needs root (it installs the package); exits 77 (skipped) otherwise.
#   deb_install.sh BUILD_DIR SAMPLE_KEY
set -euo pipefail
build=$1 sample=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$build/packaging
folder=/opt/tovaro-cert-tool
key=$folder/Tovaro_5816K.key.encrypted
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root: it installs the package on this machine"
if dpkg-query -W -f='${Status}' tovaro-cert-tool 2>/dev/null | grep -q 'ok installed' ||
    [ -e "$folder" ] || [ -e /usr/bin/tovaro-cert-tool ]; then
    skip "the tool is installed here, and its folder may hold an operator's key: left alone"
fi

mkdir -p "$out"
installed=0
placed_key=0
before_exit() {
    if [ "$placed_key" -eq 1 ]; then rm -f "$key"; fi
    if [ "$installed" -eq 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tovaro-cert-tool >/dev/null 2>&1 ||
            true
        rmdir "$folder" 2>/dev/null || true
    fi
}
source "$here/../support/x_session.sh"
source "$here/operator_run.sh"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/package/tovaro-cert-tool_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
[ "$(basename "$deb")" = "tovaro-cert-tool_1.1_$(dpkg --print-architecture).deb" ] ||
    fail "unexpected package file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tovaro-cert-tool ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.1 ] || fail "Version: $(field Version)"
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
./usr/bin/tovaro-cert-tool -> ../../opt/tovaro-cert-tool/tovaro-cert-tool
./usr/share/applications/tovaro-cert-tool.desktop
./usr/share/icons/hicolor/scalable/apps/tovaro-cert-tool.svg
EOF
diff -u "$work/expected" "$work/contents" ||
    fail "the package's files differ (- expected, + packaged)"
! grep -q '\.key\.encrypted' "$work/contents" || fail "the package holds a key file"

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" \
    >"$work/apt.log" 2>&1 || fail "apt-get install failed: $(cat "$work/apt.log")"

[ -x "$folder/tovaro-cert-tool" ] && [ ! -L "$folder/tovaro-cert-tool" ] ||
    fail "$folder/tovaro-cert-tool is no executable file"
[ -L /usr/bin/tovaro-cert-tool ] || fail "/usr/bin/tovaro-cert-tool is no link"
[ "$(readlink -f /usr/bin/tovaro-cert-tool)" = "$folder/tovaro-cert-tool" ] ||
    fail "/usr/bin/tovaro-cert-tool does not lead to $folder/tovaro-cert-tool"
[ "$(PATH=/usr/bin:/bin command -v tovaro-cert-tool)" = /usr/bin/tovaro-cert-tool ] ||
    fail "tovaro-cert-tool is not on the PATH"
desktop=/usr/share/applications/tovaro-cert-tool.desktop
icon=/usr/share/icons/hicolor/scalable/apps/tovaro-cert-tool.svg
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
else
    echo "desktop-file-validate not installed (desktop-file-utils): desktop entry not validated"
fi
grep -qx 'Exec=tovaro-cert-tool' "$desktop" || fail "the desktop entry does not start the tool"
[ "$(identify -format '%m %wx%h' "$icon" 2>/dev/null)" = "SVG 128x128" ] ||
    fail "the icon is not a 128x128 SVG image"

[ ! -e /usr/bin/Tovaro_5816K.key.encrypted ] || fail "a key beside the link spoils the proof"
placed_key=1
cp "$sample" "$key"
operator_run /usr/bin/tovaro-cert-tool "$key" "$build/tovaro-device-sim" "$out/deb-run.png"

DEBIAN_FRONTEND=noninteractive apt-get remove -y tovaro-cert-tool >"$work/apt.log" 2>&1 ||
    fail "apt-get remove failed: $(cat "$work/apt.log")"
installed=0
for file in "$folder/tovaro-cert-tool" /usr/bin/tovaro-cert-tool "$desktop" "$icon"; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file is left after the removal"
done
cmp -s "$sample" "$key" || fail "the removal did not leave the operator's key alone"
rm -f "$key"
placed_key=0
rmdir "$folder" || fail "the removal left more than the key in $folder: $(ls -A "$folder")"
echo "ok: installed, ran through the link, removed"
