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
    # What stays in front and takes the keys needs a window manager; xprop reads its hints.
    openbox x11-utils
    # The package and its checks; debootstrap makes the root the package test installs into.
    dpkg-dev file desktop-file-utils lintian debootstrap
    # Real shells the tests put behind the tool's line as a device's console; BusyBox's comes
    # with the guest's packages.
    dash bash mksh posh yash zsh
    # Real `ls` programs on a pty (GNU's is coreutils); locales has the sources that localedef
    # compiles the tests' locales from, into a folder of their own.
    toybox locales
    # The flake hunt (scripts/test --stress) keeps every core busy with it.
    stress-ng
)

# tovaro_quietly [--tail N] LOG WHAT COMMAND...: COMMAND's output goes to LOG, which is shown
# (its last N lines) only if COMMAND fails, with "WHAT failed"; returns COMMAND's status.
tovaro_quietly() {
    local lines=
    if [ "$1" = --tail ]; then
        lines=$2
        shift 2
    fi
    local log=$1 what=$2
    shift 2
    local status=0
    "$@" >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && return 0
    if [ -n "$lines" ]; then tail -n "$lines" "$log" >&2; else cat "$log" >&2; fi
    echo "$what failed (log: $log)" >&2
    return "$status"
}

tovaro_can_be_root() {
    [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null
}

# Runs a command as root: directly, or through sudo. Without either it fails, saying what to run.
tovaro_as_root() {
    if ! tovaro_can_be_root; then
        echo "This account is not root and sudo is not installed. As root, run: $*" >&2
        echo "then run $0 again." >&2
        return 1
    fi
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

tovaro_apt_install() {
    tovaro_as_root apt-get -o DPkg::Lock::Timeout=600 update &&
        tovaro_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
            install -y --no-install-recommends "$@"
}

tovaro_install_packages() {
    local missing=()
    local pkg
    for pkg in "${TOVARO_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if ! tovaro_can_be_root; then
        {
            echo "These Debian packages are missing: ${missing[*]}"
            echo "This account is not root and sudo is not installed. As root, run:"
            echo "  apt-get install --no-install-recommends ${missing[*]}"
            echo "then run $0 again."
        } >&2
        exit 1
    fi
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/tovaro-apt.XXXXXX")
    echo "Installing ${#missing[@]} Debian packages (a few minutes the first time): ${missing[*]}"
    tovaro_quietly "$log" "Installing the packages" tovaro_apt_install "${missing[@]}" || exit 1
    rm -f "$log"
}

# tovaro_configure DIR [cmake options...]: configures DIR once; later builds reconfigure by
# themselves where needed.
tovaro_configure() {
    local dir=$1
    shift
    [ -f "$dir/CMakeCache.txt" ] && return 0
    mkdir -p "$dir"
    tovaro_quietly "$dir/configure.log" "Configuring in $dir" \
        cmake -S "$TOVARO_ROOT" -B "$dir" -G "Unix Makefiles" "$@"
}

# tovaro_build DIR [cmake options...]: everything, tests and benchmarks included.
tovaro_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        echo "Configuring and building in $dir (the first time takes a few minutes)"
        tovaro_configure "$dir" "$@" || return 1
    fi
    tovaro_quietly "$dir/build.log" "Building in $dir" cmake --build "$dir" -j "$TOVARO_JOBS"
}

# tovaro_build_targets DIR TARGET... : only these targets and what they need.
tovaro_build_targets() {
    local dir=$1
    shift
    tovaro_quietly "$dir/build.log" "Building in $dir" \
        cmake --build "$dir" -j "$TOVARO_JOBS" --target "$@"
}

# The tests against a real console boot Debian's kernel and static BusyBox under QEMU.
# The USB adapter tests add the full kernel's modules, unpacked from its XZ-compressed image, and
# python3 for the host's ends of QEMU's sockets.
TOVARO_GUEST_PACKAGES=(qemu-system-x86 busybox-static xz-utils python3)
TOVARO_GUEST_KERNEL=${TOVARO_GUEST_KERNEL:-${XDG_CACHE_HOME:-$HOME/.cache}/tovaro/guest-vmlinuz}

# tovaro_unpack_package DIR PACKAGE: PACKAGE downloaded into DIR and unpacked into DIR/unpacked.
tovaro_unpack_package() (
    cd "$1" && apt-get download -qq "$2" && dpkg-deb -x ./*.deb unpacked
)

# tovaro_unpack_kernel_package METAPACKAGE WHAT DIR: Debian's kernel package that METAPACKAGE
# stands for, downloaded and unpacked into DIR/unpacked, never installed; says it fetches WHAT.
tovaro_unpack_kernel_package() {
    local meta=$1 what=$2 dir=$3 package
    package=$(apt-cache depends "$meta" 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
    if [ -z "$package" ]; then
        tovaro_as_root apt-get -o DPkg::Lock::Timeout=600 update -qq || return 1
        package=$(apt-cache depends "$meta" | awk '/Depends: linux-image-/ { print $2; exit }')
    fi
    tovaro_quietly "$dir.log" "Fetching $what from $package" \
        tovaro_unpack_package "$dir" "$package" || return 1
    rm -f "$dir.log"
}

# Unpacks the kernel image from Debian's kernel package into TOVARO_GUEST_KERNEL, once. The cloud
# flavour: a third of the download, and it boots to a prompt in half the time under emulation.
tovaro_fetch_guest_kernel() {
    [ -s "$TOVARO_GUEST_KERNEL" ] && return 0
    local tmp status=0
    tmp=$(mktemp -d)
    tovaro_unpack_kernel_package linux-image-cloud-amd64 "the test guest's kernel" "$tmp" || status=1
    if [ $status -eq 0 ]; then
        mkdir -p "$(dirname "$TOVARO_GUEST_KERNEL")"
        # Renamed into place: other work trees may fetch into the same cache at the same time.
        cp "$tmp"/unpacked/boot/vmlinuz-* "$TOVARO_GUEST_KERNEL.$$" &&
            mv "$TOVARO_GUEST_KERNEL.$$" "$TOVARO_GUEST_KERNEL" || status=1
    fi
    rm -rf "$tmp"
    return $status
}

# The USB adapter tests' guest: the full kernel's ELF payload, booted through PVH, and the
# modules it needs for virtio's 9p root, the overlay and an FTDI adapter on xHCI, in the order
# they load (their `depends=`), once into TOVARO_GUEST_USB; the package is never installed.
TOVARO_GUEST_USB=${TOVARO_GUEST_USB:-${XDG_CACHE_HOME:-$HOME/.cache}/tovaro/guest-usb}
TOVARO_GUEST_USB_MODULES=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
    9pnet 9pnet_virtio netfs fscache 9p overlay usb-common usbcore xhci-hcd xhci-pci usbserial
    ftdi_sio)

# tovaro_unpack_vmlinux BZIMAGE OUT: the kernel's ELF, from the first XZ stream in the image that
# unpacks to one.
tovaro_unpack_vmlinux() {
    local offset
    for offset in $(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$1" | cut -d : -f 1); do
        tail -c +$((offset + 1)) "$1" | xz -dcq 2>/dev/null >"$2" || true
        [ "$(head -c 4 "$2" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && return 0
    done
    return 1
}

tovaro_fetch_guest_usb() {
    [ -s "$TOVARO_GUEST_USB/vmlinux" ] && return 0
    local tmp
    tmp=$(mktemp -d)
    tovaro_unpack_kernel_package linux-image-amd64 "the USB test guest's kernel" "$tmp" ||
        { rm -rf "$tmp"; return 1; }
    local staged=$tmp/guest-usb module found status=0
    mkdir -p "$staged/modules"
    tovaro_unpack_vmlinux "$tmp"/unpacked/boot/vmlinuz-* "$staged/vmlinux" ||
        { echo "no ELF kernel inside the image" >&2; status=1; }
    for module in "${TOVARO_GUEST_USB_MODULES[@]}"; do
        found=$(find "$tmp"/unpacked/lib/modules -name "$module.ko*" | head -n 1)
        [ -n "$found" ] || { echo "the kernel has no module $module" >&2; status=1; break; }
        cp "$found" "$staged/modules/"
        basename "$found" >>"$staged/modules/load-order"
    done
    # Renamed into place whole: other work trees may fetch into the same cache at the same time.
    if [ $status -eq 0 ]; then
        mkdir -p "$(dirname "$TOVARO_GUEST_USB")"
        rm -rf "$TOVARO_GUEST_USB.$$"
        mv "$staged" "$TOVARO_GUEST_USB.$$" &&
            { mv -T "$TOVARO_GUEST_USB.$$" "$TOVARO_GUEST_USB" 2>/dev/null ||
                [ -s "$TOVARO_GUEST_USB/vmlinux" ]; } || status=1
        rm -rf "$TOVARO_GUEST_USB.$$"
    fi
    rm -rf "$tmp"
    return $status
}
