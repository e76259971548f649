#!/usr/bin/env bash
# The Windows build of the service under Wine, on a fresh prefix: install,
# update, requests over the real named pipe, stop through the SCM, remove.
# Usage: wine_smoke.sh WINDOWS_BUILD_DIR
set -uo pipefail

build=${1:?windows build folder}
service_exe="$build/windows/service/tirnvpn_service.exe"
client_exe="$build/tests/wine/pipe_client.exe"

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/tirn-wine-XXXXXX)
export WINEDEBUG=-all
keepalive=""
cleanup() {
    [ -n "$keepalive" ] && kill "$keepalive" 2>/dev/null
    wineserver -k 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

failures=0
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then
        echo "ok    $1"
    else
        echo "FAIL  $1"
        echo "      expected: $(printf '%q' "$2")"
        echo "      actual:   $(printf '%q' "$3")"
        failures=$((failures + 1))
    fi
}
# Wine's console output ends lines with CR LF.
run() { wine "$@" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }

wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
# The prefix's first server shuts down after the boot; anything started
# before it is gone would die with it.
wineserver -w
# Wine ends services when the last ordinary process exits: keep one alive.
wine ping -n 3600 127.0.0.1 >/dev/null 2>&1 &
keepalive=$!
log="$WINEPREFIX/drive_c/ProgramData/TirnVPN/service.log"

usage=$(printf '%s\n' "Usage:" \
    "  tirnvpn_service --install   Install and start the service" \
    "  tirnvpn_service --remove    Stop and remove the service" \
    "  tirnvpn_service --console   Run in console mode (debug)" \
    "" \
    "Note: --install and --remove require admin privileges.")
out=$(run "$service_exe"); rc=$?
check "no argument from a console prints the usage" "$usage" "$out"
check "usage exit code" 0 "$rc"

out=$(run "$service_exe" --install); rc=$?
check "first --install" "Service installed and started." "$out"
check "install exit code" 0 "$rc"
out=$(run "$service_exe" --install)
check "second --install updates" "Service updated and started." "$out"
key='HKLM\System\CurrentControlSet\Services\TirnVPNService'
description=$(run reg query "$key" /v Description | grep -o 'Manages VPN.*prompts\.')
check "description kept after the update" \
    "Manages VPN connections for TirnVPN. Provides secure tunneling without requiring administrator prompts." \
    "$description"
start=$(run reg query "$key" /v Start | awk '/Start/ {print $3}')
check "automatic start" "0x2" "$start"

check "PING over the named pipe" "PONG" "$(run "$client_exe" PING)"
check "lower-case verb" "ERROR|Unknown command: ping" "$(run "$client_exe" ping)"
check "administrator caller" "OK" "$(run "$client_exe" 'SPLIT_SET_METRIC|5')"

run sc stop TirnVPNService >/dev/null
state=""
for _ in $(seq 1 100); do
    state=$(run sc query TirnVPNService | awk '/STATE/ {print $4}')
    [ "$state" == "STOPPED" ] && break
    sleep 0.1
done
check "service stopped through the SCM" "STOPPED" "$state"
last=$(tr -d '\r' <"$log" | tail -n 1 | sed 's/^\[[0-9: -]*\] //')
check "log ends with the stop line" "TirnVPN Service stopped" "$last"
grep -q "Received command: PING" "$log"
check "requests were logged" 0 $?

check "--remove" "Service removed." "$(run "$service_exe" --remove)"
out=$(run "$service_exe" --remove); rc=$?
check "--remove again" "Service not found." "$out"
check "remove exit code" 0 "$rc"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
