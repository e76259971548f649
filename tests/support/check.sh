# The step checks of the shell-driven tests: one line per check, a count of
# failures for the script's exit. Source it.

failures=0
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then
        echo "ok    $1"
    else
        echo "FAIL  $1"
        echo "      expected: $(printf '%q' "$2")"
        echo "      actual:   $(printf '%q' "$3")"
        failures=$((failures + 1))
    fi
}

wait_until() {  # wait_until SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS
    local give_up=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -ge "$give_up" ] && return 1
        sleep 0.05
    done
}
