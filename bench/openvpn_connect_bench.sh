#!/usr/bin/env bash
# Runs bench_openvpn_connect inside the client namespace of a fresh two-
# namespace world with a real OpenVPN server (root). Exit 77: skipped.
# Usage: openvpn_connect_bench.sh BENCH_PROGRAM SERVICE_EXE SOURCE_DIR
set -uo pipefail
bench_program=$(realpath "${1:?bench program}")
service_exe=$(realpath "${2:?service program}")
source_dir=$(realpath "${3:?source folder}")
shims="$source_dir/tests/fixtures/winshims"
source "$source_dir/tests/e2e/netns_lib.sh"
e2e_require openvpn openssl ip python3
e2e_setup
e2e_make_certs
e2e_password_check tirnuser right-password
e2e_start_server --script-security 2 --auth-user-pass-verify "$work/check_password.sh" via-file
mkdir -p "$work/program/openvpn" "$work/data"
cp "$service_exe" "$work/program/tirnvpn_service"
ln -s "$shims/winshim.py" "$work/program/openvpn/vpncore.exe"
e2e_client_profile >"$work/profile.ovpn"
printf 'tirnuser\nright-password\n' >"$work/raw_auth.txt"
chmod 600 "$work/raw_auth.txt"
printf '{"rules": [{"tool": "sc", "match": "query TirnVPNService", "stdout": "STATE : 4 RUNNING"},
 {"tool": "powershell", "match": "InterfaceDescription", "stdout": "OpenVPN Data Channel Offload"}]}' \
    >"$work/scenario.json"
ip netns exec "$client_ns" env PATH="$shims:$PATH" \
    TIRNVPN_PIPE="$work/TirnVPNService.sock" TIRNVPN_DATA_DIR="$work/data" \
    TIRNVPN_PROGRAM_DIR="$work/program" WINSHIM_SCENARIO="$work/scenario.json" \
    TIRN_E2E_SERVICE="$work/program/tirnvpn_service" TIRN_E2E_PROFILE="$work/profile.ovpn" \
    TIRN_BENCH_AUTH="$work/raw_auth.txt" TIRN_BENCH_VERBOSE="${TIRN_BENCH_VERBOSE:-}" \
    "$bench_program"
