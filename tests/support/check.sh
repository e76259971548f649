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
