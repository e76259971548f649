#!/usr/bin/env bash
# The local VPN world (tools/world/world.sh) comes up and goes away whole:
# the backend answers on the client side with the world's servers and the
# IKEv2 CA the app is told to pin, every server namespace's VPN servers
# listen and are reachable, the root namespace's routes, firewall and DNS
# stay as they were, a second "up" replaces a live world, and "down" leaves
# no namespace, interface, process or file outside the run's folder.
# Root only; exit 77: skipped.
# Usage: world_smoke_e2e.sh SOURCE_DIR SERVICE_EXE BACKEND_EXE
set -uo pipefail

source_dir=$(realpath "${1:?source folder}")
WORLD_SERVICE=$(realpath "${2:?service program}")
WORLD_BACKEND=$(realpath "${3:?dev backend program}")
export WORLD_SERVICE WORLD_BACKEND
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root for network namespaces"; exit 77; }
for tool in ip nsenter openvpn wireguard-go wg swanctl nft curl ss; do
    command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done
[ -x /usr/lib/ipsec/charon ] && [ -c /dev/net/tun ] || { echo "skip: no charon or TUN"; exit 77; }
source "$source_dir/tests/support/check.sh"

world="$source_dir/tools/world/world.sh"
export WORLD_TAG="ws$(($$ % 1000000))"
WORLD_DIR=$(mktemp -d /tmp/tirn-world-test-XXXXXX)
export WORLD_DIR
export WORLD_SERVERS=3
trap '"$world" down >/dev/null 2>&1; rm -rf "$WORLD_DIR"' EXIT

# What the world must never change.
root_state() {
    ip route show table all
    ip -6 route show table all
    nft list ruleset
    cat /etc/resolv.conf
}
before=$(root_state | sha256sum)

# --- up ---
"$world" up || { echo "FAIL  world up"; exit 1; }
eval "$("$world" env | grep -E '^(WORLD_|TIRNVPN_CA_FILE|TIRNVPN_IKEV2_CA_SHA256|TIRNVPN_PIPE)')"
client() { "$world" exec "$@"; }
api() { client /usr/bin/curl -sS -m 10 --cacert "$TIRNVPN_CA_FILE" "$@"; }
json() { python3 -c "import json, sys; d = json.load(sys.stdin); print($1)"; }
# running PID...: those still running (an ended one may wait a moment for
# whoever inherited it to reap it).
running() {
    local pid state
    for pid in "$@"; do
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || continue
        [[ $state == [ZX] ]] || echo "$pid"
    done
}
servers=(de-fra-01:198.51.100.2 nl-ams-01:198.51.100.6 jp-tyo-01:198.51.100.10)

check "the namespaces" "$WORLD_TAG-client $WORLD_TAG-net $WORLD_TAG-s1 $WORLD_TAG-s2 $WORLD_TAG-s3" \
    "$(ip netns list | awk '{ print $1 }' | grep "^$WORLD_TAG-" | sort | paste -sd' ')"
check "the service answers on the client side" "PONG" \
    "$(client python3 "$source_dir/tools/pipe_send.py" PING 2>&1)"

# The backend, as the app sees it.
check "the public-address echo shows the client's own address" "203.0.113.10" \
    "$(api "${WORLD_API}ip")"
pinned=$(api "${WORLD_API}api/app-settings" | json 'd["data"]["ikev2_ca_certificate"]' |
    openssl x509 -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')
check "the IKEv2 CA the backend hands out is the one the app pins" \
    "$TIRNVPN_IKEV2_CA_SHA256" "${pinned:-none}"
check "the IKEv2 fingerprint is a SHA-256" "yes" \
    "$([[ $TIRNVPN_IKEV2_CA_SHA256 =~ ^[0-9a-f]{64}$ ]] && echo yes || echo no)"
read -r _ demo_user _ demo_password <<<"$WORLD_DEMO"
token=$(api -H 'Content-Type: application/json' \
    -d "{\"username\":\"$demo_user\",\"password\":\"$demo_password\",\"device_id\":\"world-test\"}" \
    "${WORLD_API}api/login" | json 'd["data"]["access_token"]')
check "the demo account signs in" "yes" "$([ ${#token} -ge 16 ] && echo yes || echo no)"
list=$(api -H "Authorization: Bearer $token" "${WORLD_API}api/servers?per_page=50&page=1")
check "the server list names the world's servers, each under its namespace address" \
    "de-fra-01 Germany 198.51.100.2 198.51.100.2 198.51.100.2
nl-ams-01 Netherlands 198.51.100.6 198.51.100.6 198.51.100.6
jp-tyo-01 Japan 198.51.100.10 198.51.100.10 198.51.100.10" \
    "$(json '"\n".join(" ".join([s["name"], s["country"]["name"],
        s["wireguard_configuration"].split("Endpoint = ")[1].split(":")[0],
        s["udp_configuration"].split("remote ")[1].split()[0],
        s["tcp_configuration"].split("remote ")[1].split()[0]]) for s in d["data"])' <<<"$list")"
flag=$(json 'd["data"][0]["country"]["icon"]' <<<"$list")
check "the list's flags are served" "yes" \
    "$(api "$WORLD_API$flag" | grep -q '<svg' && echo yes || echo no)"

# Every server namespace: all its servers listen, its address is reachable
# from the client side, and the IKEv2 name resolves there.
for entry in "${servers[@]}"; do
    name=${entry%%:*} address=${entry#*:}
    n=$(printf '%s\n' "${servers[@]}" | grep -n "^$name:" | cut -d: -f1)
    check "$name listens (OpenVPN UDP and TCP, WireGuard, IKEv2)" \
        "tcp 443|udp 1194|udp 4500|udp 500|udp 51820" \
        "$(ip netns exec "$WORLD_TAG-s$n" ss -Hlnut |
            awk '{ split($5, a, ":"); print $1, a[length(a)] }' | sort -u | paste -sd'|')"
    check "$name is reachable from the client side" "yes" \
        "$(client /usr/bin/ping -c 1 -W 2 "$address" >/dev/null 2>&1 && echo yes || echo no)"
    check "$name's IKEv2 name resolves on the client side" "$address" \
        "$(client getent hosts "$name.vpn.tirnvpn.test" | awk '{ print $1 }')"
done
check "the client side keeps wireguard-go's sockets to itself" "" \
    "$(client ls /var/run/wireguard)"
check "the root namespace's routes, firewall and DNS are unchanged" "$before" \
    "$(root_state | sha256sum)"

# --- up again over a live world: the old one goes first ---
old_pids=$(for ns in $(ip netns list | awk '{ print $1 }' | grep "^$WORLD_TAG-"); do
    ip netns pids "$ns"; done | sort -n)
"$world" up >/dev/null
check "a second up over a live world" "0" "$?"
check "a second up ends every process of the first world" "" "$(running $old_pids)"
check "a second up leaves one world that works" "203.0.113.10" "$(api "${WORLD_API}ip")"

# --- down ---
pids=$(for ns in $(ip netns list | awk '{ print $1 }' | grep "^$WORLD_TAG-"); do
    ip netns pids "$ns"; done | sort -n)
check "the world has processes to end" "yes" "$([ -n "$pids" ] && echo yes || echo no)"
"$world" down
check "down leaves no namespace" "" "$(ip netns list | grep "^$WORLD_TAG-")"
check "down leaves no interface" "" "$(ip -o link | grep -o "$WORLD_TAG-[a-z0-9]*")"
check "down leaves no process" "" "$(running $pids)"
check "down leaves no socket or hosts file" "" \
    "$(ls -d /var/run/wireguard/"$WORLD_TAG"-* /etc/netns/"$WORLD_TAG"-* 2>/dev/null)"
check "the root namespace is still as it was" "$before" "$(root_state | sha256sum)"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
