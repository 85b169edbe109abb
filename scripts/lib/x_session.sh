# shellcheck shell=bash
# The test library (tests/lib/test_lib.sh) under the names that scripts/run, scripts/screenshot
# and the scripts written before it call, where a failed start, wait or check ends the script
# instead of returning a status.
# shellcheck source=../../tests/lib/test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib/test_lib.sh"

poll_until() { wait_until "$@" || fail; }
await_start() { wait_for_start "$@" || fail; }
x_session_exit() { test_exit; }

# The library's NAME as test_lib_NAME, and NAME the same but failing the script.
x_session_failing() {
    local name
    for name; do
        eval "test_lib_$(declare -f "$name")"
        eval "$name() { test_lib_$name \"\$@\" || fail; }"
    done
}
x_session_failing start_xvfb start_device_sim start_tool expect_took expect_exit_after_close \
    expect_red_login_failure
