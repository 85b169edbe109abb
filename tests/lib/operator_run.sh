# shellcheck shell=bash
# Sourced, after test_lib.sh, by the packaging tests and scripts/screenshot: one certificate run
# of an installed tool under Xvfb against the simulated device.

# operator_run TOOL KEY_FILE DEVICE_SIM SCREENSHOT [DEVICE_SIM_OPTION...]
# Starts TOOL (the link on the PATH) from a folder without a key, picks the simulated port,
# connects, starts, and waits for the result box; then the device must have stored exactly the
# text of KEY_FILE, which lies beside the real executable and nowhere else the tool could look.
# The tool keeps running, its window in WINDOW, with the result box open beside the window.
operator_run() {
    local tool=$1 key=$2 sim=$3 screenshot=$4
    shift 4

    # Large enough that the result box, centred on the screen, stays clear of the window.
    start_xvfb 1280x720 || fail
    start_device_sim "$sim" --restart-delay-ms 5000 --key-out "$work/stored.key" "$@" || fail
    start_tool "$tool" "$work/elsewhere" "$DEVICE" || fail
    connect_and_start

    wait_for_box Result 60000 || fail
    sleep 0.5
    import -window root "$screenshot" 2>/dev/null || true

    # A tool that looked beside the link would have refused the run with "Key file not found".
    [ -f "$work/stored.key" ] || fail "the device stored no key: the tool did not read $key" \
        "(screen: $screenshot)"
    expected_stored_key "$key" >"$work/expected.key"
    cmp "$work/stored.key" "$work/expected.key" || fail "the stored key differs from $key"
    echo "ok: a run through $tool stored the key from $key"
}
