#!/usr/bin/env bash
# `cmake --install` into a prefix of its own: exactly the tool's files, the link on <prefix>/bin
# leads to the executable in <prefix>/opt/tovaro-cert-tool/, and a run started through the link
# reads the key beside the executable.
#   install_tree.sh BUILD_DIR SAMPLE_KEY
set -euo pipefail
build=$1 sample=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$build/packaging
mkdir -p "$out"
source "$here/../lib/test_lib.sh"
source "$here/../lib/operator_run.sh"

prefix=$work/prefix
unset DESTDIR
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"

# Everything but folders, links with their targets: no key file, no simulator, no test.
(cd "$prefix" && find . \( -type l -printf '%p -> %l\n' \) -o \( ! -type d -printf '%p\n' \) |
    LC_ALL=C sort) >"$work/installed"
cat >"$work/expected" <<'EOF'
./bin/tovaro-cert-tool -> ../opt/tovaro-cert-tool/tovaro-cert-tool
./opt/tovaro-cert-tool/tovaro-cert-tool
./share/applications/tovaro-cert-tool.desktop
./share/doc/tovaro-cert-tool/changelog.gz
./share/doc/tovaro-cert-tool/copyright
./share/doc/tovaro-cert-tool/guide.txt.gz
./share/icons/hicolor/scalable/apps/tovaro-cert-tool.svg
./share/man/man1/tovaro-cert-tool.1.gz
EOF
diff -u "$work/expected" "$work/installed" ||
    fail "the installed files differ (- expected, + installed)"

tool=$prefix/opt/tovaro-cert-tool/tovaro-cert-tool
link=$prefix/bin/tovaro-cert-tool
[ -x "$tool" ] && [ ! -L "$tool" ] || fail "$tool is no executable file"
[ "$(readlink -f "$link")" = "$(readlink -f "$tool")" ] || fail "$link does not lead to $tool"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/tovaro-cert-tool.desktop" ||
        fail "the desktop entry is not valid"
else
    echo "desktop-file-validate not installed (desktop-file-utils): desktop entry not validated"
fi
[ "$(identify -format '%m %wx%h' "$prefix/share/icons/hicolor/scalable/apps/tovaro-cert-tool.svg" \
    2>/dev/null)" = "SVG 128x128" ] || fail "the icon is not a 128x128 SVG image"

cp "$sample" "$prefix/opt/tovaro-cert-tool/Tovaro_5816K.key.encrypted"
[ ! -e "$prefix/bin/Tovaro_5816K.key.encrypted" ] || fail "a key beside the link spoils the proof"
operator_run "$link" "$prefix/opt/tovaro-cert-tool/Tovaro_5816K.key.encrypted" \
    "$build/tovaro-device-sim" "$out/install-tree-run.png"
