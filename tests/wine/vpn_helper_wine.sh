#!/usr/bin/env bash
# The dial-up helper VpnHelper.exe under Wine, on a fresh prefix: its calls
# and refusals, the password taken from standard input only, and the three
# credentials it stores, read back through the credential manager. Wine's
# remote-access functions are stubs (no connections, every dial fails), so
# dialling itself is checked only as far as they allow.
# Usage: vpn_helper_wine.sh WINDOWS_BUILD_DIR
set -uo pipefail

build=${1:?windows build folder}
helper="$build/windows/vpn_helper/VpnHelper.exe"
probe="$build/tests/wine/credential_probe.exe"

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/tirn-wine-XXXXXX)
export WINEDEBUG=-all
cleanup() {
    wineserver -k 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

source "$(dirname "$(realpath "$0")")/../support/check.sh"
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }

# helper INPUT ARGS...: runs the helper with INPUT on stdin; sets out (stdout
# without CR), err and rc.
helper() {
    local input=$1
    shift
    printf '%s' "$input" >"$WINEPREFIX/in"
    wine "$helper" "$@" <"$WINEPREFIX/in" >"$WINEPREFIX/out" 2>"$WINEPREFIX/err"
    rc=$?
    out=$(tr -d '\r' <"$WINEPREFIX/out")
    err=$(tr -d '\r' <"$WINEPREFIX/err")
}
has() { [[ $1 == *"$2"* ]] && echo yes || echo no; }

entry=TirnVPN_IKEv2
# Calls the helper refuses: nothing on stdout, exit 2, the reason on stderr.
while IFS='|' read -r name reason args; do
    read -ra argv <<<"$args"
    helper $'pw\n' "${argv[@]}"
    check "refused: $name (exit code, stdout)" "2|" "$rc|$out"
    check "refused: $name (reason)" yes "$(has "$err" "$reason")"
done <<ROWS
no call|no call given|
unknown call|unknown call: dial|dial $entry
another phone-book entry|the only entry is $entry|status Office
status with extras|status takes 1 argument|status $entry extra
server with a quote|host name or an address|connect $entry vpn.test" alice x
ROWS
# The password field is kept empty: a password there is refused before
# anything is dialled.
helper "" connect "$entry" vpn.tirnvpn.test alice on-the-command-line
check "password on the command line: refused" "2|" "$rc|$out"
check "password on the command line: reason" yes \
    "$(has "$err" "the password is read from standard input")"
helper "$(printf 'x%.0s' $(seq 1 1100))" connect "$entry" vpn.tirnvpn.test alice ""
check "over-long password line: refused" "2|" "$rc|$out"

helper "" status "$entry"
check "status without a connection" "0|DISCONNECTED" "$rc|$out"
helper "" disconnect "$entry"
check "disconnect without a connection" "0|NOT_CONNECTED" "$rc|$out"
helper $'secret\n' connect "$entry" vpn.tirnvpn.test alice ""
check "connect reads its password, then dials (Wine's dial always fails)" "1|yes" \
    "$rc|$([[ $out =~ ^DIAL_ERR:[0-9]+$ ]] && echo yes || echo no)"

# Credentials: the password line from stdin (quotes, spaces and non-ASCII
# kept; nothing after the line), stored as the system's sign-in reads it.
password='P ä55 "wörd" \x'
helper "$password"$'\r\nnext line\n' store-credentials "$entry" vpn.tirnvpn.test alice
check "store-credentials" "0|STORED" "$rc|$out"
# 2: CRED_PERSIST_LOCAL_MACHINE.
expected="user=alice password=$password persist=2"
probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
check "generic credential for the entry" "$expected" "$(probe generic "$entry")"
check "domain credential for the entry" "$expected" "$(probe domain "$entry")"
check "generic credential for the server" "$expected" "$(probe generic vpn.tirnvpn.test)"
helper $'new-secret\n' store-credentials "$entry" vpn.tirnvpn.test bob
check "storing again replaces the credentials" "user=bob password=new-secret persist=2" \
    "$(probe domain "$entry")"
helper $'pw\n' store-credentials "$entry" vpn.tirnvpn.test ""
check "store-credentials without a user name: refused" "2|" "$rc|$out"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
