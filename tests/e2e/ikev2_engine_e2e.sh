#!/usr/bin/env bash
# The IKEv2 engine end to end: a strongSwan IKEv2 server (EAP-MSCHAPv2,
# aes256-sha256-modp2048, a certificate from the IKEv2 test CA) and an
# "outside" host 198.51.100.1 in one namespace; in the other, the engine test
# program, which runs the service in console mode (the IPv6 block) with the
# tool shims, and VpnHelper.exe beside the program as the strongSwan
# stand-in. The CA reaches the stand-in's machine roots only through the
# engine's pinned installation. Nothing outside the two namespaces is
# changed but /etc/netns/<client namespace>/hosts (the server's name),
# removed on exit. Exit 77: skipped.
# Usage: ikev2_engine_e2e.sh TEST_PROGRAM SERVICE_EXE SOURCE_DIR [TEST ARGS...]
set -uo pipefail

test_program=$(realpath "${1:?test program}")
service_exe=$(realpath "${2:?service program}")
source_dir=$(realpath "${3:?source folder}")
shims="$source_dir/tests/fixtures/winshims"

source "$source_dir/tests/e2e/netns_lib.sh"
e2e_require swanctl openssl ip ping python3 unshare setsid od
[ -x /usr/lib/ipsec/charon ] || { echo "skip: strongSwan's charon is missing"; exit 77; }
e2e_setup
trap 'e2e_cleanup; rm -rf "/etc/netns/$client_ns"' EXIT
source "$source_dir/tests/support/check.sh"
source "$source_dir/tests/fixtures/ikev2/ikev2_server.sh"
cd "$work" || exit 1

server_name=vpn.tirnvpn.test
user=tirnuser
# Quotes, blanks, a backslash and non-ASCII: one UTF-8 line on the helper's
# stdin, never on a command line.
password='Right "pä55" \wörd'
ip -n "$server_ns" addr add 198.51.100.1/32 dev lo
mkdir -p "/etc/netns/$client_ns"
printf '10.199.0.1 %s\n' "$server_name" >"/etc/netns/$client_ns/hosts"
ikev2_server_start "$server_ns" "$work/server" 10.77.0.0/24 "$server_name" "$user" "$password" ||
    { echo "the strongSwan server did not start"; exit 1; }

# The installation: the service and the helper beside the program.
mkdir -p program data state tmp
cp "$service_exe" program/tirnvpn_service
ln -s "$shims/winshim.py" program/VpnHelper.exe
# Windows' profile cmdlets have no Linux form: the script is recorded and
# answers as it does on Windows.
cat >scenario.json <<'JSON'
{"rules": [{"tool": "powershell", "match": "Add-VpnConnection", "stdout": "PROFILE_CREATED\r\n"}]}
JSON
# The password reaches the test through a private file, not its command
# line or environment.
(umask 077 && printf '%s' "$password" >secret)
ca_sha256=$(openssl x509 -in server/pki/ikev2_ca.pem -noout -fingerprint -sha256 |
    cut -d= -f2 | tr -d : | tr 'A-F' 'a-f')

ip netns exec "$client_ns" env PATH="$shims:$PATH" \
    TIRNVPN_PIPE="$work/TirnVPNService.sock" TIRNVPN_DATA_DIR="$work/data" \
    TIRNVPN_PROGRAM_DIR="$work/program" TMPDIR="$work/tmp" \
    WINSHIM_STATE_DIR="$work/state" WINSHIM_LOG="$work/calls.jsonl" \
    WINSHIM_SCENARIO="$work/scenario.json" TIRNVPN_IKEV2_CA_SHA256="$ca_sha256" \
    TIRN_E2E_SERVICE="$work/program/tirnvpn_service" TIRN_E2E_WORK="$work" \
    TIRN_E2E_SERVER="$server_name" TIRN_E2E_USER="$user" \
    QT_QPA_PLATFORM=offscreen "$test_program" "${@:4}"
status=$?

# No password anywhere: the service's log, the tool calls, the helper's
# state and the application's own log (which the test program wrote to
# app.log); only the server's secrets file and the test's secret hold it.
password_hex=$(printf '%s' "$password" | od -An -tx1 | tr -d ' \n')
leaks=$(grep -rlaF -e "$password" -e "$password_hex" "$work" \
    --exclude=secret --exclude=swanctl.conf 2>/dev/null)
check "the password is in no file (logs, state, calls)" "" "$leaks"
[ "$failures" -eq 0 ] || status=1
if [ "$status" -ne 0 ]; then
    echo "--- service.log"; tail -60 "$work/data/service.log" 2>/dev/null
    echo "--- helper's charon"; tail -30 "$work/state/vpnhelper/charon/charon.log" 2>/dev/null
    echo "--- server's charon"; tail -30 "$work/server/charon/charon.log" 2>/dev/null
fi
exit "$status"
