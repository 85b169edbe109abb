#!/usr/bin/env bash
# The real tool on a real USB serial adapter: inside a QEMU guest that runs the host's own root
# read-only, through the kernel's usbserial and ftdi_sio drivers on QEMU's emulated FTDI adapter,
# whose far end is the simulated device. QMP pulls the adapter out and plugs it back in; the
# guest's agent (usb/agent.sh, on the guest's second serial port) drives the window under Xvfb.
#   usb_adapter_under_qemu.sh BUILD_DIR OUT_DIR CASE
# CASE (where the adapter is pulled out):
#   pass           never: a whole run through the driver
#   unplug-pause   in the 15 s pause after "restart"   } the run ends "Connection lost!" and
#   unplug-login   while the login check waits         } FAIL; replugged, a new run passes
#   unplug-idle    connected, with no run
#   two-adapters   connected, with no run, to the first of two adapters: the list follows the
#                  second's arrival and the first's going and return by itself, stays on the
#                  first meanwhile, and a run after its return is on it, not on the other
# The kernel and modules are the ones scripts/setup.sh's tovaro_fetch_guest_usb unpacks.
set -euo pipefail
build=$1 out=$2 scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
guest=${TOVARO_GUEST_USB:-${XDG_CACHE_HOME:-$HOME/.cache}/tovaro/guest-usb}
source "$here/../lib/test_lib.sh"

skip() {
    echo "SKIP: $*"
    exit 77
}
# One table row: the device's login mode, and when the adapter is pulled out: never, idle
# (right after Connect) or once the device received the line that starts with a word.
case "$scenario" in
pass) login=always unplug=never ;;
unplug-pause) login=always unplug=restart ;;
# The first login gets no answer, so the run is inside its wait when the line arrives.
unplug-login) login=second unplug=root ;;
unplug-idle) login=always unplug=idle ;;
two-adapters) login=always unplug=two ;;
*) fail "unknown case $scenario" ;;
esac

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing (scripts/test installs it)"
[ -s "$guest/vmlinux" ] || skip "no guest kernel at $guest (scripts/test fetches it)"
command -v python3 >/dev/null || skip "python3 is missing (scripts/test installs it)"
file -L /bin/busybox | grep -q 'statically linked' ||
    skip "/bin/busybox is not static (scripts/test installs busybox-static)"

mkdir -p "$out"
# Once QEMU has stopped and its last output is in.
test_atexit 'cp "$work/console" "$work/record" "$work"/record-other "$out/" 2>/dev/null || true
    cp "$work"/share/*.png "$out/" 2>/dev/null || true'

# What the guest sees of the test: the tool and its key file (CR LF, as they come to the bench),
# the agent and the operator's part.
share=$work/share
mkdir -p "$share/station"
cp "$build/tovaro-cert-tool" "$share/station/"
key=$share/station/Tovaro_5816K.key.encrypted
head -c 1800 /dev/urandom | base64 -w 64 | sed 's/$/\r/' >"$key"
cp "$here/usb/agent.sh" "$here/../lib/test_lib.sh" "$share/"

# The initramfs: static BusyBox, the init and the modules in their load order.
mkdir -p "$work/initramfs/bin"
cp /bin/busybox "$work/initramfs/bin/"
cp "$here/usb/init" "$work/initramfs/"
cp -r "$guest/modules" "$work/initramfs/"
(cd "$work/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null) >"$work/initramfs.cpio"

ports=/dev/ttyUSB0 second=()
if [ "$unplug" = two ]; then
    # The other adapter's device: it must never be sent a line.
    start_device_sim "$build/tovaro-device-sim" --record "$work/record-other"
    OTHER_DEVICE=$DEVICE
    : >"$work/record-other"
    ports=/dev/ttyUSB0:/dev/ttyUSB1
    second=(-chardev "socket,id=dev1,path=$work/dev1.sock,server=on,wait=off")
fi
start_device_sim "$build/tovaro-device-sim" --login "$login" --record "$work/record" \
    --key-out "$work/stored.key" || fail
: >"$work/record"

# The console keeps the kernel's warnings and init's stages: a guest that never comes up shows
# why in the failure's message.
booting=$(now_ms)
qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp 4 -m 2048 -nodefaults -no-user-config \
    -display none -no-reboot -kernel "$guest/vmlinux" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 loglevel=5 panic=-1" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=share,path="$share",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=share,mount_tag=share \
    -serial "file:$work/console" \
    -chardev socket,id=agent,path="$work/agent.sock",server=on,wait=off -serial chardev:agent \
    -qmp unix:"$work/qmp.sock",server=on,wait=off \
    -device qemu-xhci,id=xhci \
    -chardev socket,id=dev0,path="$work/dev0.sock",server=on,wait=off \
    -device usb-serial,id=adapter,chardev=dev0,bus=xhci.0 "${second[@]}" \
    >"$work/qemu.out" 2>&1 &
QEMU_PID=$!
pids+=("$QEMU_PID")
link() { python3 "$here/usb/qemu_link.py" "$@"; }
link relay "$DEVICE" "$work/dev0.sock" &
pids+=("$!")
if [ "$unplug" = two ]; then
    link relay "$OTHER_DEVICE" "$work/dev1.sock" &
    pids+=("$!")
fi

# guest_test SECONDS COMMAND: runs COMMAND in the guest's agent, shows its output and gives its
# status. in_guest: the same, and a failure ends the test.
guest_test() {
    local output status=0
    output=$(link run "$work/agent.sock" "$@") || status=$?
    [ -z "$output" ] || echo "$output"
    kill -0 "$QEMU_PID" 2>/dev/null || fail "QEMU ended: $(cat "$work/qemu.out" "$work/console")"
    [ "$status" -ne 124 ] || fail "the guest did not answer '$2' within $1 s"
    ! grep -q '^FAIL: ' <<<"$output" && [ "$status" -eq 0 ]
}
in_guest() {
    guest_test "$@" || fail "in the guest: $2"
}
# A guest boots in about ten seconds alone; with the other guests and the suite beside it, on
# a machine whose cores are all busy, several times that.
until link run "$work/agent.sock" 2 true >/dev/null; do
    [ $(($(now_ms) - booting)) -lt 300000 ] ||
        fail "the guest did not come up within 300 s; its console: $(cat "$work/console")"
    kill -0 "$QEMU_PID" 2>/dev/null || fail "QEMU ended: $(cat "$work/qemu.out" "$work/console")"
done
echo "guest up after $(($(now_ms) - booting)) ms"
[ "$(in_guest 30 'await_adapter 30')" = ttyUSB0 ] || fail "the adapter is not ttyUSB0"

in_guest 60 'start_xvfb 1280x720'
in_guest 60 "start_tool /tovaro-share/station/tovaro-cert-tool /tovaro-share/station $ports"
in_guest 60 'button_image Connect'
if [ "$unplug" = two ]; then
    # The second adapter comes while the tool runs: the list takes it in without a Search.
    in_guest 60 'combo_image first'
    link qmp "$work/qmp.sock" replug adapter2 dev1
    # Timed from its node in /dev; a look at the list takes about a second.
    in_guest 40 'await_node ttyUSB1 30 && await_entry_below first 10'
    in_guest 60 'combo_image second'
    guest_test 60 'pick_entry Up && combo_reads first' || fail "the first adapter is not listed first"
fi
in_guest 60 connect_adapter

unplug() {
    link qmp "$work/qmp.sock" unplug
    echo "unplugged after $(($(now_ms) - booting)) ms"
}
# await_received LINE: the device got LINE, as the first word of a line it was sent.
await_received() {
    until tr '\r' '\n' <"$work/record" | grep -q "^$1\\b"; do
        [ $(($(now_ms) - start)) -lt 60000 ] || fail "the device never got '$1'"
        sleep 0.05
    done
}
# run_to_result SHOT [WORD]: Start, the adapter pulled out once the device received WORD, then
# the result box; a screenshot into the share.
run_to_result() {
    in_guest 60 'click_form start'
    start=$(now_ms)
    [ $# -lt 2 ] || { await_received "$2" && unplug; }
    in_guest 70 'await_result 60'
    echo "the run ended after $(($(now_ms) - start)) ms"
    in_guest 60 "import -window root /tovaro-share/$1.png"
}
expect_pass() {
    guest_test 60 'status_is green' || fail "no green status with the result box"
    expected_stored_key "$key" >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "the stored key differs from the key file"
}

if [ "$unplug" = two ]; then
    unplug
    in_guest 90 'await_button Connect 20'
    width=$(in_guest 60 red_text_width)
    [ "$width" -gt 150 ] || fail "no red line about the unplugged device (red text $width px wide)"
    in_guest 60 'import -window root /tovaro-share/unplugged.png'
    # Neither adapter's entry: the first, marked as unplugged, not the other one.
    if guest_test 60 'combo_reads first || combo_reads second'; then
        fail "after the unplug the list shows another entry than the unplugged adapter"
    fi
    in_guest 60 connect_refused
    in_guest 60 'import -window root /tovaro-share/refused.png'

    link qmp "$work/qmp.sock" replug
    in_guest 40 'await_node ttyUSB0 30 && await_combo first 10'
    rm -f "$work/stored.key"
    in_guest 60 connect_adapter
    if guest_test 60 'status_is red'; then fail "the red line stays after Connect"; fi
    in_guest 60 'import -window root /tovaro-share/connected-again.png'
    run_to_result replugged
    expect_pass
    [ ! -s "$work/record-other" ] || fail "the other adapter's device was sent: $(cat "$work/record-other")"
    echo "ok: $scenario"
    exit 0
fi

case "$unplug" in
never)
    run_to_result pass
    expect_pass
    echo "ok: $scenario"
    exit 0
    ;;
idle) unplug ;;
*)
    run_to_result lost "$unplug"
    # "Connection lost!" takes a line; "Fail!", the key check's, a few letters.
    width=$(in_guest 60 red_text_width)
    [ "$width" -gt 150 ] || fail "the status line's red text is $width px wide, not a lost connection"
    in_guest 60 'dismiss_box Result 5000'
    ;;
esac
in_guest 90 'await_button Connect 20'
if [ "$unplug" = idle ]; then
    # With no run to end, the window says itself that the device went: a red line.
    width=$(in_guest 60 red_text_width)
    [ "$width" -gt 150 ] || fail "no red line about the unplugged device (red text $width px wide)"
fi
in_guest 60 'import -window root /tovaro-share/unplugged.png'
fds=$(in_guest 60 adapter_fds)
[ -z "$fds" ] || fail "the tool still holds the adapter: $fds"

link qmp "$work/qmp.sock" replug
name=$(in_guest 40 'await_adapter 30')
[ "$name" = ttyUSB0 ] || fail "the replugged adapter is $name"

if [ "$unplug" != idle ]; then
    # The same window, with no restart: the replugged adapter takes a whole run.
    rm -f "$work/stored.key"
    in_guest 60 connect_adapter
    run_to_result replugged
    expect_pass
fi
echo "ok: $scenario"
