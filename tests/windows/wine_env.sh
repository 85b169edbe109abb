# shellcheck shell=bash
# Sourced by every script that starts a Wine process for the tests. Wine maps the host's
# /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* to COM ports, so Wine runs only in a private mount
# namespace where each of them is /dev/null: nothing under Wine can open a real serial port.
#   wine_isolated CMD...   runs CMD in such a namespace (CMD then starts the wineserver too)
#   wine_guard             fails unless this process is in one
#   wine_prefix_ready DIR  makes or refreshes the test prefix DIR and exports WINEPREFIX
#   wine_run ARGS...       the 64-bit Wine loader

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
