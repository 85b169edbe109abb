#!/usr/bin/env bash
# What Windows users get, checked under Wine: the zip holds the tool's folder and no key; the
# executable carries our icon, version and manifest; the installer puts the same files into
# Program Files with a Start-menu entry and an uninstall entry; the installed tool starts; the
# uninstaller takes everything it installed and leaves the operator's key file where it is.
# The bench guide lies beside the executable in both. The uninstall entry gives the size.
# The key file: a silent install without /KEY= brings none; with /KEY= it copies that file beside
# the executable, byte for byte, a relative path taken from the folder it was started in, and
# refuses one that is not there or a folder; on the installer's key page, a file that is not there
# and a folder are refused with a message, and Install copies the file shown. The finish page
# starts nothing: the tool would run elevated.
#   packages_under_wine.sh ZIP SETUP VERSION
set -euo pipefail
zip=$1 setup=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
wine_guard
source "$here/../lib/test_lib.sh"
[ -f "$zip" ] && [ -f "$setup" ] || fail "no zip or installer: scripts/windows makes them"

# The zip: one folder, the tool's files in it, stripped, and no key.
unzip -q "$zip" -d "$work/zip"
folder=$(ls "$work/zip")
[ "$folder" = "tovaro-cert-tool-$version" ] || fail "the zip holds $folder"
zipped=$work/zip/$folder
for file in tovaro-cert-tool.exe Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [ -f "$zipped/$file" ] || fail "the zip lacks $file"
    if x86_64-w64-mingw32-objdump -h "$zipped/$file" | grep -q '\.debug_'; then
        fail "$file is not stripped"
    fi
done
! unzip -l "$zip" | grep -qi '\.key' || fail "the zip holds a key file"
# The guide, with the line ends every Notepad shows.
guide=$zipped/guide.txt
[ -f "$guide" ] || fail "the zip has no guide.txt beside the executable"
for heading in "What the window tells you" "The key file" "Serial access on Linux" \
    "Installing on a bench PC" "On Windows"; do
    grep -qxF "## $heading"$'\r' "$guide" || fail "the guide lacks its section $heading"
done
grep -qv $'\r$' "$guide" && fail "the guide has a line without CR LF"

resources=$(x86_64-w64-mingw32-windres -i "$zipped/tovaro-cert-tool.exe" -O rc)
grep -q 'RT_GROUP_ICON' <<<"$resources" || fail "the executable has no icon"
grep -q "VALUE \"FileVersion\", \"$version\"" <<<"$resources" ||
    fail "the executable's version is not $version"
grep -q 'Type: 24' <<<"$resources" &&
    grep -qa 'requestedExecutionLevel level="asInvoker"' "$zipped/tovaro-cert-tool.exe" ||
    fail "the executable has no manifest"

# A prefix and wineserver of its own, as a fresh PC would be: no COM port but the host's, which
# are the null device here.
wine_prefix_copy "$work/prefix"
test_atexit 'wineserver -k 2>/dev/null || true'
wine_ports_only || fail "could not clear the prefix's ports"
start_xvfb 1024x600 || fail

drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/Tovaro Cert Tool"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tovaro 5816K Certificate Tool.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TovaroCertTool'

wine_run "$setup" /S || fail "the installer failed"
wineserver -w
[ -d "$installed" ] || fail "nothing in Program Files"
(cd "$zipped" && find . -type f | sort) >"$work/zip.files"
(cd "$installed" && find . -type f ! -name uninstall.exe | sort) >"$work/installed.files"
diff "$work/zip.files" "$work/installed.files" || fail "the installer's files are not the zip's"
while read -r file; do
    cmp -s "$zipped/$file" "$installed/$file" || fail "the installer's $file differs from the zip's"
done <"$work/zip.files"
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
key="$installed/Tovaro_5816K.key.encrypted"
[ ! -e "$key" ] || fail "an install without /KEY= brought a key file"
[ -f "$shortcut" ] || fail "no Start-menu entry"
wine_run reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | grep -q "REG_SZ *$version" ||
    fail "no uninstall entry for version $version"
# Settings > Apps shows the size from EstimatedSize, in KB: the installed folder's.
size=$(wine_run reg query "$uninstall_key" /v EstimatedSize 2>/dev/null |
    sed -n 's/.*EstimatedSize *REG_DWORD *\(0x[0-9a-fA-F]*\).*/\1/p' || true)
[ -n "$size" ] || fail "the uninstall entry has no EstimatedSize as a DWORD"
folder_kb=$(find "$installed" -type f -printf '%s\n' | awk '{ n += $1 } END { print int(n / 1024) }')
[ $((size)) -ge $((folder_kb * 95 / 100)) ] && [ $((size)) -le $((folder_kb * 105 / 100)) ] ||
    fail "EstimatedSize is $((size)) KB, the installed folder $folder_kb KB"

# The installed tool starts, and ends when its window is closed.
wine_com_links_checked || fail "a COM port of the prefix leads to a pty"
(cd "$installed" && exec env -u TOVARO_SERIAL_PORTS "$WINELOADER" ./tovaro-cert-tool.exe) \
    2>"$work/tool.err" &
tool=$!
pids+=("$tool")
wait_for_start "window of the installed tool" "$tool" "$work/tool.err" new_tool_window || fail
window=$WINDOW
width=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p')
sleep 0.5
xdotool mousemove --window "$window" $((width - 15)) 12 click 1
status=0
timeout 10 tail --pid="$tool" -f /dev/null || fail "the installed tool did not end"
wait "$tool" || status=$?
[ "$status" -eq 0 ] || fail "the installed tool ended with $status"

# IT installs again with the bench's key, from a folder with a space and under a name of its own:
# it lands beside the executable under the tool's name, the same bytes (line ends included).
mkdir -p "$drive_c/Bench Keys"
operator_key="$drive_c/Bench Keys/bench 7.key"
{ printf 'KEY-TEXT\r\n'; head -c 4096 /dev/urandom; } >"$operator_key"
wine_run "$setup" /S '/KEY=C:\Bench Keys\bench 7.key' || fail "the install with /KEY= failed"
wineserver -w
cmp -s "$operator_key" "$key" || fail "the installed key file is not the one /KEY= gave"
(cd "$installed" && find . -type f ! -name uninstall.exe ! -name Tovaro_5816K.key.encrypted |
    sort) >"$work/reinstalled.files"
diff "$work/zip.files" "$work/reinstalled.files" || fail "the install with /KEY= put other files"
# A relative /KEY= is the starting folder's, as in a deployment script that runs beside its key,
# also where the installer itself lies elsewhere.
rm "$key"
status=0
(cd "$drive_c/Bench Keys" && wine_run "$setup" /S '/KEY=bench 7.key') || status=$?
wineserver -w
[ "$status" -eq 0 ] || fail "the install with a relative /KEY= ended with $status"
cmp -s "$operator_key" "$key" || fail "the install with a relative /KEY= did not copy that key"
# A key that is not there: the silent install says so by its exit status and changes nothing.
status=0
wine_run "$setup" /S '/KEY=C:\Bench Keys\missing.key' || status=$?
wineserver -w
[ "$status" -eq 3 ] || fail "a silent install with a missing key file ended with $status, not 3"
cmp -s "$operator_key" "$key" || fail "a refused install changed the key file"

# The operator's key stays through an uninstall, and with it the folder.
wine_run "$installed/uninstall.exe" /S || fail "the uninstaller failed"
wineserver -w # the uninstaller works from a copy of itself, which this waits for
left=$(cd "$installed" && find . -mindepth 1 | sort)
[ "$left" = "./Tovaro_5816K.key.encrypted" ] || fail "after the uninstall the folder holds: $left"
cmp -s "$operator_key" "$key" || fail "the uninstaller changed the key file"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
! wine_run reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
# Nothing is installed where the key given is missing, or is a folder, also a relative one.
rm -rf "$installed"
for given in 'C:\Bench Keys\missing.key' 'C:\Bench Keys' 'C:\Bench Keys\' .; do
    status=0
    (cd "$drive_c/Bench Keys" && wine_run "$setup" /S "/KEY=$given") || status=$?
    wineserver -w
    [ "$status" -eq 3 ] && [ ! -e "$installed" ] ||
        fail "a silent install with /KEY=$given ended with $status and installed"
done

# The key page, as the operator sees it with /KEY= naming a file that is not there yet: Install
# shows why it cannot go on, and so it does while a folder has that name; with the file there, the
# next Install copies it. Finish then starts nothing.
message_shown() {
    [ "$(xdotool search --onlyvisible --name '^Tovaro 5816K Certificate Tool .* Setup' \
        2>/dev/null | grep -c .)" -ge 2 ]
}
message_gone() { ! message_shown; }
key_copied() { cmp -s "$page_key" "$key"; }
# press_return_until TRIES SECONDS CHECK: Return, as often as it takes a busy machine to pass a
# page (at most TRIES times), until CHECK holds, given SECONDS after each.
press_return_until() {
    local tries=$1 seconds=$2 check=$3
    for _ in $(seq "$tries"); do
        xdotool key Return
        for _ in $(seq $((seconds * 10))); do "$check" && return 0; sleep 0.1; done
    done
    return 1
}
page_key="$drive_c/Bench Keys/from the page.key"
wine_run "$setup" '/KEY=C:\Bench Keys\from the page.key' &
installer=$!
pids+=("$installer")
timeout "$start_limit_s" xdotool search --sync --onlyvisible --name '^Tovaro 5816K Certificate Tool .* Setup' \
    >/dev/null || fail "the installer's window did not appear"
# The folder page's Next, then the key page's Install; more presses only show the message again.
press_return_until 6 2 message_shown || fail "the key page took a key file that is not there"
[ ! -e "$installed" ] || fail "the installer went on without the key file"
mkdir "$page_key"
# The message's OK, then Install once more.
press_return_until 3 5 message_gone || fail "the key page's message did not close"
press_return_until 3 2 message_shown || fail "the key page took a folder for the key file"
[ ! -e "$installed" ] || fail "the installer went on with a folder for the key file"
rmdir "$page_key"
{ printf 'PAGE-KEY\r\n'; head -c 1024 /dev/urandom; } >"$page_key"
# The message's OK, then Install.
press_return_until 3 5 key_copied || fail "the key page did not copy the key file it showed"
# Finish: the installer ends and starts no tool (it would be the elevated installer's child).
installer_ended() { ! kill -0 "$installer" 2>/dev/null; }
press_return_until 5 3 installer_ended || fail "the installer did not end at Finish"
for _ in $(seq 50); do
    ! new_tool_window || fail "the finish page started the tool"
    sleep 0.2
done
echo "ok: zip $(du -h "$zip" | cut -f1), installer $(du -h "$setup" | cut -f1)," \
    "installed, started, installed with /KEY= (absolute and relative) and through the key page," \
    "uninstalled with the key kept"
