# shellcheck shell=bash
# Sourced by every script that starts a Wine process for the tests. Wine maps the host's
# /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* to COM ports, so Wine runs only in a private mount
# namespace where each of them is /dev/null: nothing under Wine can open a real serial port.
#   wine_isolated CMD...   runs CMD in such a namespace (CMD then starts the wineserver too)
#   wine_guard             fails unless this process is in one
#   wine_prefix_ready DIR  makes or refreshes the test prefix DIR and exports WINEPREFIX
#   wine_prefix_copy DIR   a copy of WINEPREFIX in DIR becomes WINEPREFIX (one per parallel run)
#   wine_run ARGS...       the 64-bit Wine loader
# and the COM ports a run may reach (see wine_ports_only below).

export WINEDEBUG=${WINEDEBUG:--all}
# Else a dialog offering to install Mono or Gecko can hold a run forever; and no Start-menu entry
# of a test may reach the host's desktop menus.
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export WINELOADER=/usr/lib/wine/wine64
export WINEARCH=win64

host_serial_devices() {
    local d
    for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$d" ] && echo "$d"
    done
    return 0
}

# True when every host serial device here is the null device (char 1:3).
serial_devices_covered() {
    local d
    while read -r d; do
        [ -n "$d" ] || continue
        [ "$(stat -L -c '%t:%T' "$d")" = "1:3" ] || return 1
    done < <(host_serial_devices)
}

wine_guard() {
    serial_devices_covered || {
        echo "refusing to run Wine where real serial ports are reachable:" \
            "run it through tests/windows/under_wine.sh" >&2
        exit 1
    }
}

wine_isolated() {
    local propagation=private
    # In a chroot / is no mount point and cannot be made private: keep what the namespace
    # inherits, and make /dev private inside it before covering anything, so the covers never
    # reach the machine's own /dev.
    unshare --mount --propagation private true 2>/dev/null || propagation=unchanged
    local unshare=(unshare --mount --propagation "$propagation")
    # Without root a user namespace grants the mounts.
    [ "$(id -u)" -eq 0 ] || unshare+=(--map-root-user)
    "${unshare[@]}" bash -c '
        set -e
        mount --make-rprivate /dev
        for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
            [ -e "$d" ] && mount --bind /dev/null "$d"
        done
        exec "$@"' wine_isolated "$@"
}

wine_run() {
    wine_guard
    "$WINELOADER" "$@"
}

# The prefix is made once (about 13 s) and kept in the build folder; the settings below are
# applied every time, which is quick.
wine_prefix_ready() {
    wine_guard
    export WINEPREFIX=$1
    if [ ! -f "$WINEPREFIX/.tovaro-ready" ]; then
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        "$WINELOADER" wineboot -i >/dev/null 2>&1
        wineserver -w
        # Wine 8.0 does not load its own fonts by itself: Qt would fall back to a serif font.
        cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
        # Nor has it a font for the full-width colon of the window's title, which Windows
        # draws from its Chinese fonts: the title bar's fonts fall back to WenQuanYi's.
        cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
        local face
        for face in Tahoma 'Tahoma Bold' 'MS Shell Dlg' 'Microsoft Sans Serif'; do
            "$WINELOADER" reg add \
                'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
                /v "$face" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f \
                >/dev/null 2>&1
        done
        # Without a window manager, Wine's own window frames: no 2 s wait at every close, and
        # keys go to the focused window, not to whatever is under the pointer.
        "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        wineserver -w
        touch "$WINEPREFIX/.tovaro-ready"
    fi
}

# A wineserver of its own, on a linked copy of the test prefix: Wine keeps one foreground window
# per server, and runs go side by side. Wine replaces a registry file when it saves it, so the
# links stay as they were; the registry files are copied all the same.
wine_prefix_copy() {
    local copy=$1 file errors
    # The tests on the shared prefix itself may have its wineserver save the registry meanwhile:
    # its temporary files come and go, are no part of the prefix, and the registry files are
    # copied whole below.
    if ! errors=$(cp -al "$WINEPREFIX" "$copy" 2>&1); then
        if grep -v "/reg[0-9a-f]*\.tmp': No such file or directory\$" <<<"$errors" | grep -q .; then
            echo "$errors" >&2
            return 1
        fi
    fi
    for file in "$WINEPREFIX"/*.reg; do cp --remove-destination "$file" "$copy/"; done
    export WINEPREFIX=$copy
}

# A Software\Wine\Ports value or a dosdevices/com* link left by an earlier run can lead to a pty
# that another process on the machine owns by now: the tool would send its script there. So a
# run reaches its own pty (through LINK) and the null device, nothing else.

# wine_com_link_allowed COM_LINK [OWN_PTY...]: true when COM_LINK leads to one of the OWN_PTYs or
# to the null device, as the host's serial devices are in the namespace of wine_isolated.
wine_com_link_allowed() {
    local target own
    target=$(readlink -f "$1") || return 1
    shift
    for own in "$@"; do [ "$target" = "$own" ] && return 0; done
    [ -c "$target" ] && [ "$(stat -L -c '%t:%T' "$target")" = 1:3 ]
}

# The pty LINK leads to; fails when LINK leads to no terminal.
wine_own_pty() {
    local pty
    pty=$(readlink -f "$1") && [ -c "$pty" ] || { echo "$1 leads to no terminal" >&2; return 1; }
    echo "$pty"
}

# wine_ports_only [PORT LINK]...: Software\Wine\Ports holds each PORT=LINK and nothing else, and
# every dosdevices/com* link that leads elsewhere than the LINKs' ptys or the null device is gone.
# Each LINK must lead to the run's pty already. Wants no server of the prefix running and leaves
# none, so the next server lists the PORTs and makes their links again.
wine_ports_only() {
    local owns=() wanted= pty com values
    wine_run reg delete 'HKLM\Software\Wine\Ports' /f >/dev/null 2>&1 || true
    while [ $# -ge 2 ]; do
        pty=$(wine_own_pty "$2") || return 1
        owns+=("$pty")
        wine_run reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null 2>&1 ||
            { echo "could not add $1 to Software\Wine\Ports" >&2; return 1; }
        wanted+="$1 "
        shift 2
    done
    values=$(wine_run reg query 'HKLM\Software\Wine\Ports' 2>/dev/null |
        awk '$2 ~ /^REG_/ { print $1 }' | sort | tr '\n' ' ')
    wanted=$(tr ' ' '\n' <<<"$wanted" | grep . | sort | tr '\n' ' ' || true)
    [ "$values" = "$wanted" ] ||
        { echo "Software\Wine\Ports holds $values, not only ${wanted:-nothing}" >&2; return 1; }
    # Only with the server gone: as it starts, it makes the links of the values it finds.
    wineserver -w
    for com in "$WINEPREFIX"/dosdevices/com*; do
        [ -L "$com" ] || continue
        wine_com_link_allowed "$com" "${owns[@]}" || rm -f "$com"
    done
}

# wine_com_links_checked [LINK...]: with the server up, before the tool starts: every
# dosdevices/com* link leads to one of the LINKs' ptys or to the null device. Says which does not.
wine_com_links_checked() {
    local owns=() pty link com bad=
    for link in "$@"; do
        pty=$(wine_own_pty "$link") || return 1
        owns+=("$pty")
    done
    for com in "$WINEPREFIX"/dosdevices/com*; do
        [ -L "$com" ] || [ -e "$com" ] || continue
        wine_com_link_allowed "$com" "${owns[@]}" ||
            bad+=" $(basename "$com") -> $(readlink "$com")"
    done
    [ -z "$bad" ] || { echo "COM links that lead to no pty of this run:$bad" >&2; return 1; }
}

# wine_port_release PORT LINK: once the run's pty has closed, its Ports value and the
# dosdevices/com* links that led to it go, so that no later run finds them.
wine_port_release() {
    local port=$1 link=$2 com
    for com in "$WINEPREFIX"/dosdevices/com*; do
        [ "$(readlink "$com")" = "$link" ] && rm -f "$com"
    done
    wine_run reg delete 'HKLM\Software\Wine\Ports' /v "$port" /f >/dev/null 2>&1 || true
}
