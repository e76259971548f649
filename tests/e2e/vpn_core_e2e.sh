#!/usr/bin/env bash
# The service starts the real VPN core: the service runs in a network
# namespace of its own with openvpn/vpncore.exe beside it (the shim that runs
# Debian's openvpn), an OpenVPN server runs in a second namespace, and the
# test checks START, STATUS, a ping through the tunnel, STOP and STATUS.
# Nothing outside the two namespaces is changed. Exit 77: skipped.
# Usage: vpn_core_e2e.sh SERVICE_EXE SOURCE_DIR
set -uo pipefail

service_exe=$(realpath "${1:?service program}")
source_dir=$(realpath "${2:?source folder}")
shims="$source_dir/tests/fixtures/winshims"

[ "$(id -u)" -eq 0 ] || { echo "skip: needs root for network namespaces"; exit 77; }
for tool in openvpn openssl ip ping; do
    command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done
[ -c /dev/net/tun ] || { echo "skip: no /dev/net/tun"; exit 77; }

tag="tirn$$"
client_ns="$tag-c"
server_ns="$tag-s"
work=$(mktemp -d /tmp/tirn-e2e-XXXXXX)
service_pid=""
server_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    # Anything still running in the namespaces (a core that outlived the test).
    for ns in "$client_ns" "$server_ns"; do
        pids=$(ip netns pids "$ns" 2>/dev/null)
        [ -n "$pids" ] && kill -9 $pids 2>/dev/null
        ip netns delete "$ns" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then
        echo "ok    $1"
    else
        echo "FAIL  $1"
        echo "      expected: $2"
        echo "      actual:   $3"
        failures=$((failures + 1))
    fi
}

# Certificates: a CA, the server and the client.
cd "$work" || exit 1
openssl_quiet() { openssl "$@" >/dev/null 2>&1; }
openssl_quiet req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj /CN=tirn-test-ca -keyout ca.key -out ca.crt
for who in server client; do
    usage=$([ "$who" == server ] && echo serverAuth || echo clientAuth)
    openssl_quiet req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -subj "/CN=tirn-test-$who" -keyout "$who.key" -out "$who.csr"
    printf 'extendedKeyUsage=%s\nkeyUsage=digitalSignature\n' "$usage" >"$who.ext"
    openssl_quiet x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
        -extfile "$who.ext" -out "$who.crt"
done

# Two namespaces joined by a veth pair.
ip netns add "$client_ns" && ip netns add "$server_ns" || exit 1
ip link add "$tag-a" type veth peer name "$tag-b" || exit 1
ip link set "$tag-a" netns "$client_ns"
ip link set "$tag-b" netns "$server_ns"
ip -n "$client_ns" addr add 10.199.0.2/24 dev "$tag-a"
ip -n "$server_ns" addr add 10.199.0.1/24 dev "$tag-b"
for ns in "$client_ns" "$server_ns"; do ip -n "$ns" link set lo up; done
ip -n "$client_ns" link set "$tag-a" up
ip -n "$server_ns" link set "$tag-b" up

ip netns exec "$server_ns" openvpn --dev tun --proto udp --port 1194 --topology subnet \
    --server 10.8.0.0 255.255.255.0 --ca ca.crt --cert server.crt --key server.key --dh none \
    --verb 1 --log "$work/server.log" &
server_pid=$!

# The service from a folder of its own, with the core shim beside it.
mkdir -p svc/openvpn data/TirnVPN
cp "$service_exe" svc/tirnvpn_service
ln -s "$shims/winshim.py" svc/openvpn/vpncore.exe
socket="$work/TirnVPNService.sock"
data="$work/data/TirnVPN"
ip netns exec "$client_ns" env PATH="$shims:$PATH" TIRNVPN_PIPE="$socket" \
    TIRNVPN_DATA_DIR="$data" WINSHIM_LOG="$work/calls.jsonl" \
    "$work/svc/tirnvpn_service" --console >/dev/null &
service_pid=$!
send() { TIRNVPN_PIPE="$socket" python3 "$source_dir/tools/pipe_send.py" "$1" 2>/dev/null; }
for _ in $(seq 1 100); do [ "$(send PING)" == "PONG" ] && break; sleep 0.1; done
check "service answers" "PONG" "$(send PING)"

{
    printf 'client\ndev tun\nproto udp\nremote 10.199.0.1 1194\nnobind\n'
    printf 'remote-cert-tls server\nverb 3\n'
    printf '<ca>\n%s\n</ca>\n' "$(cat ca.crt)"
    printf '<cert>\n%s\n</cert>\n' "$(cat client.crt)"
    printf '<key>\n%s\n</key>\n' "$(cat client.key)"
} >"$data/current.ovpn"

check "STATUS before START" "STOPPED" "$(send STATUS)"
reply=$(send "START|$work/svc/openvpn/vpncore.exe|$data/current.ovpn|12345")
pid=${reply#OK|}
check "START replies with the process id" "OK|$pid" "$reply"
check "STATUS follows the core" "RUNNING|$pid" "$(send STATUS)"
# The shim replaces itself with openvpn a moment after it starts.
for _ in $(seq 1 100); do
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" == "openvpn" ] && break
    sleep 0.1
done
check "the core is openvpn" "openvpn" "$(cat /proc/"$pid"/comm 2>/dev/null)"

pinged=no
for _ in $(seq 1 30); do
    if ip netns exec "$client_ns" ping -c 1 -W 1 10.8.0.1 >/dev/null 2>&1; then
        pinged=yes
        break
    fi
    sleep 0.5  # no route yet fails at once
done
check "the tunnel carries a ping" "yes" "$pinged"

check "STOP" "OK" "$(send STOP)"
check "STATUS after STOP" "STOPPED" "$(send STATUS)"
gone=yes
kill -0 "$pid" 2>/dev/null && gone=no
check "the core has ended" "yes" "$gone"

if [ "$failures" -ne 0 ]; then
    echo "--- service.log"; cat "$data/service.log"
    echo "--- vpncore.log"; cat "$data/vpncore.log"
    echo "--- server.log"; cat "$work/server.log"
fi
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
