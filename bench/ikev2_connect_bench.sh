#!/usr/bin/env bash
# The dial-up helper's strongSwan stand-in (`VpnHelper.exe connect`, password
# on stdin) against a raw `swanctl --initiate` of the same profile, on the
# same strongSwan server in one run (root). The stand-in keeps its charon
# running between dials, as Windows keeps its IKE service: its first dial
# starts charon and is reported apart; the rounds after it cost the
# handshake plus loading the profile through a private file and a Python
# start. A third path, plain swanctl starting a charon, loading and
# initiating each round, shows what a dial cost while the stand-in still
# started a charon every time. Each is measured ROUNDS times, taken down
# between rounds (not measured). Prints one line per path and the
# ratios. With the engine's bench program (bench_ikev2_connect) and the
# service, also the IKEv2 engine's startVpn -> "connected" through the same
# stand-in, with the product's waits. Exit 77: skipped.
# Usage: ikev2_connect_bench.sh SOURCE_DIR [ROUNDS [ENGINE_BENCH SERVICE_EXE]]
set -uo pipefail
source_dir=$(realpath "${1:?source folder}")
rounds=${2:-10}
engine_bench=${3:+$(realpath "$3")}
service_exe=${4:+$(realpath "$4")}
shims="$source_dir/tests/fixtures/winshims"
charon_sh="$source_dir/tests/fixtures/ikev2/charon.sh"
source "$source_dir/tests/e2e/netns_lib.sh"
e2e_require swanctl openssl ip python3 unshare setsid od
[ -x /usr/lib/ipsec/charon ] || { echo "skip: strongSwan's charon is missing"; exit 77; }
e2e_setup
trap 'e2e_cleanup; rm -rf "/etc/netns/$client_ns"' EXIT
source "$source_dir/tests/fixtures/ikev2/ikev2_server.sh"
cd "$work" || exit 1

name=vpn.tirnvpn.test
user=benchuser
password=bench-password
mkdir -p "/etc/netns/$client_ns"
echo "10.199.0.1 $name" >"/etc/netns/$client_ns/hosts"
ikev2_server_start "$server_ns" "$work/server" 10.77.0.0/24 "$name" "$user" "$password" ||
    { echo "the strongSwan server did not start"; exit 1; }
client() { ip netns exec "$client_ns" "$@"; }
now_ms() { date +%s%3N; }
# stats NAME FILE: median and mean of the milliseconds in FILE
stats() {
    sort -n "$2" | awk -v name="$1" '{ v[NR] = $1; s += $1 }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%-34s median %6.1f ms  mean %6.1f ms  (n=%d)\n", name, m, s / NR, NR }'
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- raw: one charon with the profile loaded; only the handshake is timed ---
mkdir -m 700 raw raw/conf raw/conf/x509ca
cp server/pki/ikev2_ca.pem raw/conf/x509ca/
cat >raw/conf/swanctl.conf <<CONF
connections {
    TirnVPN_IKEv2 {
        version = 2
        remote_addrs = $name
        vips = 0.0.0.0
        proposals = aes256-sha256-modp2048
        local {
            auth = eap-mschapv2
            eap_id = $user
        }
        remote {
            auth = pubkey
            id = $name
        }
        children {
            TirnVPN_IKEv2 {
                remote_ts = 0.0.0.0/0
                esp_proposals = aes256-sha256
            }
        }
    }
}
secrets {
    eap-user {
        id = $user
        secret = $password
    }
}
CONF
client "$charon_sh" start "$work/raw" >/dev/null || { echo "raw charon did not start"; exit 1; }
SWANCTL_DIR="$work/raw/conf" "$charon_sh" swanctl "$work/raw" --load-all --noprompt \
    --file "$work/raw/conf/swanctl.conf" >/dev/null 2>&1
raw_initiate() {
    STRONGSWAN_CONF="$work/raw/strongswan.conf" swanctl --initiate --child TirnVPN_IKEv2 \
        --timeout 30 --uri "unix://$work/raw/charon.vici" >/dev/null 2>&1 ||
        { echo "raw initiate failed"; exit 1; }
}
raw_load() {
    SWANCTL_DIR="$work/raw/conf" "$charon_sh" swanctl "$work/raw" --load-all --noprompt \
        --file "$work/raw/conf/swanctl.conf" >/dev/null 2>&1
}
raw_load
for _ in $(seq 1 "$rounds"); do
    start=$(now_ms)
    raw_initiate
    echo $(($(now_ms) - start)) >>raw.ms
    "$charon_sh" swanctl "$work/raw" --terminate --ike TirnVPN_IKEv2 --timeout 5 >/dev/null 2>&1
done
client "$charon_sh" stop "$work/raw"
# The same with the work the stand-in does on every dial: its own charon
# started, the profile loaded, then the handshake.
for _ in $(seq 1 "$rounds"); do
    start=$(now_ms)
    client "$charon_sh" start "$work/raw" >/dev/null
    raw_load
    raw_initiate
    echo $(($(now_ms) - start)) >>raw_cold.ms
    client "$charon_sh" stop "$work/raw"
done

# --- the stand-in, called as the engine calls VpnHelper.exe ---
mkdir -p app state/machine_roots
ln -s "$shims/winshim.py" app/VpnHelper.exe
cp server/pki/ikev2_ca.pem state/machine_roots/
helper() { client env WINSHIM_STATE_DIR="$work/state" "$work/app/VpnHelper.exe" "$@" 2>/dev/null; }
start=$(now_ms)
out=$(printf '%s\n' "$password" | helper connect TirnVPN_IKEv2 "$name" "$user" "")
first_standin=$(($(now_ms) - start))
[ "$out" == CONNECTED ] || { echo "stand-in connect: $out"; exit 1; }
helper disconnect TirnVPN_IKEv2 >/dev/null
for _ in $(seq 1 "$rounds"); do
    start=$(now_ms)
    out=$(printf '%s\n' "$password" | helper connect TirnVPN_IKEv2 "$name" "$user" "")
    echo $(($(now_ms) - start)) >>standin.ms
    [ "$out" == CONNECTED ] || { echo "stand-in connect: $out"; exit 1; }
    helper disconnect TirnVPN_IKEv2 >/dev/null
done
# Teardown: one charon per namespace (a second one would not get the IKE
# packets), and the engine's stand-in has a state folder of its own.
client "$charon_sh" stop "$work/state/vpnhelper/charon"

# --- the engine: startVpn -> "connected", the CA installed through its pin ---
if [ -n "$engine_bench" ]; then
    mkdir -p engine/state engine/data engine/tmp
    cp "$service_exe" app/tirnvpn_service
    (umask 077 && printf '%s' "$password" >secret)
    echo '{"rules": [{"tool": "powershell", "match": "Add-VpnConnection",
        "stdout": "PROFILE_CREATED\r\n"}]}' >engine/scenario.json
    ca_sha256=$(openssl x509 -in server/pki/ikev2_ca.pem -noout -fingerprint -sha256 |
        cut -d= -f2 | tr -d : | tr 'A-F' 'a-f')
    client env PATH="$shims:$PATH" TIRNVPN_PIPE="$work/engine/TirnVPNService.sock" \
        TIRNVPN_DATA_DIR="$work/engine/data" TIRNVPN_PROGRAM_DIR="$work/app" \
        TMPDIR="$work/engine/tmp" WINSHIM_STATE_DIR="$work/engine/state" \
        WINSHIM_SCENARIO="$work/engine/scenario.json" TIRNVPN_IKEV2_CA_SHA256="$ca_sha256" \
        TIRN_E2E_SERVICE="$work/app/tirnvpn_service" TIRN_E2E_WORK="$work" \
        TIRN_E2E_SERVER="$name" TIRN_E2E_USER="$user" TIRN_BENCH_ROUNDS="$rounds" \
        TIRN_BENCH_OUT="$work/engine.ms" TIRN_BENCH_VERBOSE="${TIRN_BENCH_VERBOSE:-}" \
        "$engine_bench" || { echo "the engine's rounds failed"; exit 1; }
fi

stats "raw swanctl --initiate" raw.ms
stats "raw charon start + load + initiate" raw_cold.ms
echo "first VpnHelper.exe connect (charon started): $first_standin ms"
stats "VpnHelper.exe connect (stand-in)" standin.ms
ratio() {  # ratio LABEL A_FILE B_FILE
    awk -v label="$1" -v a="$(median "$2")" -v b="$(median "$3")" \
        'BEGIN { printf "%-34s %.2fx, %+.1f ms (medians)\n", label, a / b, a - b }'
}
ratio "stand-in / raw initiate" standin.ms raw.ms
ratio "stand-in / raw with charon start" standin.ms raw_cold.ms
if [ -n "$engine_bench" ]; then
    stats "startVpn -> connected (engine)" engine.ms
    ratio "engine / raw initiate" engine.ms raw.ms
    ratio "engine / raw with charon start" engine.ms raw_cold.ms
    ratio "engine / stand-in connect" engine.ms standin.ms
    echo "fixed waits in startVpn -> connected once the CA is trusted: none" \
        "(the IKE restart pause, 2000 ms, only after a CA install; the 2000 ms" \
        "before the DNS servers are set comes after \"connected\")"
fi
