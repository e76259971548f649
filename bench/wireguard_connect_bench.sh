#!/usr/bin/env bash
# Runs bench_wireguard_connect inside the client namespace of a fresh two-
# namespace world with real wireguard-go peers (tests/e2e/wireguard_peers_lib.sh;
# root). Exit 77: skipped.
# Usage: wireguard_connect_bench.sh BENCH_PROGRAM SERVICE_EXE SOURCE_DIR
set -uo pipefail
bench_program=$(realpath "${1:?bench program}")
service_exe=$(realpath "${2:?service program}")
source_dir=$(realpath "${3:?source folder}")
shims="$source_dir/tests/fixtures/winshims"
source "$source_dir/tests/e2e/netns_lib.sh"
source "$source_dir/tests/e2e/wireguard_peers_lib.sh"
e2e_require wireguard-go wg nft ip python3 flock
exec 9>/run/lock/tirn-wireguard-TirnVPN.lock
flock -w 300 9 || { echo "another run holds the TirnVPN tunnel name"; exit 1; }
e2e_setup
trap 'e2e_cleanup; wg_peers_remove_dead_sockets' EXIT
wg_peers_setup "$service_exe" "$shims" || exit 1
ip netns exec "$client_ns" env "${wg_peers_env[@]}" \
    TIRN_BENCH_VERBOSE="${TIRN_BENCH_VERBOSE:-}" "$bench_program"
status=$?
wg_peers_uninstall_tunnel
exit "$status"
