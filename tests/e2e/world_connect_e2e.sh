#!/usr/bin/env bash
# What a user of ./run does, end to end in the local VPN world: with the
# TirnVPN window open on the client side, the demo account signs in and
# connects over WireGuard to the world's German server through the
# application's controller (`tirnvpn`, the command line over it): the state
# reads "connected" with that location, and the public address from the
# backend's echo changes from the client's own to the server's exit address;
# after disconnecting it is the client's own again. Root only; exit 77:
# skipped.
# Usage: world_connect_e2e.sh SOURCE_DIR SERVICE_EXE BACKEND_EXE TIRNVPN_EXE [WINDOW_EXE]
set -uo pipefail

source "$(dirname "$0")/world_test_lib.sh"
world_args "$@"
cli=$(realpath "${4:?tirnvpn program}")
window=${5:+$(realpath "$5")}
world_up wc
exit_ip=198.51.100.2  # de-fra-01's namespace address

check "before connecting, the echo shows the client's own address" "$own_ip" "$(echo_ip)"
printf '%s\n' "$demo_password" | tirnvpn login "$demo_user" --accept-data-notice >/dev/null
check "the demo account signs in" "0" "$?"

# The window opens once the account is signed in and is up before the
# command line acts: both keep the one preference file, and each writes all
# of it, so a window still starting could write back what it read before the
# sign-in.
if [ -n "$window" ]; then
    client env QT_QPA_PLATFORM=offscreen "$window" >"$WORLD_DIR/window.log" 2>&1 &
    window_pid=$!
    check "the window starts" "yes" \
        "$(wait_until 60 grep -q '^\[DesktopNotifier\]' "$WORLD_DIR/window.log" && echo yes || echo no)"
fi

result=$(tirnvpn --json connect de-fra-01 --protocol wireguard --accept-data-notice --timeout 60)
check "connect over WireGuard" "0" "$?"
check "the state reads connected" "connected" "$(field state <<<"$result")"
check "the location is the German server" "Germany de-fra-01" \
    "$(field location.country <<<"$result") $(field location.name <<<"$result")"
check "the protocol is WireGuard" "WireGuard" "$(field protocol <<<"$result")"
check "the echo shows the server's exit address" "$exit_ip" "$(echo_ip)"
check "the controller shows the new public address" "yes" \
    "$(wait_until 30 status_ip_is "$exit_ip" && echo yes || echo no)"
status=$(tirnvpn --json status)
check "a fresh look at the status still reads connected there" "connected Germany" \
    "$(field state <<<"$status") $(field location.country <<<"$status")"
check "the tunnel runs in the client namespace" "yes" \
    "$(client /usr/bin/wg show TirnVPN >/dev/null 2>&1 && echo yes || echo no)"
[ -z "$window" ] || check "the window stays open meanwhile" "yes" \
    "$(kill -0 "$window_pid" 2>/dev/null && echo yes || echo no)"

tirnvpn disconnect >/dev/null
check "disconnect" "0" "$?"
check "after disconnecting, the echo shows the client's own address again" "$own_ip" \
    "$(echo_ip)"
check "the controller shows it too" "yes" \
    "$(wait_until 30 status_ip_is "$own_ip" && echo yes || echo no)"

[ "$failures" -eq 0 ] || { echo "--- window"; tail -20 "$WORLD_DIR/window.log" 2>/dev/null; }
world_done
