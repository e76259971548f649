#!/usr/bin/env bash
# The dial-up helper's Linux stand-in (VpnHelper.exe played by strongSwan)
# against a real strongSwan IKEv2 server: the server in one namespace, the
# helper in the other, called the way the IKEv2 engine calls it (password on
# stdin, never on a command line). The server namespace also holds an
# "outside" host, 198.51.100.1, reachable from the client only through the
# tunnel. Nothing outside the two namespaces is changed but their own
# /etc/netns/<client namespace>/hosts (the server's name), removed on exit.
# Exit 77: skipped.
# Usage: ikev2_standin_e2e.sh SOURCE_DIR
set -uo pipefail

source_dir=$(realpath "${1:?source folder}")
shims="$source_dir/tests/fixtures/winshims"

source "$source_dir/tests/e2e/netns_lib.sh"
e2e_require swanctl openssl ip ping python3 unshare setsid od
[ -x /usr/lib/ipsec/charon ] || { echo "skip: strongSwan's charon is missing"; exit 77; }
e2e_setup
trap 'e2e_cleanup; rm -rf "/etc/netns/$client_ns"' EXIT
source "$source_dir/tests/support/check.sh"
source "$source_dir/tests/fixtures/ikev2/ikev2_server.sh"
cd "$work" || exit 1

client() { ip netns exec "$client_ns" "$@"; }
server_name=vpn.tirnvpn.test
rogue_name=rogue.example.com  # signed by the same CA, outside its name constraint
user=tirnuser
# Quotes, blanks, a backslash and non-ASCII: read from stdin as one UTF-8
# line and handed to charon as hex, none of it may be mangled.
password='Right "pä55" \wörd'
password_hex=$(printf '%s' "$password" | od -An -tx1 | tr -d ' \n')

# --- the two sides ---
ip -n "$server_ns" addr add 198.51.100.1/32 dev lo
mkdir -p "/etc/netns/$client_ns"
printf '10.199.0.1 %s %s\n' "$server_name" "$rogue_name" >"/etc/netns/$client_ns/hosts"
ikev2_server_start "$server_ns" "$work/server" 10.77.0.0/24 "$server_name $rogue_name" \
    "$user" "$password" || { echo "the strongSwan server did not start"; exit 1; }

# The helper where the application keeps it, linked to the stand-in.
mkdir -p app state/machine_roots
ln -s "$shims/winshim.py" app/VpnHelper.exe
# helper INPUT ARGS...: sets out (stdout), rc.
helper() {
    local input=$1
    shift
    out=$(printf '%s' "$input" | client env WINSHIM_STATE_DIR="$work/state" \
        WINSHIM_LOG="$work/calls.jsonl" "$work/app/VpnHelper.exe" "$@" 2>>helper.err)
    rc=$?
}
entry=TirnVPN_IKEv2
connect() { helper "$1"$'\n' connect "$entry" "${2:-$server_name}" "$user" ""; }
status() { helper "" status "$entry"; echo "$out"; }
counters() {  # received and sent bytes of the tunnel interface, as the engine reads them
    client cat /proc/net/dev | awk '$1 == "ipsec0:" { print $2, $10 }'
}
reaches_outside() { client ping -c 1 -W 2 198.51.100.1 >/dev/null 2>&1 && echo yes || echo no; }
charon_pid() { cat state/vpnhelper/charon/run/charon.pid 2>/dev/null; }
charon_runs() {
    [ -n "$(charon_pid)" ] && kill -0 "$(charon_pid)" 2>/dev/null && echo yes || echo no
}
# What the helper's charon holds: connections and trusted roots (none once a
# dial failed or the connection was hung up; secrets cannot be listed, they
# go with a --clear load as the roots do; the server's certificate it was
# shown may stay in its cache, which trusts nothing).
charon_holds() {
    "$source_dir/tests/fixtures/ikev2/charon.sh" swanctl state/vpnhelper/charon \
        --list-conns 2>/dev/null | grep -c "$entry:"
    "$source_dir/tests/fixtures/ikev2/charon.sh" swanctl state/vpnhelper/charon \
        --list-certs --flag ca 2>/dev/null | grep -c 'subject:'
}
idle_charon() { echo "$(charon_runs) $(charon_holds | tr '\n' ' ')"; }

# --- the calls the stand-in refuses, as the Windows helper does ---
helper "secret"$'\n' connect "$entry" "$server_name" "$user" "secret"
check "a password on the command line is refused" "2|" "$rc|$out"
helper "" status "Office VPN"
check "another phone-book entry is refused" "2|" "$rc|$out"
helper "" dial "$entry"
check "an unknown call is refused" "2|" "$rc|$out"

check "status before any connection" "DISCONNECTED" "$(status)"
helper "" disconnect "$entry"
check "disconnect before any connection" "0|NOT_CONNECTED" "$rc|$out"

# --- failures, with the Windows error numbers ---
connect "$password"
check "no trusted root: the server is not trusted (13801)" "1|DIAL_ERR:13801" "$rc|$out"
# Like the IKE service on Windows, charon stays, idle.
check "a failed dial leaves charon idle (running, no profile, no roots)" "yes 0 0 " \
    "$(idle_charon)"
first_charon=$(charon_pid)
cp "$work/server/pki/ikev2_ca.pem" state/machine_roots/tirnvpn_ikev2_ca.pem
connect "$password" "$rogue_name"
check "a name outside the CA's constraint is not trusted (13801)" "1|DIAL_ERR:13801" \
    "$rc|$out"
connect "wrong-password"
check "wrong password (691)" "1|DIAL_ERR:691" "$rc|$out"
# (The namespace has no route anywhere but the server: a lookup in DNS fails at once.)
connect "$password" nowhere.tirnvpn.test
check "a server name that does not resolve (868)" "1|DIAL_ERR:868" "$rc|$out"
check "status after a failed dial" "DISCONNECTED" "$(status)"
check "the failed dials reused one charon" "$first_charon" "$(charon_pid)"

# --- connect, sampling every process's command line meanwhile ---
printf '%s\n%s\n' "$password" "$password_hex" >needles
chmod 600 needles
python3 - needles sampling.stop sampling.ready >sampling.out <<'SAMPLER' &
import os, sys
needles = [n for n in open(sys.argv[1], "rb").read().split(b"\n") if n]
samples = hits = during_connect = 0
while not os.path.exists(sys.argv[2]):
    saw_helper = False
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:  # raw reads: a pass over every process takes a few milliseconds
            fd = os.open(f"/proc/{pid}/cmdline", os.O_RDONLY)
            try:
                line = os.read(fd, 1 << 20)
            finally:
                os.close(fd)
        except OSError:
            continue
        hits += any(n in line for n in needles)
        saw_helper |= b"VpnHelper.exe\0connect\0" in line
    samples += 1
    during_connect += saw_helper
    if samples == 1:
        open(sys.argv[3], "w").close()
print(samples, during_connect, hits)
SAMPLER
sampler=$!
check "the command-line sampler runs" "yes" "$(wait_until 10 test -e sampling.ready && echo yes || echo no)"
connect "$password"
touch sampling.stop
wait "$sampler"
read -r samples during_connect hits <sampling.out
check "connect" "0|CONNECTED" "$rc|$out"
check "the command lines were sampled while the helper dialled ($during_connect times)" yes \
    "$([ "${during_connect:-0}" -ge 3 ] && echo yes || echo no)"
check "the password was on no command line ($samples samples)" "0" "$hits"

check "status while connected" "CONNECTED" "$(status)"
check "the outside host goes through the tunnel" "dev ipsec0" \
    "$(client ip route get 198.51.100.1 | grep -o 'dev ipsec0')"
check "the server keeps its own path" "dev $tag-a" \
    "$(client ip route get 10.199.0.1 | grep -o "dev $tag-a")"
read -r rx_before tx_before <<<"$(counters)"
check "ping through the tunnel" "yes" "$(reaches_outside)"
client ping -c 3 -i 0.2 -s 1000 -W 2 198.51.100.1 >/dev/null 2>&1
read -r rx_after tx_after <<<"$(counters)"
check "received bytes of ipsec0 grow (${rx_before:-?} -> ${rx_after:-?})" yes \
    "$([ "${rx_after:-0}" -ge $((${rx_before:-0} + 3000)) ] && echo yes || echo no)"
check "sent bytes of ipsec0 grow (${tx_before:-?} -> ${tx_after:-?})" yes \
    "$([ "${tx_after:-0}" -ge $((${tx_before:-0} + 3000)) ] && echo yes || echo no)"
connect "$password"
check "connect while connected keeps the connection" "0|CONNECTED|yes" \
    "$rc|$out|$(reaches_outside)"

helper "" disconnect "$entry"
check "disconnect" "0|DISCONNECTED" "$rc|$out"
check "status after disconnect" "DISCONNECTED" "$(status)"
check "the tunnel interface carries no address or route" "" \
    "$(client ip -4 addr show dev ipsec0 | grep inet; client ip -4 route show table all dev ipsec0)"
check "charon stays, idle, for the next dial" "yes 0 0 " "$(idle_charon)"
check "the outside host is out of reach again" "no" "$(reaches_outside)"
helper "" disconnect "$entry"
check "disconnect again" "0|NOT_CONNECTED" "$rc|$out"

# --- the server ends the connection: status notices, as the engine's monitor needs ---
connect "$password"
check "connect again" "0|CONNECTED" "$rc|$out"
ikev2_server_swanctl "$work/server" --terminate --ike server1 --timeout 5 >/dev/null 2>&1
reads_disconnected() { [ "$(status)" == DISCONNECTED ]; }
check "a connection the server ended reads as DISCONNECTED" "yes" \
    "$(wait_until 5 reads_disconnected && echo yes || echo no)"
helper "" disconnect "$entry"
check "disconnect after the drop" "0|NOT_CONNECTED|yes 0 0 " "$rc|$out|$(idle_charon)"
check "every dial so far used the first charon" "$first_charon" "$(charon_pid)"

# --- a charon that died is started afresh; teardown stops it ---
kill -KILL "$first_charon"
charon_gone() { [ "$(charon_runs)" == no ]; }
check "charon is gone" "yes" "$(wait_until 5 charon_gone && echo yes || echo no)"
check "status with charon gone" "DISCONNECTED" "$(status)"
connect "$password"
check "connect after charon died" "0|CONNECTED|yes" "$rc|$out|$(reaches_outside)"
check "with a new charon" "yes" \
    "$([ -n "$(charon_pid)" ] && [ "$(charon_pid)" != "$first_charon" ] && echo yes || echo no)"
"$source_dir/tests/fixtures/ikev2/charon.sh" stop state/vpnhelper/charon
check "teardown stops charon" "no|DISCONNECTED" "$(charon_runs)|$(status)"
helper "" disconnect "$entry"
check "disconnect after teardown" "0|NOT_CONNECTED" "$rc|$out"

helper "$password"$'\n' store-credentials "$entry" "$server_name" "$user"
check "store-credentials" "0|STORED" "$rc|$out"
check "the three credential targets, without the password" \
    "domain:$entry=$user generic:$entry=$user generic:$server_name=$user" \
    "$(python3 -c 'import json, sys
print(" ".join(f"{k}={v}" for k, v in sorted(json.load(open(sys.argv[1])).items())))' \
        state/vpnhelper/credentials.json)"

# --- no secret left anywhere: logs, state, outputs (only the server's own
# secrets file and the sampler's list hold it) ---
check "no private profile folder is left" "" "$(ls state/vpnhelper | grep '^load-')"
leaks=$(grep -rlaF -e "$password" -e "$password_hex" "$work" \
    --exclude=needles --exclude=swanctl.conf 2>/dev/null)
check "the password is in no file (logs, state, calls)" "" "$leaks"
check "the helper's calls were logged" "yes" \
    "$([ "$(grep -c '"tool": "vpnhelper"' calls.jsonl)" -ge 10 ] && echo yes || echo no)"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
