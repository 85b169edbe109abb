#!/usr/bin/env bash
# start_device_sim, called for one device after another as the Wine and USB tests do: each
# returns with DEVICE on its own device's pty, or on its own link, which already leads there.
# On a machine whose cores are all busy, a wait that read the line an earlier device wrote went
# on before the new device had started.
#   device_sims.sh DEVICE_SIM
set -euo pipefail
sim=$1
source "$(dirname "$0")/test_lib.sh"

served=()
# expect_new_pty PATH: PATH is, or leads to, a terminal that no device before it served.
expect_new_pty() {
    local pty
    pty=$(readlink -f "$1")
    [ -c "$pty" ] || fail "$1 leads to no terminal: $pty"
    [[ " ${served[*]} " != *" $pty "* ]] || fail "$1 leads to $pty, an earlier device's"
    served+=("$pty")
}
for round in 1 2 3; do
    start_device_sim "$sim" --link "$work/linked-$round" || fail
    [ "$DEVICE" = "$work/linked-$round" ] || fail "DEVICE is $DEVICE, not the link asked for"
    expect_new_pty "$DEVICE"
    start_device_sim "$sim" || fail
    expect_new_pty "$DEVICE"
done

# A device whose link comes a moment after the line that names its pty: start_device_sim waits
# for the link too. (A wait that read a line an earlier device wrote went on as early.)
cat >"$work/late-link-sim" <<'SIM'
#!/usr/bin/env bash
set -euo pipefail
"$1" >"$0.out" &
trap 'kill $!' TERM
until [ "$(wc -l <"$0.out")" -gt 0 ]; do sleep 0.01; done
head -n 1 "$0.out"
sleep 0.5
ln -s "$(head -n 1 "$0.out")" "$3"
wait
SIM
chmod +x "$work/late-link-sim"
start_device_sim "$work/late-link-sim" "$sim" --link "$work/late-link" || fail
expect_new_pty "$DEVICE"
echo "ok: ${#served[@]} devices in a row, each on its own pty: ${served[*]}"
