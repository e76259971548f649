#!/usr/bin/env bash
# The WireGuard and firewall stand-ins against the real thing: a wireguard-go
# server peer in one namespace; in the other, `wireguard.exe`, `sc` and `net`
# (the shims) run a real wireguard-go tunnel "TirnVPN", and the service's own
# kill-switch lines, through the enforcing `netsh` shim, really block and let
# through. The server namespace also holds the "outside" addresses: the
# tunnel endpoint 203.0.113.1 and a host 198.51.100.1, both outside every
# range the kill switch allows by itself.
# Nothing outside the two namespaces is changed. Exit 77: skipped.
# Usage: wireguard_standins_e2e.sh SERVICE_EXE SOURCE_DIR
set -uo pipefail

service_exe=$(realpath "${1:?service program}")
source_dir=$(realpath "${2:?source folder}")
shims="$source_dir/tests/fixtures/winshims"

source "$source_dir/tests/e2e/netns_lib.sh"
e2e_require wireguard-go wg nft ip ping python3 flock

# wireguard-go's control sockets (/var/run/wireguard/<name>.sock) are shared
# by every namespace, so only one run at a time may have a "TirnVPN".
exec 9>/run/lock/tirn-wireguard-TirnVPN.lock
flock -w 300 9 || { echo "another run holds the TirnVPN tunnel name"; exit 1; }

e2e_setup
srv="tirns$$"  # the server peer's interface
# A wireguard-go killed with the namespaces leaves its socket file behind;
# one that still answers belongs to someone else and stays.
remove_dead_sockets() {
    for name in "$srv" TirnVPN; do
        python3 -c 'import socket, sys
socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "/var/run/wireguard/$name.sock" \
            2>/dev/null || rm -f "/var/run/wireguard/$name.sock"
    done
}
trap 'e2e_cleanup; remove_dead_sockets' EXIT
source "$source_dir/tests/support/check.sh"
cd "$work" || exit 1

client() { ip netns exec "$client_ns" "$@"; }
server() { ip netns exec "$server_ns" "$@"; }
# Runs a shim in the client namespace the way the service would.
shim() {
    client env PATH="$shims:$PATH" WINSHIM_WIREGUARD=1 WINSHIM_ENFORCE_FIREWALL=1 \
        WINSHIM_STATE_DIR="$work/state" WINSHIM_SCENARIO="$work/scenario.json" \
        WINSHIM_LOG="$work/calls.jsonl" WINSHIM_WG_RESOLV_CONF="$work/resolv.conf" "$@"
}
sc_code() { shim sc "$@" >/dev/null; echo $?; }
# until_ok SECONDS COMMAND...: "yes" once COMMAND succeeds within SECONDS.
until_ok() { wait_until "$@" && echo yes || echo no; }
pings() { client ping -c 1 -W 1 "$1" >/dev/null 2>&1 && echo yes || echo no; }
mtu() { client cat /sys/class/net/TirnVPN/mtu; }
stopped() { shim sc query 'WireGuardTunnel$TirnVPN' | grep -q '1  STOPPED'; }
has_link() { client ip link show TirnVPN >/dev/null 2>&1 && echo yes || echo no; }
# UDP from the client to HOST PORT: "sent", or the error the send gets. A
# packet the firewall drops on its way out fails at once with EPERM, so this
# tells "blocked here" from "lost somewhere" without waiting for a time-out.
udp_to() {
    client python3 -c 'import socket, sys
family = socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET
try:
    socket.socket(family, socket.SOCK_DGRAM).sendto(b"x", (sys.argv[1], int(sys.argv[2])))
    print("sent")
except OSError as e:
    print(e.strerror)' "$1" "$2"
}
blocked="Operation not permitted"
echo '{"rules": []}' >scenario.json
: >resolv.conf

# --- the two sides ---
ip -n "$server_ns" addr add 203.0.113.1/32 dev lo
ip -n "$server_ns" addr add 198.51.100.1/32 dev lo
ip -n "$client_ns" route add default via 10.199.0.1
ip -n "$client_ns" addr add 2001:db8:199::2/64 dev "$tag-a" nodad
ip -n "$server_ns" addr add 2001:db8:199::1/64 dev "$tag-b" nodad

umask 077
wg genkey >server.key && wg pubkey <server.key >server.pub
wg genkey >client.key && wg pubkey <client.key >client.pub
umask 022
server wireguard-go "$srv" >/dev/null 2>&1 || { echo "wireguard-go server failed"; exit 1; }
server wg set "$srv" listen-port 51999 private-key server.key \
    peer "$(cat client.pub)" allowed-ips 10.66.0.2/32
server ip addr add 10.66.0.1/24 dev "$srv"
server ip link set "$srv" up

mkdir -p conf
write_conf() {  # write_conf MTU
    cat >conf/TirnVPN.conf <<CONF
[Interface]
PrivateKey = $(cat client.key)
Address = 10.66.0.2/32
DNS = 10.66.0.1, tirn.test
MTU = $1
PostUp = touch $work/hook-ran

[Peer]
PublicKey = $(cat server.pub)
Endpoint = 203.0.113.1:51999
AllowedIPs = 0.0.0.0/0, ::/0
PersistentKeepalive = 25
CONF
}
write_conf 1380

# --- the tunnel service ---
svc='WireGuardTunnel$TirnVPN'
out=$(shim sc query "$svc")
check "sc query before install: 1060" "36" "$?"
check "1060 text" "yes" "$([[ $out == *"FAILED 1060"* ]] && echo yes || echo no)"

shim wireguard.exe /installtunnelservice "$work/conf/TirnVPN.conf"
check "installtunnelservice" "0" "$?"
out=$(shim sc query "$svc")
check "sc query after install" "0" "$?"
check "sc query says RUNNING" "yes" \
    "$([[ $out == *"STATE              : 4  RUNNING"* ]] && echo yes || echo no)"
check "ping through the tunnel" "yes" "$(until_ok 5 client ping -c 1 -W 1 10.66.0.1)"
check "the outside host is reached through the tunnel" "dev TirnVPN" \
    "$(client ip route get 198.51.100.1 | grep -o 'dev TirnVPN')"
check "the endpoint keeps its path" "via 10.199.0.1" \
    "$(client ip route get 203.0.113.1 | grep -o 'via 10.199.0.1')"
check "MTU from the configuration" "1380" "$(mtu)"
check "DNS written where the test asked" "nameserver 10.66.0.1|search tirn.test" \
    "$(grep -v '^#' resolv.conf | paste -sd '|')"
check "wg.exe is Debian's wg" "yes" \
    "$([ "$(shim wg.exe show TirnVPN listen-port)" -gt 0 ] 2>/dev/null && echo yes || echo no)"
check "wg-quick hooks are not run" "no" "$([ -e hook-ran ] && echo yes || echo no)"

out=$(shim sc start "$svc")
check "sc start while running: 1056" "32" "$?"
check "1056 text" "yes" "$([[ $out == *"FAILED 1056"* ]] && echo yes || echo no)"

check "sc stop" "0" "$(sc_code stop "$svc")"
check "the interface is gone" "no" "$(has_link)"
check "the endpoint's host route is gone" "" "$(client ip route show 203.0.113.1/32)"
check "DNS put back" "" "$(cat resolv.conf)"
check "sc query says STOPPED" "yes" "$(stopped && echo yes || echo no)"
check "sc stop while stopped: 1062" "38" "$(sc_code stop "$svc")"

# A start reads the configuration again; the scenario makes it busy twice.
write_conf 1300
echo '{"rules": [], "wireguard": {"busy_starts": 2}}' >scenario.json
out=$(shim sc start "$svc")
check "busy start 1: 1061" "37" "$?"
check "1061 text" "yes" "$([[ $out == *"FAILED 1061"* ]] && echo yes || echo no)"
check "busy start 2: 1061" "37" "$(sc_code start "$svc")"
check "third start runs" "0" "$(sc_code start "$svc")"
echo '{"rules": []}' >scenario.json
check "the rewritten configuration is used" "1300" "$(mtu)"
check "ping after the restart" "yes" "$(until_ok 5 client ping -c 1 -W 1 10.66.0.1)"

# The tunnel dies under the service: the service reads as stopped.
kill "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pid"])' \
    state/wireguard/TirnVPN.json)"
check "a killed tunnel reads as STOPPED" "yes" "$(until_ok 5 stopped)"
check "net start" "0" "$(shim net start "$svc" >/dev/null; echo $?)"
check "net start while running" "2" "$(shim net start "$svc" >/dev/null; echo $?)"
check "net stop" "0" "$(shim net stop "$svc" >/dev/null; echo $?)"
check "uninstalltunnelservice" "0" \
    "$(shim wireguard.exe /uninstalltunnelservice TirnVPN; echo $?)"
check "sc query after uninstall: 1060" "36" "$(sc_code query "$svc")"

# --- the kill switch, enforced ---
# The service's own lines for KILL_SWITCH_ON/SERVER/OFF and the IPv6 block.
mkdir -p svc/wireguard data/TirnVPN
cp "$service_exe" svc/tirnvpn_service
ln -s "$shims/winshim.py" svc/wireguard/wireguard.exe
socket="$work/TirnVPNService.sock"
client env PATH="$shims:$PATH" TIRNVPN_PIPE="$socket" TIRNVPN_DATA_DIR="$work/data/TirnVPN" \
    WINSHIM_WIREGUARD=1 WINSHIM_ENFORCE_FIREWALL=1 WINSHIM_STATE_DIR="$work/state" \
    WINSHIM_LOG="$work/calls.jsonl" "$work/svc/tirnvpn_service" --console >/dev/null &
e2e_pids+=($!)
send() { TIRNVPN_PIPE="$socket" python3 "$source_dir/tools/pipe_send.py" "$1" 2>/dev/null; }
serving() { [ "$(send PING)" == PONG ]; }
check "service answers" "yes" "$(until_ok 10 serving)"

check "before arming: the outside host answers" "yes" "$(pings 198.51.100.1)"
check "KILL_SWITCH_ON" "OK" "$(send KILL_SWITCH_ON)"
check "armed: the outside host is blocked" "$blocked" "$(udp_to 198.51.100.1 9)"
check "armed: private ranges stay open (AllowVPN)" "yes" "$(pings 10.199.0.1)"
check "armed: the tunnel endpoint is blocked" "$blocked" "$(udp_to 203.0.113.1 51999)"
check "the program rule is recorded, not enforced" "program rules have no Linux equivalent" \
    "$(python3 -c 'import json,sys
print(json.load(open(sys.argv[1]))["not_enforced"].get("TirnVPN_KillSwitch_AllowWGBundled"))' \
    state/firewall.json)"

check "KILL_SWITCH_SERVER" "OK" "$(send 'KILL_SWITCH_SERVER|203.0.113.1|10.66.0.2')"
check "AllowServer lets the endpoint through" "sent" "$(udp_to 203.0.113.1 51999)"
check "the outside host stays blocked" "$blocked" "$(udp_to 198.51.100.1 9)"
shim wireguard.exe /installtunnelservice "$work/conf/TirnVPN.conf"
check "tunnel up while armed" "0" "$?"
check "AllowTunnel: the outside host through the tunnel" "yes" \
    "$(until_ok 5 client ping -c 1 -W 1 198.51.100.1)"
check "without AllowTunnel" "OK" "$(send 'KILL_SWITCH_SERVER|203.0.113.1|')"
check "the tunnel's traffic is blocked" "$blocked" "$(udp_to 198.51.100.1 9)"
check "AllowTunnel again" "OK" "$(send 'KILL_SWITCH_SERVER|203.0.113.1|10.66.0.2')"
check "the tunnel carries again" "yes" "$(until_ok 5 client ping -c 1 -W 1 198.51.100.1)"
check "tunnel stopped while armed" "0" "$(sc_code stop "$svc")"
check "no leak outside the tunnel" "$blocked" "$(udp_to 198.51.100.1 9)"
check "KILL_SWITCH_OFF" "OK" "$(send KILL_SWITCH_OFF)"
check "disarmed: the outside host answers" "yes" "$(pings 198.51.100.1)"
check "disarmed: no table left" "no" \
    "$(client nft list table inet tirn_winfw >/dev/null 2>&1 && echo yes || echo no)"

check "IPv6 reachable" "yes" "$(until_ok 5 client ping -6 -c 1 -W 1 2001:db8:199::1)"
check "BLOCK_IPV6_OUT" "OK" "$(send BLOCK_IPV6_OUT)"
check "IPv6 blocked under the allow policy" "$blocked" "$(udp_to 2001:db8:199::1 9)"
check "UNBLOCK_IPV6_OUT" "OK" "$(send UNBLOCK_IPV6_OUT)"
check "IPv6 open again" "yes" "$(pings 2001:db8:199::1)"
shim wireguard.exe /uninstalltunnelservice TirnVPN

if [ "$failures" -ne 0 ]; then
    echo "--- service.log"; cat data/TirnVPN/service.log 2>/dev/null
    echo "--- firewall state"; cat state/firewall.json 2>/dev/null
    echo "--- wireguard-go"; cat state/wireguard/*.log 2>/dev/null
fi
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
