#!/usr/bin/env bash
# The WireGuard engine end to end: two wireguard-go server peers and an
# "outside" host in one namespace (wireguard_peers_lib.sh); in the other, the
# engine test program, which runs the service in console mode with
# wireguard\wireguard.exe (the shim running a real wireguard-go tunnel
# "TirnVPN") beside it and the enforcing netsh stand-in.
# Nothing outside the two namespaces is changed. Exit 77: skipped.
# Usage: wireguard_engine_e2e.sh TEST_PROGRAM SERVICE_EXE SOURCE_DIR [TEST ARGS...]
set -uo pipefail

test_program=$(realpath "${1:?test program}")
service_exe=$(realpath "${2:?service program}")
source_dir=$(realpath "${3:?source folder}")
shims="$source_dir/tests/fixtures/winshims"

source "$source_dir/tests/e2e/netns_lib.sh"
source "$source_dir/tests/e2e/wireguard_peers_lib.sh"
e2e_require wireguard-go wg nft ip ping python3 flock

# wireguard-go's control sockets (/var/run/wireguard/<name>.sock) are shared
# by every namespace, so only one run at a time may have a "TirnVPN".
exec 9>/run/lock/tirn-wireguard-TirnVPN.lock
flock -w 300 9 || { echo "another run holds the TirnVPN tunnel name"; exit 1; }

e2e_setup
trap 'e2e_cleanup; wg_peers_remove_dead_sockets' EXIT
wg_peers_setup "$service_exe" "$shims" || exit 1

ip netns exec "$client_ns" env "${wg_peers_env[@]}" QT_QPA_PLATFORM=offscreen \
    "$test_program" "${@:4}"
status=$?
wg_peers_uninstall_tunnel
if [ "$status" -ne 0 ]; then
    echo "--- service.log"; tail -60 "$work/data/TirnVPN/service.log" 2>/dev/null
    echo "--- firewall state"; cat "$work/state/firewall.json" 2>/dev/null
    echo "--- wireguard-go"; tail -20 "$work"/state/wireguard/*.log 2>/dev/null
fi
exit "$status"
