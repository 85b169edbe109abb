# Sourced by scripts/run and scripts/test: installs what is missing, then configures and builds.
# Idempotent: with everything in place it costs one dpkg query and an up-to-date make.

TOVARO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOVARO_BUILD=${TOVARO_BUILD:-$TOVARO_ROOT/build}
TOVARO_JOBS=${TOVARO_JOBS:-$(nproc)}

TOVARO_PACKAGES=(
    cmake make g++ pkg-config
    qtbase5-dev libqt5serialport5-dev
    clang libclang-rt-dev
    util-linux xvfb xdotool imagemagick
    dpkg-dev file desktop-file-utils libx11-dev
)

tovaro_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

tovaro_install_packages() {
    local missing=()
    local pkg
    for pkg in "${TOVARO_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    tovaro_as_root apt-get update -qq
    tovaro_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# tovaro_build DIR [cmake options...]
tovaro_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        echo "Configuring and building in $dir (the first time takes a few minutes)"
        mkdir -p "$dir"
        cmake -S "$TOVARO_ROOT" -B "$dir" -G "Unix Makefiles" "$@" >"$dir/configure.log" 2>&1 ||
            { cat "$dir/configure.log" >&2; return 1; }
    fi
    # Quiet unless it fails: the log then says why.
    if ! cmake --build "$dir" -j "$TOVARO_JOBS" >"$dir/build.log" 2>&1; then
        cat "$dir/build.log" >&2
        echo "Build failed in $dir (log: $dir/build.log)" >&2
        return 1
    fi
}

# The tests against a real console boot Debian's kernel and static BusyBox under QEMU.
TOVARO_GUEST_PACKAGES=(qemu-system-x86 busybox-static)
TOVARO_GUEST_KERNEL=${TOVARO_GUEST_KERNEL:-${XDG_CACHE_HOME:-$HOME/.cache}/tovaro/guest-vmlinuz}

# Unpacks the kernel image from Debian's kernel package into TOVARO_GUEST_KERNEL, once; the
# package is never installed. The cloud flavour: a third of the download, and it boots to a
# prompt in half the time under emulation.
tovaro_fetch_guest_kernel() {
    [ -s "$TOVARO_GUEST_KERNEL" ] && return 0
    local package tmp
    package=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null |
        awk '/Depends: linux-image-/ { print $2; exit }')
    if [ -z "$package" ]; then
        tovaro_as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
        package=$(apt-cache depends linux-image-cloud-amd64 |
            awk '/Depends: linux-image-/ { print $2; exit }')
    fi
    echo "Fetching the test guest's kernel from $package"
    tmp=$(mktemp -d)
    if ! (cd "$tmp" && apt-get download -qq "$package" >download.log 2>&1 &&
        dpkg-deb -x ./*.deb unpacked); then
        cat "$tmp/download.log" >&2
        rm -rf "$tmp"
        return 1
    fi
    mkdir -p "$(dirname "$TOVARO_GUEST_KERNEL")"
    # Renamed into place: other work trees may fetch into the same cache at the same time.
    cp "$tmp"/unpacked/boot/vmlinuz-* "$TOVARO_GUEST_KERNEL.$$" &&
        mv "$TOVARO_GUEST_KERNEL.$$" "$TOVARO_GUEST_KERNEL"
    local status=$?
    rm -rf "$tmp"
    return $status
}
