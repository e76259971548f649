#!/usr/bin/env bash
# The unified engine end to end: in the server namespace a real OpenVPN
# server (10.199.0.1:1194, pushing the default route), two wireguard-go peers
# and an "outside" host (wireguard_peers_lib.sh), and a strongSwan IKEv2
# server where strongSwan is installed; in the client namespace the
# test program, which runs the service in console mode with
# openvpn/vpncore.exe (Debian's openvpn), wireguard/wireguard.exe (a real
# wireguard-go tunnel "TirnVPN") and the enforcing netsh stand-in.
# Nothing outside the two namespaces is changed. Exit 77: skipped.
# Usage: unified_engine_e2e.sh TEST_PROGRAM SERVICE_EXE SOURCE_DIR [TEST ARGS...]
set -uo pipefail

test_program=$(realpath "${1:?test program}")
service_exe=$(realpath "${2:?service program}")
source_dir=$(realpath "${3:?source folder}")
shims="$source_dir/tests/fixtures/winshims"

source "$source_dir/tests/e2e/netns_lib.sh"
source "$source_dir/tests/e2e/wireguard_peers_lib.sh"
e2e_require openvpn openssl wireguard-go wg nft ip ping python3 flock

# wireguard-go's control sockets are shared by every namespace.
exec 9>/run/lock/tirn-wireguard-TirnVPN.lock
flock -w 300 9 || { echo "another run holds the TirnVPN tunnel name"; exit 1; }

e2e_setup
trap 'e2e_cleanup; wg_peers_remove_dead_sockets; rm -rf "/etc/netns/$client_ns"' EXIT
# The WireGuard world first: its client.key is inline in server_a.conf and
# server_b.conf by then, and the OpenVPN client certificate's key takes the name.
wg_peers_setup "$service_exe" "$shims" || exit 1
e2e_make_certs
e2e_password_check tirnuser right-password
e2e_start_server --script-security 2 --auth-user-pass-verify "$work/check_password.sh" via-file \
    --push "redirect-gateway def1" --push "dhcp-option DNS 10.8.0.1"
mkdir -p "$work/program/openvpn" "$work/localappdata"
ln -s "$shims/winshim.py" "$work/program/openvpn/vpncore.exe"
e2e_client_profile >"$work/profile.ovpn"

# IKEv2 where strongSwan is installed: a strongSwan server beside the others,
# VpnHelper.exe played by the stand-in, the server's name in the client
# namespace's own hosts file, and its CA's fingerprint pinned.
ikev2_env=()
if command -v swanctl >/dev/null && [ -x /usr/lib/ipsec/charon ] && command -v unshare >/dev/null
then
    source "$source_dir/tests/fixtures/ikev2/ikev2_server.sh"
    mkdir -p "/etc/netns/$client_ns"
    printf '10.199.0.1 vpn.tirnvpn.test\n' >"/etc/netns/$client_ns/hosts"
    cd "$work" || exit 1
    ikev2_server_start "$server_ns" "$work/server" 10.77.0.0/24 vpn.tirnvpn.test tirnuser \
        right-password || { echo "the strongSwan server did not start"; exit 1; }
    ln -s "$shims/winshim.py" "$work/program/VpnHelper.exe"
    ca_sha256=$(openssl x509 -in server/pki/ikev2_ca.pem -noout -fingerprint -sha256 |
        cut -d= -f2 | tr -d : | tr 'A-F' 'a-f')
    ikev2_env=(TIRNVPN_IKEV2_CA_SHA256="$ca_sha256" TIRN_E2E_IKEV2_SERVER=vpn.tirnvpn.test)
fi

ip netns exec "$client_ns" env "${wg_peers_env[@]}" "${ikev2_env[@]}" LOCALAPPDATA="$work/localappdata" \
    TIRN_E2E_PROFILE="$work/profile.ovpn" QT_QPA_PLATFORM=offscreen "$test_program" "${@:4}"
status=$?
wg_peers_uninstall_tunnel
if [ "$status" -ne 0 ]; then
    echo "--- service.log"; tail -80 "$work/data/TirnVPN/service.log" 2>/dev/null
    echo "--- vpncore.log"; tail -30 "$work/data/TirnVPN/vpncore.log" 2>/dev/null
    echo "--- server.log"; tail -30 "$work/server.log"
    echo "--- firewall state"; cat "$work/state/firewall.json" 2>/dev/null
    echo "--- helper's charon"; tail -30 "$work/state/vpnhelper/charon/charon.log" 2>/dev/null
fi
exit "$status"
