#!/usr/bin/env bash
# The OpenVPN engine end to end: an OpenVPN server that checks a certificate
# and a user name and password (server-side script) in one namespace; in the
# other, the engine test program, which runs the service in console mode
# with openvpn/vpncore.exe (the shim running Debian's openvpn) beside it.
# Nothing outside the two namespaces is changed. Exit 77: skipped.
# Usage: openvpn_engine_e2e.sh TEST_PROGRAM SERVICE_EXE SOURCE_DIR
set -uo pipefail

test_program=$(realpath "${1:?test program}")
service_exe=$(realpath "${2:?service program}")
source_dir=$(realpath "${3:?source folder}")
shims="$source_dir/tests/fixtures/winshims"

source "$source_dir/tests/e2e/netns_lib.sh"
e2e_require openvpn openssl ip python3
e2e_setup
e2e_make_certs
e2e_password_check tirnuser right-password
e2e_start_server --script-security 2 --auth-user-pass-verify "$work/check_password.sh" via-file \
    --push "dhcp-option DNS 10.8.0.1"

# The service and the core shim in the program folder, as installed.
mkdir -p "$work/program/openvpn" "$work/data"
cp "$service_exe" "$work/program/tirnvpn_service"
ln -s "$shims/winshim.py" "$work/program/openvpn/vpncore.exe"
# The server record's profile: the client certificate, no credentials.
e2e_client_profile >"$work/profile.ovpn"

ip netns exec "$client_ns" env PATH="$shims:$PATH" \
    TIRNVPN_PIPE="$work/TirnVPNService.sock" TIRNVPN_DATA_DIR="$work/data" \
    TIRNVPN_PROGRAM_DIR="$work/program" LOCALAPPDATA="$work/localappdata" \
    WINSHIM_LOG="$work/calls.jsonl" WINSHIM_SCENARIO="$work/scenario.json" \
    TIRN_E2E_SERVICE="$work/program/tirnvpn_service" TIRN_E2E_PROFILE="$work/profile.ovpn" \
    QT_QPA_PLATFORM=offscreen "$test_program" "${@:4}"
status=$?
if [ "$status" -ne 0 ]; then
    echo "--- service.log"; cat "$work/data/service.log" 2>/dev/null
    echo "--- vpncore.log"; tail -40 "$work/data/vpncore.log" 2>/dev/null
    echo "--- server.log"; tail -40 "$work/server.log"
fi
exit "$status"
