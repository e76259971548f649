#!/usr/bin/env bash
# The local VPN world: network namespaces holding an "internet" with the dev
# backend, VPN servers (OpenVPN, WireGuard, strongSwan) listed in the
# backend's server list under their namespace addresses, and a client side
# where the service runs in console mode with the Windows tool stand-ins and
# where the app runs. The root namespace's routes, firewall and DNS are never
# changed. Root only.
#
#   world.sh up       make the world (a stale one of the same tag goes first);
#                     prints a summary and the time it took
#   world.sh down     end every process in it and remove the namespaces
#   world.sh env      the client side's environment and the world's facts
#                     (WORLD_*), as VAR=value lines for `source`
#   world.sh exec CMD...   CMD on the client side (its network and mount
#                     namespaces) with that environment
#
# Settings (environment):
#   WORLD_TAG      names the namespaces TAG-net, TAG-client, TAG-s1...; at most
#                  8 characters (default tirnw)
#   WORLD_DIR      the run's folder (default /tmp/tirn-world-TAG): logs,
#                  keys, the client's program and data folders
#   WORLD_KEEP     what outlives a run (default WORLD_DIR/keep): the
#                  backend's database and certificates, the IKEv2 CA, the
#                  app's documents and key, so a user stays signed in
#   WORLD_SERVERS  how many server namespaces (1-6, default 3)
#   WORLD_SERVICE, WORLD_BACKEND   the programs (default: build/debug's)
#   WORLD_TRACE=1  the time of each step of "up" on stderr
set -uo pipefail

world_source=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
world_tag=${WORLD_TAG:-tirnw}
world_dir=${WORLD_DIR:-/tmp/tirn-world-$world_tag}
world_keep=${WORLD_KEEP:-$world_dir/keep}
world_servers=${WORLD_SERVERS:-3}
world_service=${WORLD_SERVICE:-$world_source/build/debug/windows/service/tirnvpn_service}
world_backend=${WORLD_BACKEND:-$world_source/build/debug/tools/devbackend/tirn_devbackend}
source "$world_source/tools/world/world_lib.sh"

# N:ID:COUNTRY:NAME of the servers, in order.
readonly world_server_table=(
    1:101:de:de-fra-01 2:201:nl:nl-ams-01 3:301:jp:jp-tyo-01
    4:401:us:us-nyc-01 5:501:gb:gb-lon-01 6:601:fr:fr-par-01
)
readonly world_vpn_user=tirn-vpn-user
readonly world_ready_limit_s=30

fail() { world_log "world.sh: $*"; exit 1; }

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
seconds_since() {  # seconds_since MS: "1.25"
    local ms=$(($(now_ms) - $1))
    printf '%d.%02d' $((ms / 1000)) $((ms % 1000 / 10))
}
step_started=$(now_ms)
step() {  # step NAME: with WORLD_TRACE=1, how long the step before NAME took
    [ "${WORLD_TRACE:-}" == 1 ] || return 0
    world_log "  $(seconds_since "$step_started") s  $1"
    step_started=$(now_ms)
}

require() {
    [ "$(id -u)" -eq 0 ] || fail "needs root (network namespaces)"
    [[ $world_tag =~ ^[a-z][a-z0-9]{0,7}$ ]] || fail "WORLD_TAG: 1-8 lower-case letters and digits"
    [[ $world_servers =~ ^[1-6]$ ]] || fail "WORLD_SERVERS: 1 to 6"
    local tool
    for tool in ip nsenter unshare setsid openssl openvpn wireguard-go wg swanctl nft ss \
        python3; do
        command -v "$tool" >/dev/null || fail "$tool is missing (tools/install_packages.sh)"
    done
    [ -x /usr/lib/ipsec/charon ] || fail "strongSwan's charon is missing"
    [ -c /dev/net/tun ] || fail "no /dev/net/tun"
    [ -x "$world_service" ] || fail "no service program at $world_service"
    [ -x "$world_backend" ] || fail "no dev backend at $world_backend"
}

holder_pid() { cat "$world_dir/client/holder.pid" 2>/dev/null; }

# The client's environment: the app and the service see the backend, the
# stand-ins and folders of the run, never the machine's own.
client_env() {
    local c="$world_dir/client" shims="$world_source/tests/fixtures/winshims"
    cat <<ENV
PATH=$shims:$PATH
TIRNVPN_PIPE=$c/TirnVPNService.sock
TIRNVPN_DATA_DIR=$c/data/TirnVPN
TIRNVPN_PROGRAM_DIR=$c/program
TIRNVPN_API_BASE=https://$world_backend_ip/
TIRNVPN_PUBLIC_IP_SERVICES=https://$world_backend_ip/ip
TIRNVPN_CA_FILE=$world_keep/backend/ca.pem
TIRNVPN_DOCUMENTS_DIR=$world_keep/documents
XDG_CONFIG_HOME=$world_keep/config
XDG_DATA_HOME=$c/xdg
XDG_RUNTIME_DIR=$c/runtime
TMPDIR=$c/tmp
WINSHIM_WIREGUARD=1
WINSHIM_ENFORCE_FIREWALL=1
WINSHIM_STATE_DIR=$c/state
WINSHIM_LOG=$c/calls.jsonl
WINSHIM_SCENARIO=$c/scenario.json
WINSHIM_WG_RESOLV_CONF=$c/resolv.conf
ENV
}

write_env() {  # write_env BACKEND_OUT: world.env, quoted for `source`
    local out=$1 line
    {
        while IFS= read -r line; do printf '%s=%q\n' "${line%%=*}" "${line#*=}"; done < <(client_env)
        printf 'TIRNVPN_IKEV2_CA_SHA256=%q\n' "$(sed -n 's/^ikev2 ca sha256: //p' "$out")"
        printf 'WORLD_TAG=%q\nWORLD_DIR=%q\nWORLD_KEEP=%q\n' "$world_tag" "$world_dir" "$world_keep"
        printf 'WORLD_CLIENT_NS=%q\nWORLD_NET_NS=%q\n' "$(world_ns_client)" "$(world_ns_net)"
        printf 'WORLD_CLIENT_IP=%q\nWORLD_API=%q\n' "$world_client_ip" "https://$world_backend_ip/"
        printf 'WORLD_DEMO=%q\n' "$(sed -n 's/^demo account: //p' "$out")"
        local row n
        for row in "${world_server_table[@]:0:$world_servers}"; do
            n=${row%%:*}
            printf 'WORLD_SERVER_%s=%q\n' "$n" "${row##*:} $(world_server_ip "$n")"
        done
    } >"$world_dir/world.env"
}

wait_for() {  # wait_for SECONDS COMMAND...
    local give_up=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -ge "$give_up" ] && return 1
        sleep 0.02
    done
}

client_exec() {
    local pid
    pid=$(holder_pid) || fail "no world ($world_dir); run world.sh up"
    [ -d "/proc/$pid" ] || fail "the world's client side is gone; run world.sh up"
    (
        set -a
        source "$world_dir/world.env"
        set +a
        exec nsenter --target "$pid" --mount --net --wd="$PWD" -- "$@"
    )
}

start_client() {
    local c="$world_dir/client" shims="$world_source/tests/fixtures/winshims"
    mkdir -p "$c"/{program/wireguard,data/TirnVPN,state,tmp,xdg} "$world_keep"/{documents,config}
    # The app's single-copy guard lives here: a TirnVPN of the desktop's own
    # is another program.
    mkdir -m 700 "$c/runtime"
    cp "$world_service" "$c/program/tirnvpn_service"
    ln -s "$shims/winshim.py" "$c/program/wireguard/wireguard.exe"
    ln -s "$shims/winshim.py" "$c/program/wireguard/wg.exe"
    ln -s "$shims/winshim.py" "$c/program/VpnHelper.exe"
    mkdir -p "$c/program/openvpn"
    ln -s "$shims/winshim.py" "$c/program/openvpn/vpncore.exe"
    echo '{"rules": []}' >"$c/scenario.json"
    : >"$c/resolv.conf"
    # The client side keeps wireguard-go's control sockets in a folder of
    # its own (a private mount namespace, held by one sleeping process that
    # everything on that side enters), so its "TirnVPN" tunnel never meets
    # another namespace's of the same name.
    mkdir -p /run/wireguard
    ip netns exec "$(world_ns_client)" unshare --mount --propagation private sh -c \
        'mount -t tmpfs -o mode=0755,size=1m tirn-world /run/wireguard && echo $$ >"$1" &&
         exec sleep infinity' sh "$c/holder.pid.new" </dev/null >/dev/null 2>&1 &
    wait_for 10 test -s "$c/holder.pid.new" || fail "the client side did not start"
    mv "$c/holder.pid.new" "$c/holder.pid"
    client_exec setsid "$c/program/tirnvpn_service" --console </dev/null >"$c/service.out" 2>&1 &
    ping_service() { [ "$(client_exec python3 "$world_source/tools/pipe_send.py" PING)" == PONG ]; }
    wait_for "$world_ready_limit_s" ping_service ||
        fail "the service did not answer (see $c/service.out)"
}

start_backend() {
    local out="$world_dir/backend.out"
    ip netns exec "$(world_ns_net)" setsid "$world_backend" --address "$world_backend_ip" \
        --port 443 --db "$world_keep/backend.sqlite" --servers "$world_dir/servers.json" \
        --cert-dir "$world_keep/backend" --ikev2-ca "$world_keep/ikev2/ikev2_ca.pem" --seed-demo \
        </dev/null >"$out" 2>"$world_dir/backend.log" &
    wait_for "$world_ready_limit_s" grep -q '^ikev2 ca sha256:' "$out" ||
        fail "the dev backend did not start: $(tail -n 3 "$world_dir/backend.log")"
}

up() {
    require
    local started
    started=$(now_ms)
    world_remove
    rm -rf "$world_dir"
    mkdir -p "$world_dir" "$world_keep" "$world_dir/openvpn_pki" || fail "cannot make $world_dir"
    chmod 700 "$world_dir" "$world_keep"

    # Certificates while the namespaces are made.
    world_backend_certs "$world_keep/backend" &
    local certs=$!
    world_openvpn_pki "$world_dir/openvpn_pki" &
    local ovpn_pki=$!
    "$world_source/tests/fixtures/ikev2/ikev2_pki.sh" ca "$world_keep/ikev2" >/dev/null ||
        fail "no IKEv2 CA"
    step "stale world removed, IKEv2 CA"
    world_make_namespaces "$world_servers" || fail "cannot make the namespaces"
    step "namespaces"
    wait "$ovpn_pki" || fail "no OpenVPN certificates"

    # The servers side by side; each one's credentials are the world's.
    local password row n pids=() hosts
    password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
    hosts="127.0.0.1 localhost"$'\n'"$world_backend_ip api.tirnvpn.test"$'\n'
    for row in "${world_server_table[@]:0:$world_servers}"; do
        IFS=: read -r n _ _ name <<<"$row"
        mkdir -p "$world_dir/s$n"
        (umask 077 && echo "$world_vpn_user" >"$world_dir/s$n/vpn_user" &&
            echo "$password" >"$world_dir/s$n/vpn_password")
        world_server "$n" "$name" "$world_vpn_user" "$password" >"$world_dir/s$n.log" 2>&1 &
        pids+=($!)
        hosts+="$(world_server_ip "$n") $name.vpn.tirnvpn.test"$'\n'
    done
    for n in "${!pids[@]}"; do
        wait "${pids[$n]}" || fail "server $((n + 1)) did not start: $(tail -n 5 "$world_dir/s$((n + 1)).log")"
    done
    step "servers (OpenVPN certificates, then side by side)"
    # Names the client side resolves (the IKEv2 servers go by name).
    mkdir -p "/etc/netns/$(world_ns_client)"
    printf '%s' "$hosts" >"/etc/netns/$(world_ns_client)/hosts"

    python3 "$world_source/tools/world/server_list.py" "$world_dir" "$world_dir/servers.json" \
        "${world_server_table[@]:0:$world_servers}" || fail "no server list"
    wait "$certs" || fail "no backend certificates"
    step "server list, backend certificates"
    start_backend
    step "backend"
    write_env "$world_dir/backend.out"
    start_client
    step "client side and service"

    echo "world up in $(seconds_since "$started") s: backend https://$world_backend_ip/ in $(world_ns_net)," \
        "$world_servers server namespaces, client side in $(world_ns_client)"
}

down() {
    [ "$(id -u)" -eq 0 ] || fail "needs root (network namespaces)"
    world_remove
    rm -f "$world_dir/client/holder.pid"
}

case "${1:-}" in
    up) up ;;
    down) down ;;
    env) cat "$world_dir/world.env" 2>/dev/null || fail "no world ($world_dir); run world.sh up" ;;
    exec)
        [ $# -ge 2 ] || fail "usage: world.sh exec COMMAND..."
        shift
        client_exec "$@"
        ;;
    *) fail "usage: world.sh up | down | env | exec COMMAND..." ;;
esac
