# Helpers shared by the end-to-end runs: two network namespaces joined by a
# veth pair (client 10.199.0.2, server 10.199.0.1), test certificates and a
# real OpenVPN server in the server namespace. Nothing outside the two
# namespaces is changed. Source it; it sets client_ns, server_ns and work,
# and removes everything on exit. Exit 77 means skipped.

e2e_require() {  # e2e_require TOOL...
    [ "$(id -u)" -eq 0 ] || { echo "skip: needs root for network namespaces"; exit 77; }
    ip netns list >/dev/null 2>&1 || { echo "skip: ip netns is unavailable"; exit 77; }
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
    done
    [ -c /dev/net/tun ] || { echo "skip: no /dev/net/tun"; exit 77; }
}

e2e_pids=()
e2e_cleanup() {
    for pid in "${e2e_pids[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    # Anything still running in the namespaces (a core that outlived the test).
    for ns in "$client_ns" "$server_ns"; do
        pids=$(ip netns pids "$ns" 2>/dev/null)
        [ -n "$pids" ] && kill -9 $pids 2>/dev/null
        ip netns delete "$ns" 2>/dev/null
    done
    rm -rf "$work"
}

e2e_setup() {  # e2e_setup: work folder, trap, namespaces and veth
    tag="tirn$$"
    client_ns="$tag-c"
    server_ns="$tag-s"
    work=$(mktemp -d /tmp/tirn-e2e-XXXXXX)
    trap e2e_cleanup EXIT
    ip netns add "$client_ns" && ip netns add "$server_ns" || exit 1
    ip link add "$tag-a" type veth peer name "$tag-b" || exit 1
    ip link set "$tag-a" netns "$client_ns"
    ip link set "$tag-b" netns "$server_ns"
    ip -n "$client_ns" addr add 10.199.0.2/24 dev "$tag-a"
    ip -n "$server_ns" addr add 10.199.0.1/24 dev "$tag-b"
    for ns in "$client_ns" "$server_ns"; do ip -n "$ns" link set lo up; done
    ip -n "$client_ns" link set "$tag-a" up
    ip -n "$server_ns" link set "$tag-b" up
}

e2e_make_certs() {  # in $work: ca.crt, server.{crt,key}, client.{crt,key}
    (
        cd "$work" || exit 1
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
            -subj /CN=tirn-test-ca -keyout ca.key -out ca.crt >/dev/null 2>&1
        for who in server client; do
            usage=$([ "$who" == server ] && echo serverAuth || echo clientAuth)
            openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
                -subj "/CN=tirn-test-$who" -keyout "$who.key" -out "$who.csr" >/dev/null 2>&1
            printf 'extendedKeyUsage=%s\nkeyUsage=digitalSignature\n' "$usage" >"$who.ext"
            openssl x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
                -extfile "$who.ext" -out "$who.crt" >/dev/null 2>&1
        done
    )
}

# e2e_start_server [EXTRA_OPENVPN_ARGS...]: UDP 1194, tunnel 10.8.0.0/24,
# log in $work/server.log.
e2e_start_server() {
    ip netns exec "$server_ns" openvpn --dev tun --proto udp --port 1194 --topology subnet \
        --server 10.8.0.0 255.255.255.0 --ca "$work/ca.crt" --cert "$work/server.crt" \
        --key "$work/server.key" --dh none --verb 3 --log "$work/server.log" "$@" &
    e2e_pids+=($!)
}

# e2e_client_profile: the profile a server record would carry (certificate
# inline, no credentials), on stdout.
e2e_client_profile() {
    printf 'client\ndev tun\nproto udp\nremote 10.199.0.1 1194\nnobind\n'
    printf 'remote-cert-tls server\nverb 3\n'
    printf '<ca>\n%s\n</ca>\n' "$(cat "$work/ca.crt")"
    printf '<cert>\n%s\n</cert>\n' "$(cat "$work/client.crt")"
    printf '<key>\n%s\n</key>\n' "$(cat "$work/client.key")"
}

# e2e_password_check USER PASSWORD: a server-side script that accepts only
# these credentials (openvpn --auth-user-pass-verify ... via-file).
e2e_password_check() {
    cat >"$work/check_password.sh" <<CHECK
#!/bin/sh
[ "\$(sed -n 1p "\$1")" = "$1" ] && [ "\$(sed -n 2p "\$1")" = "$2" ]
CHECK
    chmod 755 "$work/check_password.sh"
    chmod 755 "$work"
}
