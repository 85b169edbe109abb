# shellcheck shell=bash
# Sourced by scripts/test: the flake hunt.

# stress_hunt N DIR: builds DIR if it is the plain build, then runs its suite with
# `ctest -j$(nproc) --repeat until-fail:N` while `stress-ng --cpu $(nproc)` loads every core.
# Prints each test that failed at least once with its output, and the line
#   stress: K of M tests failed at least once in N runs
# The status is non-zero when one did. stress-ng ends with the hunt, also on Ctrl-C.
stress_hunt() {
    local runs=$1 dir=$2 cores
    cores=$(nproc)
    if [ "$dir" = "$TOVARO_BUILD" ]; then
        tovaro_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo || return 1
    fi
    [ -f "$dir/CTestTestfile.cmake" ] || { echo "no built suite in $dir" >&2; return 1; }

    # stress-ng ends its workers when it is stopped, and they end with it if it is killed.
    stress-ng --cpu "$cores" --quiet &
    local stress_pid=$!
    # shellcheck disable=SC2064
    trap "stop_stress $stress_pid" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    local out=$dir/stress.out status=0
    echo "== $(basename "$dir"): the suite until it fails, at most $runs times, on $cores cores" \
        "with stress-ng --cpu $cores"
    ctest --test-dir "$dir" --output-on-failure -j "$cores" --repeat "until-fail:$runs" 2>&1 |
        tee "$out" || status=$?
    stop_stress "$stress_pid"
    trap - EXIT INT TERM

    local total failed
    total=$(grep -oE 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | grep -oE '[0-9]+$' || true)
    failed=$(awk '/^The following tests FAILED:/ { on = 1; next } on && /^[[:space:]]+[0-9]+ - / { print $3 }' "$out")
    if [ -n "$failed" ]; then
        local name
        for name in $failed; do
            echo "== failed at least once: $name"
            # The block ctest printed after the test's failing result line, up to the next result.
            awk -v name="$name" '
                /^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
                    line = $0; sub(/^[^:]*: /, "", line); split(line, word, " ")
                    on = (word[1] == name && !/ Passed /)
                }
                /^ +Start +[0-9]+: / { on = 0 }
                on' "$out"
        done
    fi
    local count
    count=$(grep -c . <<<"$failed" || true)
    if [ -z "$total" ]; then
        echo "stress: the suite did not finish (ctest ended with status $status)"
        return 1
    fi
    echo "stress: $count of $total tests failed at least once in $runs runs${failed:+: $(echo $failed)}"
    [ "$status" -eq 0 ] && [ "$count" -eq 0 ]
}

# stop_stress PID: ends stress-ng and its workers, and waits for it.
stop_stress() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
