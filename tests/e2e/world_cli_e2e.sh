#!/usr/bin/env bash
# `tirnvpn` end to end in the local VPN world (tools/world/), each command a
# separate invocation as a script would run them:
#   - connect over WireGuard reaches "connected" on the German server, and a
#     second invocation's `status --json` shows the location, the protocol
#     and the public address the backend's echo sees (the server's exit);
#   - `disconnect` from another invocation ends it: the echo sees the
#     client's own address again;
#   - with UDP to the German server's WireGuard port dropped in that server's
#     namespace, automatic mode gives WireGuard its 20 s step, says it is
#     trying OpenVPN, and connects over OpenVPN (checked in that invocation's
#     own output: run as administrator, the OpenVPN engine holds the core
#     itself, so that tunnel ends when the invocation does);
#   - a multi-hop chain of the two servers ends on the exit (the Dutch
#     server): location and echo are the exit's;
#   - exit codes that say what failed (usage, no account, refused sign-in,
#     no matching location).
# Root only; exit 77: skipped. Nothing outside the world's namespaces is
# changed.
# Usage: world_cli_e2e.sh SOURCE_DIR SERVICE_EXE BACKEND_EXE TIRNVPN_EXE
set -uo pipefail

source "$(dirname "$0")/world_test_lib.sh"
world_args "$@"
cli=$(realpath "${4:?tirnvpn program}")
world_up wl
de_ip=198.51.100.2  # de-fra-01, id 101: the world's first server namespace
nl_ip=198.51.100.6  # nl-ams-01, id 201

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
log=$tirnvpn_log
# line_after MARK TEXT: the line number of TEXT's first appearance in the
# log after the line MARK (both fixed strings); empty when it is not there.
line_after() {
    awk -v mark="$1" -v text="$2" 'index($0, mark) { on = 1; next }
        on && index($0, text) { print NR; exit }' "$log"
}
logged_after() { [ -n "$(line_after "$1" "$2")" ]; }
where() {  # "state country name protocol" of a --json status or connect result
    local s
    s=$(cat)
    echo "$(field state <<<"$s") $(field location.country <<<"$s") $(field location.name <<<"$s")" \
        "$(field protocol <<<"$s")"
}

check "before connecting, the echo shows the client's own address" "$own_ip" "$(echo_ip)"

# --- Exit codes that say what failed, before any account exists ---
tirnvpn frobnicate >/dev/null
check "an unknown command is a usage error (2)" "2" "$?"
tirnvpn connect --protocol carrier-pigeon >/dev/null
check "an unknown protocol is a usage error (2)" "2" "$?"
tirnvpn servers >/dev/null
check "servers without an account: not signed in (3)" "3" "$?"
printf 'wrong-password\n' | tirnvpn login "$demo_user" --accept-data-notice >/dev/null
check "a wrong password: sign-in refused (9)" "9" "$?"

printf '%s\n' "$demo_password" | tirnvpn login "$demo_user" --accept-data-notice >/dev/null
check "the demo account signs in" "0" "$?"
check "servers --json lists the world's two" "101 201" \
    "$(tirnvpn --json servers |
        python3 -c 'import json,sys; print(*[s["id"] for s in json.load(sys.stdin)])')"
tirnvpn connect atlantis --accept-data-notice >/dev/null
check "a location nothing matches (5)" "5" "$?"

# --- WireGuard, then status and disconnect from further invocations ---
# This one's standard error is a pipe, as a script reading it would have:
# the pipe must end with the invocation, though the tunnel program the
# WireGuard tool starts lives on.
echo "=== tirnvpn --json connect de-fra-01 --protocol wireguard" >>"$log"
(client "$cli" --json connect de-fra-01 --protocol wireguard --accept-data-notice --timeout 60 \
    2>&1 >"$WORLD_DIR/wireguard.json" | cat >>"$log") &
piped=$!
ended() { ! kill -0 "$1"; }
if wait_until 90 ended "$piped"; then
    wait "$piped"
    code=$?
    check "its standard error pipe ends with the invocation" "yes" "yes"
else
    code="(still reading)"
    check "its standard error pipe ends with the invocation" "yes" "no"
fi
check "connect over WireGuard" "0" "$code"
result=$(cat "$WORLD_DIR/wireguard.json")
check "connect says: connected, Germany de-fra-01, WireGuard" \
    "connected Germany de-fra-01 WireGuard" "$(where <<<"$result")"
check "the echo shows the German server's exit" "$de_ip" "$(echo_ip)"
check "status --json of another invocation shows that public IP" "yes" \
    "$(wait_until 30 status_ip_is "$de_ip" && echo yes || echo no)"
status=$(tirnvpn --json status)
check "status --json: connected, Germany de-fra-01, WireGuard" \
    "connected Germany de-fra-01 WireGuard" "$(where <<<"$status")"
check "status --json keeps the time the connection came up" \
    "$(field connected_since <<<"$result")" "$(field connected_since <<<"$status")"

result=$(tirnvpn --json disconnect)
check "disconnect from another invocation" "0" "$?"
check "disconnect says disconnected" "disconnected" "$(field state <<<"$result")"
check "the echo shows the client's own address again" "$own_ip" "$(echo_ip)"
check "status --json shows the client's own address" "yes" \
    "$(wait_until 30 status_ip_is "$own_ip" && echo yes || echo no)"
check "status --json: disconnected, no protocol" "disconnected " \
    "$(tirnvpn --json status | { s=$(cat); echo "$(field state <<<"$s") $(field protocol <<<"$s")"; })"

# --- Automatic mode with WireGuard's UDP dropped at the German server ---
ip netns exec "$WORLD_TAG-s1" nft -f - <<'NFT'
table inet tirn_e2e_drop {
    chain in { type filter hook input priority -10; udp dport 51820 drop; }
}
NFT
# The connect runs in the background; the test notes when WireGuard's
# attempt begins and when the fallback is announced.
mark="=== tirnvpn --json connect de-fra-01 --protocol auto"
echo "$mark" >>"$log"
client "$cli" --json connect de-fra-01 --protocol auto --accept-data-notice --timeout 120 \
    >"$WORLD_DIR/auto.json" 2>>"$log" &
connecting=$!
wait_until 60 logged_after "$mark" "[VPN] Protocol: WireGuard" && started=$(now) || started=
announced_or_ended() { logged_after "$mark" "Trying another protocol" || ! kill -0 "$connecting"; }
wait_until 90 announced_or_ended
fell_back=$(logged_after "$mark" "Trying another protocol" && now)
wait "$connecting"
check "automatic mode connects" "0" "$?"
result=$(cat "$WORLD_DIR/auto.json")
check "it ends on OpenVPN at the German server" "connected Germany de-fra-01 OpenVPN" \
    "$(where <<<"$result")"
check "it reports the fallback" "yes" \
    "$(grep -q 'Trying another protocol: Connecting with OpenVPN' <<<"$result" && echo yes || echo no)"
# WireGuard's step: from its attempt to the fallback, 20 s by the
# controller's timer (a coarse Qt timer: it may fire 5 % early); the upper
# bound only allows for a loaded machine.
step="no fallback"
[ -n "$started" ] && [ -n "$fell_back" ] && step="$(((fell_back - started) / 1000)) ms"
check "WireGuard had its 20 s step before the fallback (took $step)" "yes" \
    "$([[ $step =~ ^[0-9]+\ ms$ ]] && [ "${step% ms}" -ge 19000 ] && [ "${step% ms}" -le 30000 ] &&
        echo yes || echo no)"
check "it passed OpenVPN's connected stage" "yes" \
    "$(logged_after "$mark" "[connected] OpenVPN" && echo yes || echo no)"
check "connect --json: the German server's exit from the backend's echo" "$de_ip" \
    "$(field public_ip <<<"$result")"
ip netns exec "$WORLD_TAG-s1" nft delete table inet tirn_e2e_drop
# That tunnel ended with its invocation (see the top); a further disconnect
# finds nothing to stop and still succeeds.
tirnvpn disconnect >/dev/null
check "disconnect after the fallback" "0" "$?"
check "the echo shows the client's own address again" "$own_ip" "$(echo_ip)"

# --- A multi-hop chain of the two servers ends on the exit ---
mark="=== tirnvpn --json connect --hops 101,201"
result=$(tirnvpn --json connect --hops 101,201 --protocol wireguard --accept-data-notice \
    --timeout 120)
check "the chain connects" "0" "$?"
check "it ends on the exit: connected, Netherlands nl-ams-01, WireGuard" \
    "connected Netherlands nl-ams-01 WireGuard" "$(where <<<"$result")"
check "hop 1 (Germany) was reached before hop 2 (Netherlands)" "yes" \
    "$(h1=$(line_after "$mark" "Hop 1 connected (Germany)")
        h2=$(line_after "$mark" "Hop 2 connected (Netherlands)")
        [ -n "$h1" ] && [ -n "$h2" ] && [ "$h1" -lt "$h2" ] && echo yes || echo no)"
check "the echo shows the exit's address" "$nl_ip" "$(echo_ip)"
check "status --json of another invocation shows the exit's public IP" "yes" \
    "$(wait_until 30 status_ip_is "$nl_ip" && echo yes || echo no)"
check "status --json: the exit's location" "connected Netherlands nl-ams-01 WireGuard" \
    "$(tirnvpn --json status | where)"
tirnvpn disconnect >/dev/null
check "disconnect after the chain" "0" "$?"
check "the echo shows the client's own address again" "$own_ip" "$(echo_ip)"

world_done 80
