#!/usr/bin/env bash
# Runs bench_openvpn_connect inside the client namespace of a fresh two-
# namespace world with a real OpenVPN server (root). Exit 77: skipped.
# Usage: openvpn_connect_bench.sh BENCH_PROGRAM SERVICE_EXE SOURCE_DIR
set -uo pipefail
bench_program=$(realpath "${1:?bench program}")
service_exe=$(realpath "${2:?service program}")
source_dir=$(realpath "${3:?source folder}")
source "$source_dir/tests/e2e/netns_lib.sh"
e2e_require openvpn openssl ip python3
e2e_setup
e2e_make_certs
e2e_password_check tirnuser right-password
e2e_start_server --script-security 2 --auth-user-pass-verify "$work/check_password.sh" via-file
mkdir -p "$work/program/openvpn" "$work/data" "$work/tools"
cp "$service_exe" "$work/program/tirnvpn_service"

# Instant stand-ins for the Windows tools: the recording shims start a Python
# interpreter per call (about 0.4 s here), which would swamp what the engine
# itself costs. Each answers what a connect needs and nothing else.
tool() {  # tool NAME BODY
    printf '#!/bin/sh\n%s\n' "$2" >"$work/tools/$1"
    chmod 755 "$work/tools/$1"
    ln -s "$1" "$work/tools/$1.exe"
}
for name in netsh route ipconfig pnputil net icacls tasklist where nslookup cmd; do
    tool "$name" 'exit 0'
done
tool taskkill 'exit 128'  # no stray core to end, as on a clean start
tool sc 'echo "        STATE              : 4  RUNNING"'
tool powershell 'case "$*" in *InterfaceDescription*) echo "OpenVPN Data Channel Offload" ;; esac'
printf '#!/bin/sh\nexec openvpn --ignore-unknown-option windows-driver "$@"\n' \
    >"$work/program/openvpn/vpncore.exe"
chmod 755 "$work/program/openvpn/vpncore.exe"
e2e_client_profile >"$work/profile.ovpn"
printf 'tirnuser\nright-password\n' >"$work/raw_auth.txt"
chmod 600 "$work/raw_auth.txt"
ip netns exec "$client_ns" env PATH="$work/tools:$PATH" \
    TIRNVPN_PIPE="$work/TirnVPNService.sock" TIRNVPN_DATA_DIR="$work/data" \
    TIRNVPN_PROGRAM_DIR="$work/program" \
    TIRN_E2E_SERVICE="$work/program/tirnvpn_service" TIRN_E2E_PROFILE="$work/profile.ovpn" \
    TIRN_BENCH_AUTH="$work/raw_auth.txt" TIRN_BENCH_VERBOSE="${TIRN_BENCH_VERBOSE:-}" \
    "$bench_program"
