#!/usr/bin/env bash
# A user's whole walk through the TirnVPN window in the local VPN world of
# ./run: the window's screens, driven by the Qt Quick test WALK_EXE on the
# client side, take the demo account from the data-collection question to
# the sign-out (sign-in, a new PIN, WireGuard to one server, a switch to
# another, a multi-hop chain of two, disconnect, the lock and the unlock
# with the PIN). At each stop the test holds the window against the world:
# the backend's address echo and the client side's WireGuard tunnel. Here,
# before and after the walk, the same from outside the test. Root only;
# exit 77: skipped.
# Usage: world_walk_e2e.sh SOURCE_DIR SERVICE_EXE BACKEND_EXE WALK_EXE
set -uo pipefail
source "$(dirname "$0")/world_test_lib.sh"
world_args "$@"
walk=$(realpath "${4:?walk test program}")
# Two hops and a switch: three servers.
world_up ww 3

tunnel_up() { client "$(command -v wg)" show TirnVPN >/dev/null 2>&1; }

check "before the walk, the echo shows the client's own address" "$WORLD_CLIENT_IP" "$(echo_ip)"

# The browser engine's sandbox cannot start as root.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
client env QT_QPA_PLATFORM=offscreen "${sandbox[@]}" WALK_CURL="$(command -v curl)" \
    WALK_WG="$(command -v wg)" "$walk" >"$WORLD_DIR/walk.log" 2>&1
check "the walk through the window" "0" "$?"
grep -E '^(PASS|FAIL|Totals)|^ +(Actual|Expected|Loc)' "$WORLD_DIR/walk.log"

check "after the walk, the echo shows the client's own address" "$WORLD_CLIENT_IP" "$(echo_ip)"
check "no tunnel is left on the client side" "no" "$(tunnel_up && echo yes || echo no)"

[ "$failures" -eq 0 ] || { echo "--- walk"; tail -60 "$WORLD_DIR/walk.log"; }
world_done
