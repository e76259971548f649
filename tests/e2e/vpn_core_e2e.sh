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

source "$source_dir/tests/e2e/netns_lib.sh"
e2e_require openvpn openssl ip ping
e2e_setup

source "$source_dir/tests/support/check.sh"

e2e_make_certs
cd "$work" || exit 1
e2e_start_server

# The service from a folder of its own, with the core shim beside it.
mkdir -p svc/openvpn data/TirnVPN
cp "$service_exe" svc/tirnvpn_service
ln -s "$shims/winshim.py" svc/openvpn/vpncore.exe
socket="$work/TirnVPNService.sock"
data="$work/data/TirnVPN"
ip netns exec "$client_ns" env PATH="$shims:$PATH" TIRNVPN_PIPE="$socket" \
    TIRNVPN_DATA_DIR="$data" WINSHIM_LOG="$work/calls.jsonl" \
    "$work/svc/tirnvpn_service" --console >/dev/null &
e2e_pids+=($!)
send() { TIRNVPN_PIPE="$socket" python3 "$source_dir/tools/pipe_send.py" "$1" 2>/dev/null; }
for _ in $(seq 1 100); do [ "$(send PING)" == "PONG" ] && break; sleep 0.1; done
check "service answers" "PONG" "$(send PING)"

e2e_client_profile >"$data/current.ovpn"

check "STATUS before START" "STOPPED" "$(send STATUS)"
reply=$(send "START|$work/svc/openvpn/vpncore.exe|$data/current.ovpn|12345")
pid=${reply#OK|}
check "START replies with the process id" "OK|$pid" "$reply"
check "STATUS follows the core" "RUNNING|$pid" "$(send STATUS)"
# The shim replaces itself with openvpn a moment after it starts.
core_is_openvpn() { [ "$(cat /proc/"$pid"/comm 2>/dev/null)" == "openvpn" ]; }
wait_until 10 core_is_openvpn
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
