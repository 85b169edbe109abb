# shellcheck shell=bash
# Sourced by the package's tests, after the test library (tests/lib/test_lib.sh).

# make_deb BUILD_DIR OUT_DIR VERSION: the package as scripts/package makes it, made afresh in
# OUT_DIR from the build's CPack configuration; sets DEB to its path.
make_deb() {
    local build=$1 out=$2 version=$3
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 ||
        fail "cpack failed: $(cat "$out.log")"
    local debs=("$out"/tovaro-cert-tool_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
    DEB=${debs[0]}
    [ "$(basename "$DEB")" = "tovaro-cert-tool_${version}_$(dpkg --print-architecture).deb" ] ||
        fail "unexpected package file name $(basename "$DEB") for version $version"
    # apt reads a local package as its own unprivileged user.
    chmod 0644 "$DEB"
}
