# shellcheck shell=bash
# What the end-to-end tests in the local VPN world (tools/world/) share:
# their arguments and skip checks, a world of their own that goes away when
# the script ends, and the helpers that act on its client side. Source it
# from a script run as SCRIPT SOURCE_DIR SERVICE_EXE BACKEND_EXE [MORE...]:
#
#   set -uo pipefail
#   source "$(dirname "$0")/world_test_lib.sh"
#   world_args "$@"        # then the script's own arguments, e.g.
#   cli=$(realpath "${4:?tirnvpn program}")
#   world_up xy            # a world tagged xy<pid>; demo_user, demo_password
#   check "..." "$own_ip" "$(echo_ip)"
#   ...
#   world_done             # the last line: the script's status
#
# The checks are tests/support/check.sh's (check, wait_until, failures).

# world_args SOURCE_DIR SERVICE_EXE BACKEND_EXE: source_dir and the exported
# WORLD_SERVICE and WORLD_BACKEND; exit 77 (skipped) unless root with the
# world's tools, charon and TUN.
world_args() {
    source_dir=$(realpath "${1:?source folder}")
    WORLD_SERVICE=$(realpath "${2:?service program}")
    WORLD_BACKEND=$(realpath "${3:?dev backend program}")
    export WORLD_SERVICE WORLD_BACKEND
    [ "$(id -u)" -eq 0 ] || { echo "skip: needs root for network namespaces"; exit 77; }
    local tool
    for tool in ip nsenter openvpn wireguard-go wg swanctl nft curl; do
        command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
    done
    [ -x /usr/lib/ipsec/charon ] && [ -c /dev/net/tun ] ||
        { echo "skip: no charon or TUN"; exit 77; }
    source "$source_dir/tests/support/check.sh"
    world="$source_dir/tools/world/world.sh"
}

# world_up TAG_PREFIX [SERVERS [NAMES]]: a world of SERVERS (2) servers in
# a fresh WORLD_DIR, tagged TAG_PREFIX and this script's PID, brought down
# and removed when the script exits (a failed "up" ends it). Its WORLD_*
# variables, TIRNVPN_CA_FILE and those matching the extended regular
# expression NAMES come into this shell; demo_user and demo_password are
# the demo account's.
world_up() {
    export WORLD_TAG="$1$(($$ % 1000000))"
    WORLD_DIR=$(mktemp -d /tmp/tirn-world-test-XXXXXX)
    export WORLD_DIR
    export WORLD_SERVERS=${2:-2}
    trap '"$world" down >/dev/null 2>&1; rm -rf "$WORLD_DIR"' EXIT

    "$world" up || { echo "FAIL  world up"; exit 1; }
    eval "$("$world" env | grep -E "^(WORLD_|TIRNVPN_CA_FILE${3:+|$3})")"
    read -r _ demo_user _ demo_password <<<"$WORLD_DEMO"
    tirnvpn_log="$WORLD_DIR/tirnvpn.err"
}

own_ip=203.0.113.10  # the client's own address, as the backend's echo sees it

# client COMMAND...: run on the world's client side.
client() { "$world" exec "$@"; }
# The public address the backend's echo sees from the client side.
echo_ip() { client /usr/bin/curl -sS -m 5 --cacert "$TIRNVPN_CA_FILE" "${WORLD_API}ip"; }
# tirnvpn ARGS...: one invocation of the program in $cli; its standard error
# goes to $tirnvpn_log behind a line naming the invocation. (A file, never a
# pipe: a tunnel program the Windows tool stand-ins start inherits it and
# outlives the invocation.)
tirnvpn() {
    echo "=== tirnvpn $*" >>"$tirnvpn_log"
    client "$cli" "$@" 2>>"$tirnvpn_log"
}
# field KEY.KEY...: that value of the JSON on standard input ("" if none).
field() { python3 -c "import json, sys
d = json.load(sys.stdin)
for k in sys.argv[1].split('.'):
    d = d.get(k) if isinstance(d, dict) else None
print('' if d is None else d)" "$1"; }
# Whether `tirnvpn --json status` shows ADDRESS as the public address.
status_ip_is() { [ "$(tirnvpn --json status | field public_ip)" == "$1" ]; }

# world_done [LINES]: after failures, the last LINES (40) of tirnvpn's
# standard error (if it ran) and of the service's log; the count of
# failures; true when there were none.
world_done() {
    if [ "$failures" -ne 0 ]; then
        [ ! -e "$tirnvpn_log" ] || { echo "--- tirnvpn (stderr)"; tail -"${1:-40}" "$tirnvpn_log"; }
        echo "--- service.log"; tail -40 "$WORLD_DIR/client/data/TirnVPN/service.log"
    fi
    echo "$failures failure(s)"
    [ "$failures" -eq 0 ]
}
