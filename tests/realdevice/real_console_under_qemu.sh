#!/usr/bin/env bash
# The real tool under Xvfb against a real Linux kernel and BusyBox shell under QEMU, driven as an
# operator would. The device's console is an emulated UART behind a pty; a second UART writes
# the device's own account of what it stored and ran (guest/usr/bin/tovaro-report) to a file.
#   real_console_under_qemu.sh BUILD_DIR OUT_DIR SCENARIO
# SCENARIO: pass, hostile-key, color-listing (the console's ls prints colours), long-line (a key
# line too long for the device's line editor), not-ready or slow-restart.
# The kernel is the one scripts/setup.sh's tovaro_fetch_guest_kernel unpacks.
set -euo pipefail
build=$1 out=$2 scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
kernel=${TOVARO_GUEST_KERNEL:-${XDG_CACHE_HOME:-$HOME/.cache}/tovaro/guest-vmlinuz}
source "$here/../lib/test_lib.sh"

mkdir -p "$out"
# What a failure needs to be understood, once QEMU has stopped and its last output is in; the
# console itself is the tool's.
test_atexit 'cp "$work/report" "$work/qemu.out" "$out/" 2>/dev/null || true
    cp "$work/station/Tovaro_5816K.key.encrypted" "$out/key" 2>/dev/null || true'

[ -s "$kernel" ] || fail "no guest kernel at $kernel (scripts/test fetches it)"
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is missing (scripts/test installs it)"
file -L /bin/busybox | grep -q 'statically linked' ||
    fail "/bin/busybox is not static (scripts/test installs busybox-static)"

# The key files, with CR LF line ends as they come to the bench.
mkdir "$work/station"
cp "$build/tovaro-cert-tool" "$work/station/"
key=$work/station/Tovaro_5816K.key.encrypted
case "$scenario" in
hostile-key)
    # Every line a shell would run something from if the quoting let it; an even count of quotes
    # in the whole command, so that a broken quoting still ends the command and runs them.
    cat <<'EOF'
MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7it's$(touch /tmp/pwned-dollar)
`touch /tmp/pwned-backtick` and '$(touch /tmp/pwned-requoted)'
'; touch /tmp/pwned-semicolon; echo '
"$(touch /tmp/pwned-double)" $HOME ${PATH} * ?; | touch /tmp/pwned-pipe &
'' '
EOF
    ;;
long-line)
    # One line that, with its line feed, is a byte over what the tool lets a console line hold.
    echo "-----BEGIN KEY-----"
    head -c 1800 /dev/urandom | base64 -w 0 | head -c 1000
    printf '\n%s\n' "-----END KEY-----"
    ;;
*)
    # About 2.4 KB of base64 in 64-character lines, as the real key file is.
    head -c 1800 /dev/urandom | base64 -w 64
    ;;
esac | sed 's/$/\r/' >"$key"

# The device's root file system, packed afresh: the files in guest/ and Debian's static BusyBox.
mkdir -p "$work/root/bin"
cp -a "$here/guest/." "$work/root/"
cp /bin/busybox "$work/root/bin/"
(cd "$work/root" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$work/initramfs.gz"

append="console=ttyS0 quiet panic=-1"
case "$scenario" in
not-ready) append+=" tovaro.console_delay=600" ;;
slow-restart) append+=" tovaro.restart_delay=25" ;;
color-listing) append+=" tovaro.ls_color" ;;
esac
: >"$work/report"
qemu-system-x86_64 -machine pc -accel tcg -m 256 -nodefaults -no-user-config -display none \
    -no-reboot -kernel "$kernel" -initrd "$work/initramfs.gz" -append "$append" \
    -chardev pty,id=console -serial chardev:console -serial "file:$work/report" \
    >"$work/qemu.out" 2>&1 &
QEMU_PID=$!
pids+=("$QEMU_PID")
booting=$(now_ms)
wait_for_start "console from QEMU" "$QEMU_PID" "$work/qemu.out" \
    grep -q 'redirected to /dev/pts/' "$work/qemu.out" || fail
console=$(grep -o '/dev/pts/[0-9]*' "$work/qemu.out" | head -n 1) ||
    fail "QEMU offered no console: $(cat "$work/qemu.out")"

# The window comes up while the device boots. The screen is large enough that the result box,
# centred on it, does not cover the status line.
start_xvfb 1280x720 || fail
start_tool "$work/station/tovaro-cert-tool" "$work/station" "$console" || fail

reported() { tr -d '\r' <"$work/report" | grep "^$1\\b" || true; }
await_report() {
    until [ -n "$(reported "$1")" ]; do
        [ $(($(now_ms) - booting)) -lt 90000 ] || fail "the device never reported '$1'"
        kill -0 "$QEMU_PID" 2>/dev/null || fail "QEMU ended: $(cat "$work/qemu.out")"
        sleep 0.1
    done
}
if [ "$scenario" = not-ready ]; then
    await_report booted
else
    await_report console
    sleep 0.5 # init starts the getty
fi
echo "device up after $(($(now_ms) - booting)) ms"

connect_and_start

# The run ends with a result box, or with a red status line and none.
run_ended() {
    kill -0 "$TOOL_PID" 2>/dev/null || fail "the tool died: $(cat "$work/tool.err")"
    result_box_open || { [ "$scenario" = not-ready ] && status_is red; }
}
wait_until 60000 0.2 "end of the run" run_ended || fail
echo "the run ended $((SEEN_BY - STARTED_AFTER)) ms after the start at most"
sleep 1 # the ending's last steps
import -window root "$out/screen.png"

# The bytes the device stored, decoded from its report.
stored_key() {
    [ "$(reported stored | wc -l)" -eq 1 ] || fail "the key was stored $(reported stored | wc -l) times"
    reported stored | cut -d ' ' -f 2- | base64 -d
}
# ask_device COMMAND: types COMMAND on the device's console once the run is over, as the operator
# could; it answers through tovaro-report. The tool holds the console exclusively, which only
# root gets past.
ask_device() {
    [ "$(id -u)" -eq 0 ] || fail "asking the device on its console needs root"
    printf '%s\r' "$1" >"$console"
}
expect_stored_key() {
    stored_key >"$work/stored.key"
    expected_stored_key "$key" >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "the stored key differs from the key file"
}

case "$scenario" in
pass | hostile-key | color-listing)
    if [ "$scenario" = color-listing ]; then
        listing=$(reported listed | head -n 1 | cut -d ' ' -f 2- | base64 -d | od -An -c | tr -s ' \n' ' ')
        [[ "$listing" == *'033 [ 0 ; 0 m c l i e n t . k e y . b i n 033 [ m'* ]] ||
            fail "the device's listing was not coloured: $listing"
    fi
    if [ "$scenario" = hostile-key ]; then
        # Once after the key was written and once after the whole run's commands.
        [ "$(reported tmp | wc -l)" -eq 2 ] || fail "the device did not report /tmp twice"
        ! reported tmp | grep -q pwned || fail "the key ran a command: $(reported tmp)"
    fi
    status_is green || fail "no green status with the result box (screen: $out/screen.png)"
    expect_stored_key
    # The old files gone, the stored key back.
    [ "$(reported restarted)" = "restarted client.key.bin" ] ||
        fail "after the restart /factory held: $(reported restarted)"
    ;;
long-line)
    # Refused before anything that changes the device: FAIL, and the old key still in place.
    status_is red || fail "no red status with the result box (screen: $out/screen.png)"
    [ -z "$(reported stored)" ] || fail "a key was stored"
    # shellcheck disable=SC2016 # for the device's shell to expand
    ask_device 'tovaro-report factory $(ls /factory /home/root) $(base64 </factory/client.key.bin)'
    await_report factory
    expected="factory /factory: client.crt client.key.bin /home/root: $(echo 'previous key' | base64)"
    [ "$(reported factory)" = "$expected" ] || fail "the device holds: $(reported factory)"
    ;;
not-ready)
    # Two login attempts, not a refusal before any: "Com port not connect !" is red and boxless too.
    expect_took "$STARTED_AFTER" "$STARTED_BY" 6000 10000 "red login failure" || fail
    ! result_box_open || fail "a result box after a login failure"
    [ -z "$(reported console)" ] || fail "the console came up during the run"
    [ -z "$(reported stored)" ] || fail "a key was stored"
    ;;
slow-restart)
    status_is red || fail "no red status with the result box (screen: $out/screen.png)"
    # The key went in: only the restart was too slow.
    expect_stored_key
    [ -z "$(reported restarted)" ] || fail "the restart ended before the check"
    ;;
*) fail "unknown scenario $scenario" ;;
esac
kill -0 "$TOOL_PID" || fail "the tool died"
echo "ok: $scenario"
