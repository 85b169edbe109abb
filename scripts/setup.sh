# Sourced by the scripts: installs what is missing, then configures and builds.
# Idempotent: with everything in place it costs one dpkg query and an up-to-date make.

TOVARO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOVARO_BUILD=${TOVARO_BUILD:-$TOVARO_ROOT/build}
TOVARO_JOBS=${TOVARO_JOBS:-$(nproc)}

# Everything a fresh Debian 12 needs, from Debian's archive alone.
TOVARO_PACKAGES=(
    cmake make g++ pkg-config
    qtbase5-dev libqt5serialport5-dev
    # The sanitizer builds. llvm brings llvm-symbolizer: the suppressions match function names,
    # which only a symbolized stack shows.
    clang libclang-rt-dev llvm
    # The real tool under Xvfb, driven and photographed. xvfb-run needs xauth; the icon's check
    # needs ImageMagick's SVG coder, which is not among its own dependencies.
    util-linux mount xvfb xauth xdotool imagemagick libmagickcore-6.q16-6-extra libx11-dev
    # The package and its checks; debootstrap makes the root the package test installs into.
    dpkg-dev file desktop-file-utils lintian debootstrap
    # The flake hunt (scripts/test --stress) keeps every core busy with it.
    stress-ng
)

# Runs a command as root: directly, or through sudo.
tovaro_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "This needs root, and sudo is not installed. As root, run: $*" >&2
        exit 1
    fi
}

tovaro_install_packages() {
    local missing=()
    local pkg
    for pkg in "${TOVARO_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            {
                echo "These Debian packages are missing: ${missing[*]}"
                echo "This account is not root and sudo is not installed. As root, run:"
                echo "  apt-get install --no-install-recommends ${missing[*]}"
                echo "then run $0 again."
            } >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    # apt's progress goes to a log that is shown only if something fails.
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/tovaro-apt.XXXXXX")
    echo "Installing ${#missing[@]} Debian packages (a few minutes the first time): ${missing[*]}"
    if "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update >"$log" 2>&1 &&
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
            install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
        rm -f "$log"
        return 0
    fi
    cat "$log" >&2
    echo "Installing the packages failed (log: $log)" >&2
    exit 1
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
