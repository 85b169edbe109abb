# shellcheck shell=bash
# Sourced by the tests that install packages: a Debian root of their own to install into, so
# this machine's packages stay as they were. The release is $THROWAWAY_ROOT_RELEASE (bookworm
# unless set; trixie comes from the same mirror). The root is unpacked fresh for every run from a
# tarball made once per release (debootstrap minbase plus the packages asked for) and kept
# outside the source tree in $TOVARO_ROOT_CACHE (default /var/tmp/tovaro-cert-tool-roots). Its
# mounts live in a
# mount namespace of the test's own, which ends with the test, and are unmounted before the
# root's folder is removed.
#
#   throwaway_root_usable || skip "$THROWAWAY_ROOT_WHY"
#   throwaway_root_private_mounts "$@"      # re-runs the script in a mount namespace of its own
#   throwaway_root_unpack DIR PACKAGE...    # a new root with PACKAGE... installed
#   in_root DIR COMMAND...                  # COMMAND inside it, with a clean environment
#   throwaway_root_unmount DIR              # before DIR is removed

cache=${TOVARO_ROOT_CACHE:-/var/tmp/tovaro-cert-tool-roots}
throwaway_release=${THROWAWAY_ROOT_RELEASE:-bookworm}

# Sets THROWAWAY_ROOT_WHY when this machine cannot make such a root.
throwaway_root_usable() {
    THROWAWAY_ROOT_WHY=
    if [ "$(id -u)" -ne 0 ]; then
        THROWAWAY_ROOT_WHY="needs root: debootstrap, chroot and mounts make the root to install into"
    elif ! command -v debootstrap >/dev/null; then
        THROWAWAY_ROOT_WHY="debootstrap is not installed (scripts/test installs it)"
    elif [ ! -e "/usr/share/debootstrap/scripts/$throwaway_release" ]; then
        THROWAWAY_ROOT_WHY="this debootstrap cannot make a $throwaway_release root (too old)"
    elif [ -z "${TOVARO_PRIVATE_MOUNTS:-}" ] && [ -z "$(mount_namespace_propagation)" ]; then
        THROWAWAY_ROOT_WHY="no mount namespace of its own here (unshare -m is refused)"
    fi
    [ -z "$THROWAWAY_ROOT_WHY" ]
}

# How the test's mount namespace is made. Private, so that no mount reaches the machine's own
# namespace. Inside a chroot "/" is no mount point and cannot be made private: there the
# namespace keeps the propagation it inherits, and the explicit unmount at the end (which the
# test does in any case) is what takes the mounts away.
mount_namespace_propagation() {
    if unshare -m --propagation private true 2>/dev/null; then
        echo private
    elif unshare -m --propagation unchanged true 2>/dev/null; then
        echo unchanged
    fi
}

throwaway_root_private_mounts() {
    [ -n "${TOVARO_PRIVATE_MOUNTS:-}" ] && return 0
    exec env TOVARO_PRIVATE_MOUNTS=1 unshare -m --propagation "$(mount_namespace_propagation)" \
        bash "$0" "$@"
}

# The mirror this machine's apt uses.
debian_mirror() {
    local mirror=
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
        mirror=$(awk '$1 == "deb" { print ($2 ~ /^\[/ ? $3 : $2); exit }' /etc/apt/sources.list)
    fi
    echo "${mirror:-http://deb.debian.org/debian}"
}

# make_tarball TARBALL COMMAND...: runs COMMAND with an empty folder as $1 and packs it into
# TARBALL; several tests may ask at once, so one makes it and the others wait. A lock per
# tarball: the releases' roots are made side by side.
make_tarball() {
    local tarball=$1
    shift
    mkdir -p "$cache"
    (
        flock 9
        [ -s "$tarball" ] && exit 0
        local dir
        dir=$(mktemp -d "$cache/make.XXXXXX")
        if ! "$@" "$dir" >"$dir.log" 2>&1; then
            tail -n 30 "$dir.log" >&2
            throwaway_root_unmount "$dir"
            rm -rf "$dir" "$dir.log"
            exit 1
        fi
        throwaway_root_unmount "$dir"
        tar -C "$dir" -cf "$tarball.part" . && mv "$tarball.part" "$tarball" || exit 1
        rm -rf "$dir" "$dir.log"
    ) 9>"$tarball.lock"
}

# The archive's signature is checked against the machine's keyring, which on Debian 12 holds
# the keys that sign Debian 13 too.
debootstrap_minbase() {
    debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
        "$throwaway_release" "$1" "$(debian_mirror)"
}

# install_into_copy BASE PACKAGES DIR: DIR becomes BASE with PACKAGES (blank separated) added.
install_into_copy() {
    local base=$1 packages=$2 dir=$3
    tar -C "$dir" -xf "$base"
    mount_root "$dir"
    # The minbase tarball's package lists may be older than the mirror.
    in_root "$dir" apt-get -o DPkg::Lock::Timeout=600 update || return 1
    # shellcheck disable=SC2086 # one word per package
    in_root "$dir" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
        $packages && in_root "$dir" apt-get clean
}

# Only what installing and running a Qt tool needs: the host's ptys (the simulated device's) and
# a private /dev of a few nodes, so that nothing in the root leads back into the host's /dev.
mount_root() {
    local root=$1
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=0755,nosuid dev "$root/dev"
    local node
    for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        IFS=: read -r name major minor <<<"$node"
        mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount --bind /dev/pts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
}

throwaway_root_unpack() {
    local root=$1
    shift
    local base=$cache/$throwaway_release-minbase.tar
    [ -s "$base" ] || make_tarball "$base" debootstrap_minbase ||
        fail "debootstrap of a $throwaway_release minbase root failed"
    local packages
    packages=$(printf '%s\n' "$@" | LC_ALL=C sort -u | tr '\n' ' ')
    local tarball
    tarball=$cache/$throwaway_release-minbase-$(sha256sum <<<"$packages" | cut -c1-16).tar
    [ -s "$tarball" ] || make_tarball "$tarball" install_into_copy "$base" "$packages" ||
        fail "installing $packages into a $throwaway_release root failed"
    mkdir -p "$root"
    tar -C "$root" -xf "$tarball"
    mount_root "$root"
}

in_root() {
    local root=$1
    shift
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive ${DISPLAY:+DISPLAY="$DISPLAY"} "$@"
}

# Innermost first; refuses to go on while anything is still mounted below ROOT, since removing
# the folder would then reach into what is mounted there.
throwaway_root_unmount() {
    local root=$1
    [ -d "$root" ] || return 0
    root=$(cd "$root" && pwd -P)
    local mounts
    mounts=$(awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo |
        sort -r)
    local mount_point
    for mount_point in $mounts; do umount "$mount_point" 2>/dev/null || umount -l "$mount_point"; done
    ! awk -v r="$root" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo
}
