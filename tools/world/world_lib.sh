# shellcheck shell=bash
# The pieces of the local VPN world (world.sh): namespaces and their links,
# the VPN servers of one server namespace, the backend's certificates.
# Source it after setting world_tag, world_dir, world_keep and world_source.
#
# Addresses (all inside the world's namespaces; the root namespace's routes,
# firewall and DNS are never touched):
#   net     the "internet": routes between the others; the dev backend on
#           192.0.2.1 (also api.tirnvpn.test)
#   client  203.0.113.10 behind 203.0.113.1: the user's own public address
#   sN      server N on 198.51.100.(4N-2), its router end .(4N-3); what leaves
#           its tunnels is masqueraded to that address, so the backend's echo
#           of the public address shows the exit

readonly world_backend_ip=192.0.2.1
readonly world_client_ip=203.0.113.10
readonly world_client_gw=203.0.113.1

world_ns_net() { echo "$world_tag-net"; }
world_ns_client() { echo "$world_tag-client"; }
world_ns_server() { echo "$world_tag-s$1"; }
world_server_ip() { echo "198.51.100.$((4 * $1 - 2))"; }
world_router_ip() { echo "198.51.100.$((4 * $1 - 3))"; }
world_wg_name() { echo "$world_tag-w$1"; }  # the server's wireguard-go interface

world_log() { printf '%s\n' "$*" >&2; }

# world_link NS_A IF_A ADDR_A NS_B IF_B ADDR_B PREFIX: a veth pair between two
# namespaces. It is made inside NS_A, so no interface ever shows in the
# root namespace.
world_link() {
    ip -n "$1" link add "$2" type veth peer name "$5" netns "$4" || return 1
    ip -n "$1" addr add "$3/$7" dev "$2"
    ip -n "$4" addr add "$6/$7" dev "$5"
    ip -n "$1" link set "$2" up
    ip -n "$4" link set "$5" up
}

world_make_namespaces() {  # world_make_namespaces SERVER_COUNT
    local net client i
    net=$(world_ns_net)
    client=$(world_ns_client)
    for ns in "$net" "$client"; do
        ip netns add "$ns" || return 1
        ip -n "$ns" link set lo up
    done
    ip netns exec "$net" sysctl -qw net.ipv4.ip_forward=1
    ip -n "$net" addr add "$world_backend_ip/32" dev lo
    world_link "$net" "$world_tag-nc" "$world_client_gw" "$client" "$world_tag-c" \
        "$world_client_ip" 24 || return 1
    ip -n "$client" route add default via "$world_client_gw"
    for i in $(seq 1 "$1"); do
        local server
        server=$(world_ns_server "$i")
        ip netns add "$server" || return 1
        ip -n "$server" link set lo up
        world_link "$net" "$world_tag-n$i" "$(world_router_ip "$i")" "$server" \
            "$world_tag-u$i" "$(world_server_ip "$i")" 30 || return 1
        ip -n "$server" route add default via "$(world_router_ip "$i")"
        ip netns exec "$server" sysctl -qw net.ipv4.ip_forward=1
        # What comes out of a tunnel leaves with the server's own address.
        ip netns exec "$server" nft -f - <<NFT || return 1
table ip tirn_world_nat {
    chain leaving {
        type nat hook postrouting priority srcnat; policy accept;
        oifname "$world_tag-u$i" ip saddr 10.0.0.0/8 masquerade
    }
}
NFT
    done
}

# Every process in the world's namespaces ends (TERM, then KILL after a
# bounded wait) and the namespaces go. Also what the world left outside
# them: its hosts file and the server tunnels' control sockets.
world_remove() {
    local namespaces=() ns pids
    while read -r ns _; do
        [[ $ns == "$world_tag"-* ]] && namespaces+=("$ns")
    done < <(ip netns list 2>/dev/null)
    local signal
    for signal in TERM KILL; do
        for ns in "${namespaces[@]}"; do
            pids=$(ip netns pids "$ns" 2>/dev/null)
            [ -n "$pids" ] && kill "-$signal" $pids 2>/dev/null
        done
        # (A process that has ended is listed no more, reaped or not.)
        for _ in $(seq 1 50); do
            pids=""
            for ns in "${namespaces[@]}"; do pids+=$(ip netns pids "$ns" 2>/dev/null); done
            [ -z "$pids" ] && break
            sleep 0.1
        done
        [ -z "$pids" ] && break
    done
    for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null; done
    rm -rf "/etc/netns/$(world_ns_client)"
    rm -f "/var/run/wireguard/$world_tag"-w*.sock
}

# --- certificates ------------------------------------------------------------

# world_backend_certs DIR: the dev backend's TLS CA and a server certificate
# for its world address (the backend keeps files it finds in --cert-dir).
world_backend_certs() {
    local dir=$1
    [ -s "$dir/ca.pem" ] && [ -s "$dir/server.pem" ] && [ -s "$dir/server.key" ] && return 0
    mkdir -p "$dir" && chmod 700 "$dir"
    (
        cd "$dir" || exit 1
        cat >openssl.cnf <<CNF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = TirnVPN
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:$world_backend_ip, DNS:api.tirnvpn.test
CNF
        openssl req -x509 -config openssl.cnf -extensions ca_ext -days 3650 \
            -subj "/O=TirnVPN/CN=TirnVPN World Test CA" -newkey rsa:2048 -nodes \
            -keyout ca.key -out ca.pem 2>/dev/null &&
            openssl req -new -config openssl.cnf -subj /O=TirnVPN/CN=api.tirnvpn.test \
                -newkey rsa:2048 -nodes -keyout server.key -out server.csr 2>/dev/null &&
            openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 1 \
                -days 825 -extfile openssl.cnf -extensions server_ext -out server.pem 2>/dev/null
    )
}

# world_openvpn_pki DIR: ca.crt, server.crt and server.key for every
# OpenVPN server of the world (the profiles carry the CA; clients sign in
# with a user name and password, no certificate of their own).
world_openvpn_pki() {
    (
        cd "$1" || exit 1
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
            -subj "/O=TirnVPN/CN=TirnVPN World OpenVPN CA" -keyout ca.key -out ca.crt \
            2>/dev/null || exit 1
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
            -subj /O=TirnVPN/CN=vpn.tirnvpn.test -keyout server.key -out server.csr 2>/dev/null
        printf 'extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -set_serial 1 -days 30 \
            -extfile server.ext -out server.crt 2>/dev/null
    )
}

# --- one server namespace ----------------------------------------------------

# world_openvpn_profile PROTO PORT ADDRESS CA: what the server record carries.
world_openvpn_profile() {
    printf 'client\ndev tun\nproto %s\nremote %s %s\nresolv-retry infinite\nnobind\n' "$1" "$3" "$2"
    printf 'persist-key\npersist-tun\nremote-cert-tls server\nauth-user-pass\n'
    printf 'cipher AES-256-GCM\ndata-ciphers AES-256-GCM:CHACHA20-POLY1305\nauth SHA256\nverb 3\n'
    printf '<ca>\n%s\n</ca>\n' "$(cat "$4")"
}

# world_server N NAME USER PASSWORD: OpenVPN (UDP 1194, TCP 443), WireGuard
# (UDP 51820) and strongSwan (IKEv2, as NAME.vpn.tirnvpn.test) in server
# namespace N, all accepting USER/PASSWORD (WireGuard: the client key made
# here). Writes what the server list needs into $world_dir/sN/.
world_server() {
    local n=$1 name=$2 user=$3 password=$4
    local ns dir address wg
    ns=$(world_ns_server "$n")
    dir="$world_dir/s$n"
    address=$(world_server_ip "$n")
    wg=$(world_wg_name "$n")
    mkdir -p "$dir/openvpn" && chmod 700 "$dir"

    # OpenVPN: one process per transport, a user-name check of our own.
    cat >"$dir/openvpn/check.sh" <<CHECK
#!/bin/sh
[ "\$(sed -n 1p "\$1")" = "$user" ] && [ "\$(sed -n 2p "\$1")" = "$password" ]
CHECK
    chmod 700 "$dir/openvpn/check.sh"
    local pki="$world_dir/openvpn_pki" proto port net
    for proto in udp tcp; do
        [ "$proto" == udp ] && port=1194 net=8 || port=443 net=9
        ip netns exec "$ns" setsid openvpn --dev tun --proto "${proto/tcp/tcp-server}" \
            --port "$port" --topology subnet --server "10.$net.$n.0" 255.255.255.0 \
            --ca "$pki/ca.crt" --cert "$pki/server.crt" --key "$pki/server.key" --dh none \
            --verify-client-cert none --username-as-common-name --script-security 2 \
            --auth-user-pass-verify "$dir/openvpn/check.sh" via-file --tmp-dir "$dir/openvpn" \
            --data-ciphers AES-256-GCM:CHACHA20-POLY1305 --keepalive 10 60 --verb 3 \
            --log "$dir/openvpn/$proto.log" </dev/null >/dev/null 2>&1 &
        world_openvpn_profile "$proto" "$port" "$address" "$pki/ca.crt" >"$dir/$proto.ovpn"
    done

    # WireGuard: a key pair for the client, the peer accepting it.
    (
        cd "$dir" || exit 1
        umask 077
        wg genkey >client.key && wg pubkey <client.key >client.pub &&
            wg genkey >server.key && wg pubkey <server.key >server.pub || exit 1
        rm -f "/var/run/wireguard/$wg.sock"
        ip netns exec "$ns" setsid wireguard-go "$wg" </dev/null >wireguard-go.log 2>&1 ||
            exit 1
        ip netns exec "$ns" wg set "$wg" listen-port 51820 private-key server.key \
            peer "$(cat client.pub)" allowed-ips "10.66.$n.2/32" &&
            ip -n "$ns" addr add "10.66.$n.1/24" dev "$wg" &&
            ip -n "$ns" link set "$wg" up || exit 1
        cat >wireguard.conf <<CONF
[Interface]
PrivateKey = $(cat client.key)
Address = 10.66.$n.2/32
DNS = 10.66.$n.1

[Peer]
PublicKey = $(cat server.pub)
AllowedIPs = 0.0.0.0/0
Endpoint = $address:51820
PersistentKeepalive = 25
CONF
    ) || { world_log "WireGuard server $n did not start"; return 1; }

    # IKEv2: strongSwan with a certificate from the world's IKEv2 CA.
    mkdir -p "$dir/ikev2/pki"
    cp "$world_keep/ikev2/ikev2_ca.pem" "$world_keep/ikev2/ikev2_ca.key" "$dir/ikev2/pki/"
    (
        source "$world_source/tests/fixtures/ikev2/ikev2_server.sh"
        ikev2_server_start "$ns" "$dir/ikev2" "10.77.$n.0/24" "$name.vpn.tirnvpn.test" \
            "$user" "$password"
    ) || { world_log "IKEv2 server $n did not start"; return 1; }
    echo "$name.vpn.tirnvpn.test" >"$dir/ikev2_name"

    # The OpenVPN servers were started first; by now they normally listen.
    local give_up=$((SECONDS + 20)) ports
    until ports=$(world_listening "$n") && [[ $ports == *"tcp 443"* && $ports == *"udp 1194"* ]]; do
        [ "$SECONDS" -ge "$give_up" ] &&
            { world_log "OpenVPN server $n does not listen (see $dir/openvpn/)"; return 1; }
        sleep 0.05
    done
}

# world_listening N: the ports server namespace N answers on, one a line
# ("udp 1194", "tcp 443", "udp 51820", "udp 500", "udp 4500").
world_listening() {
    ip netns exec "$(world_ns_server "$1")" ss -Hlnut |
        awk '{ split($5, a, ":"); print $1, a[length(a)] }' | sort -u
}
