# The WireGuard world shared by the engine's end-to-end run and its
# benchmark; source it after netns_lib.sh's e2e_setup. In the server
# namespace: two wireguard-go peers, A (endpoint 203.0.113.1:51820, tunnel
# 10.66.0.0/24) and B (203.0.113.2:51821, 10.67.0.0/24), and an "outside"
# host 198.51.100.1 that no kill-switch rule allows by itself. In $work:
# server_a.conf and server_b.conf (what a server record carries),
# client.key, and the installation (program/ with the service and
# wireguard\wireguard.exe, the shim that runs a real wireguard-go tunnel
# "TirnVPN"). wireguard-go's control sockets are shared by all namespaces:
# the caller holds /run/lock/tirn-wireguard-TirnVPN.lock.

wg_peers_srv_a="tirna$$"
wg_peers_srv_b="tirnb$$"

# A wireguard-go killed with the namespaces leaves its socket file behind;
# one that still answers belongs to someone else and stays.
wg_peers_remove_dead_sockets() {
    for name in "$wg_peers_srv_a" "$wg_peers_srv_b" TirnVPN; do
        python3 -c 'import socket, sys
socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "/var/run/wireguard/$name.sock" \
            2>/dev/null || rm -f "/var/run/wireguard/$name.sock"
    done
}

# wg_peers_setup SERVICE_EXE SHIMS_DIR: also sets wg_peers_env, the
# environment of the client side (service and application) for `env`.
wg_peers_setup() {
    local service_exe=$1
    wg_peers_shims=$2
    wg_peers_env=(
        PATH="$wg_peers_shims:$PATH"
        TIRNVPN_PIPE="$work/TirnVPNService.sock" TIRNVPN_DATA_DIR="$work/data/TirnVPN"
        TIRNVPN_PROGRAM_DIR="$work/program" TMPDIR="$work/tmp" XDG_DATA_HOME="$work/xdg"
        WINSHIM_WIREGUARD=1 WINSHIM_ENFORCE_FIREWALL=1 WINSHIM_STATE_DIR="$work/state"
        WINSHIM_LOG="$work/calls.jsonl" WINSHIM_SCENARIO="$work/scenario.json"
        WINSHIM_WG_RESOLV_CONF="$work/resolv.conf"
        TIRN_E2E_SERVICE="$work/program/tirnvpn_service" TIRN_E2E_WORK="$work"
    )
    ip -n "$server_ns" addr add 203.0.113.1/32 dev lo
    ip -n "$server_ns" addr add 203.0.113.2/32 dev lo
    ip -n "$server_ns" addr add 198.51.100.1/32 dev lo
    ip -n "$client_ns" route add default via 10.199.0.1
    (
        cd "$work" || exit 1
        umask 077
        wg genkey >client.key && wg pubkey <client.key >client.pub
        wg_peers_server "$wg_peers_srv_a" 51820 10.66.0 || exit 1
        wg_peers_server "$wg_peers_srv_b" 51821 10.67.0 || exit 1
        wg_peers_client_conf "$wg_peers_srv_a" 203.0.113.1:51820 10.66.0 >server_a.conf
        wg_peers_client_conf "$wg_peers_srv_b" 203.0.113.2:51821 10.67.0 >server_b.conf
        umask 022
        mkdir -p program/wireguard data/TirnVPN state tmp xdg documents
        cp "$service_exe" program/tirnvpn_service
        ln -s "$wg_peers_shims/winshim.py" program/wireguard/wireguard.exe
        ln -s "$wg_peers_shims/winshim.py" program/wireguard/wg.exe
        echo '{"rules": []}' >scenario.json
        : >resolv.conf
    )
}

# wg_peers_server NAME PORT NET: a peer that accepts the client at NET.2.
wg_peers_server() {
    wg genkey >"$1.key" && wg pubkey <"$1.key" >"$1.pub"
    ip netns exec "$server_ns" wireguard-go "$1" >/dev/null 2>&1 ||
        { echo "wireguard-go $1 failed"; return 1; }
    ip netns exec "$server_ns" wg set "$1" listen-port "$2" private-key "$1.key" \
        peer "$(cat client.pub)" allowed-ips "$3.2/32"
    ip netns exec "$server_ns" ip addr add "$3.1/24" dev "$1"
    ip netns exec "$server_ns" ip link set "$1" up
}

# wg_peers_client_conf NAME ENDPOINT NET
wg_peers_client_conf() {
    cat <<CONF
[Interface]
PrivateKey = $(cat client.key)
Address = $3.2/32
DNS = $3.1

[Peer]
PublicKey = $(cat "$1.pub")
Endpoint = $2
AllowedIPs = 0.0.0.0/0
CONF
}

# The tunnel outlives the program, as on Windows.
wg_peers_uninstall_tunnel() {
    ip netns exec "$client_ns" env "${wg_peers_env[@]}" \
        wireguard.exe /uninstalltunnelservice TirnVPN >/dev/null 2>&1
}
