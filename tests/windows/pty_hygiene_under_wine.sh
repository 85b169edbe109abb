#!/usr/bin/env bash
# The COM ports a Wine run may reach. An earlier run left a Software\Wine\Ports value and
# dosdevices/com* links behind, some leading to a pty that another process holds now, one on the
# run's own port name: before the tool would start, only the run's own port is left, leading to
# its own pty; a link to another pty that turns up later is reported; once the run's pty has
# closed, its value and link are gone.
#   pty_hygiene_under_wine.sh
# TOVARO_DEVICE_SIM is the Linux simulated device, WINEPREFIX the test prefix of under_wine.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
wine_guard
source "$here/../lib/test_lib.sh"
test_atexit 'wineserver -k 2>/dev/null || true'
wine_prefix_copy "$work/prefix"
dosdevices=$WINEPREFIX/dosdevices
port=COM44

# Another process's pty, and the run's own.
start_device_sim "$TOVARO_DEVICE_SIM" --link "$work/other" || fail
other=$(readlink -f "$work/other")
start_device_sim "$TOVARO_DEVICE_SIM" --link "$work/own" || fail
own=$(readlink -f "$work/own")

ports() {
    wine_run reg query 'HKLM\Software\Wine\Ports' 2>/dev/null | tr -d '\r' |
        awk '$2 ~ /^REG_/ { print $1 "=" $3 }' | LC_ALL=C sort | tr '\n' ' '
}
# Wine makes the links of Software\Wine\Ports as its server starts.
restart_server() {
    wineserver -w
    wine_run cmd /c exit >/dev/null 2>&1
}

# What the earlier run left: a value whose link Wine makes again at every start, a link straight
# to the other pty, one to a pty that has gone, and the run's own port name on the other pty.
wine_run reg add 'HKLM\Software\Wine\Ports' /v COM47 /d "$work/other" /f >/dev/null 2>&1
ln -s "$other" "$dosdevices/com48"
ln -s "$work/closed-pty" "$dosdevices/com49"
ln -s "$other" "$dosdevices/${port,,}"
restart_server
[ "$(readlink -f "$dosdevices/com47")" = "$other" ] ||
    fail "the seeded value made no link to the other pty: the check below would prove nothing"
wine_com_links_checked "$work/own" 2>"$work/seeded.err" &&
    fail "the seeded links to the other pty passed the check"
grep -q 'com47' "$work/seeded.err" && grep -q 'com48' "$work/seeded.err" ||
    fail "the check did not name the links to the other pty: $(cat "$work/seeded.err")"
wineserver -k 2>/dev/null || true
wineserver -w

wine_ports_only "$port" "$work/own" || fail "could not leave $port the prefix's only port"
restart_server
[ "$(ports)" = "$port=$work/own " ] || fail "Software\\Wine\\Ports holds $(ports)"
for com in com47 com48 com49; do
    [ ! -L "$dosdevices/$com" ] || fail "$com is left, leading to $(readlink "$dosdevices/$com")"
done
[ "$(readlink -f "$dosdevices/${port,,}")" = "$own" ] || fail "$port does not lead to the run's pty"
wine_com_links_checked "$work/own" || fail "a COM link leads to another pty after the clean-up"
if wine_run reg query 'HKLM\Hardware\DeviceMap\SerialComm' 2>/dev/null | grep -qw COM47; then
    fail "Wine still lists COM47"
fi

# A link to the other pty that turns up after the clean-up is named.
ln -s "$other" "$dosdevices/com50"
wine_com_links_checked "$work/own" 2>"$work/late.err" && fail "a late link to the other pty passed"
grep -q "com50 -> $other" "$work/late.err" || fail "the check did not name com50: $(cat "$work/late.err")"
rm "$dosdevices/com50"

wine_port_release "$port" "$work/own"
[ ! -L "$dosdevices/${port,,}" ] || fail "the run's link is left after its release"
[ -z "$(ports)" ] || fail "Software\\Wine\\Ports holds $(ports) after the release"
echo "ok: stale ports and links to another pty gone before the start; own port only; released"
