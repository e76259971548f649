#!/usr/bin/env bash
# The Windows build of the service under Wine, on a fresh prefix: install,
# update, requests over the real named pipe, stop through the SCM, remove.
# Usage: wine_smoke.sh WINDOWS_BUILD_DIR
set -uo pipefail

build=${1:?windows build folder}
service_exe="$build/windows/service/tirnvpn_service.exe"
client_exe="$build/tests/wine/pipe_client.exe"
squatter_exe="$build/tests/wine/pipe_squatter.exe"
recorder_exe="$build/tests/wine/tool_recorder.exe"
probe_exe="$build/tests/wine/private_file_probe.exe"
rights_exe="$build/tests/wine/rights_probe.exe"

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

source "$(dirname "$(realpath "$0")")/../support/check.sh"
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
# The tools the clean-ups run, replaced in this prefix by a recorder that
# writes each command line to C:\tirn_tools.log and the program that ran to
# C:\tirn_tool_programs.log. PowerShell lives below the system folder.
tools_log="$WINEPREFIX/drive_c/tirn_tools.log"
programs_log="$WINEPREFIX/drive_c/tirn_tool_programs.log"
system32="$WINEPREFIX/drive_c/windows/system32"
for tool in netsh route taskkill ipconfig; do
    cp "$recorder_exe" "$system32/$tool.exe"
done
cp "$recorder_exe" "$system32/WindowsPowerShell/v1.0/powershell.exe"
# The service runs from a folder of the prefix, with a powershell.exe beside
# it that the normal search order would find first: it must never run.
install_dir="$WINEPREFIX/drive_c/Program Files/TirnVPN"
mkdir -p "$install_dir"
cp "$service_exe" "$install_dir/"
cp "$recorder_exe" "$install_dir/powershell.exe"
service_exe="$install_dir/tirnvpn_service.exe"
wine reg add 'HKCU\Software\Wine\DllOverrides' /v netsh.exe /d native /f >/dev/null 2>&1
for tool in route taskkill ipconfig powershell; do
    wine reg add 'HKCU\Software\Wine\DllOverrides' /v "$tool.exe" /d native /f >/dev/null 2>&1
done

usage=$(printf '%s\n' "Usage:" \
    "  tirnvpn_service --install   Install and start the service" \
    "  tirnvpn_service --remove    Stop and remove the service" \
    "  tirnvpn_service --console   Run in console mode (debug)" \
    "" \
    "Note: --install and --remove require admin privileges.")
out=$(run "$service_exe"); rc=$?
check "no argument from a console prints the usage" "$usage" "$out"
check "usage exit code" 0 "$rc"

# A program in a folder everyone may change is not installed: whoever
# replaced it would run as LocalSystem. (Wine derives a folder's rights from
# its file modes: 0777 lets Everyone write.)
open_dir="$WINEPREFIX/drive_c/users/Public/open"
mkdir -p "$open_dir" && chmod 0777 "$open_dir" && cp "$service_exe" "$open_dir/"
out=$(run "$open_dir/tirnvpn_service.exe" --install); rc=$?
check "--install from a folder everyone can change" \
    "Error: non-administrators can change this program or its folder; install it from a folder only administrators can change (such as Program Files)." \
    "$out"
check "refused --install exit code" 1 "$rc"
# A data folder someone made beforehand, open to everyone: the service takes
# it back (SYSTEM, Administrators and the owner change it, Everyone reads).
mkdir -p "$WINEPREFIX/drive_c/ProgramData/TirnVPN"
chmod 0777 "$WINEPREFIX/drive_c/ProgramData/TirnVPN"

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

startup_cleanup=$(printf '%s\n' \
    "netsh advfirewall firewall delete rule name=TirnVPN_BlockIPv6" \
    "netsh advfirewall firewall delete rule name=TirnVPN_DnsLock" \
    "netsh advfirewall firewall delete rule name=TirnVPN_LeakLock" \
    "powershell -NoProfile -Command \"Get-DnsClientNrptRule | Where-Object Comment -eq 'TirnVPN' | Remove-DnsClientNrptRule -Force\"")
for _ in $(seq 1 100); do
    [ "$(tr -d '\r' <"$tools_log" 2>/dev/null | tail -n 4)" == "$startup_cleanup" ] && break
    sleep 0.1
done
# The second --install finds the service running: one start, one clean-up.
check "start-up clean-up" "$startup_cleanup" "$(tr -d '\r' <"$tools_log" 2>/dev/null)"
: >"$tools_log"
check "PowerShell run by its full path in the system folder" \
    'C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe' \
    "$(tr -d '\r' <"$programs_log" | grep -i 'powershell' | sort -u)"
check "every tool from the system folder" "" \
    "$(tr -d '\r' <"$programs_log" | grep -iv '^C:\\windows\\system32\\')"
data_rights=$(run "$rights_exe" get 'C:\ProgramData\TirnVPN' | sed 's/S-1-5-21-[0-9-]*/OWNER/g')
check "data folder rights after install" \
    "O:OWNERD:(A;OICI;FA;;;SY)(A;OICI;FA;;;OWNER)(A;OICI;0x1200a9;;;WD)" "$data_rights"

check "PING over the named pipe" "PONG" "$(run "$client_exe" PING)"
check "lower-case verb" "ERROR|Unknown command: ping" "$(run "$client_exe" ping)"
check "administrator caller" "OK" "$(run "$client_exe" 'SPLIT_SET_METRIC|5')"

# A process racing the service for its pipe name while clients come and go:
# an instance of the service's pipe always stands, so the name is never free.
squatter_out="$WINEPREFIX/squatter.out"
run "$squatter_exe" 10000 >"$squatter_out" &
squatter=$!
answered=0
while kill -0 "$squatter" 2>/dev/null; do
    [ "$(run "$client_exe" PING)" == "PONG" ] && answered=$((answered + 1))
done
wait "$squatter"
squatter_rc=$?
check "the racing process never got the pipe name" "0: never took the name" \
    "$squatter_rc: $(grep -o 'never took the name\|took the name' "$squatter_out")"
echo "      ($answered clients answered during the race)"
[ "$answered" -ge 5 ]
check "clients came and went during the race (at least 5 PONGs)" 0 $?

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
stop_sequence=$(tr -d '\r' <"$tools_log")
expected_stop=$(printf '%s\n' \
    "taskkill /F /IM vpncore.exe" \
    "route delete 0.0.0.0 mask 128.0.0.0" \
    "route delete 128.0.0.0 mask 128.0.0.0" \
    "netsh advfirewall firewall delete rule name=TirnVPN_BlockIPv6" \
    "netsh advfirewall firewall delete rule name=TirnVPN_DnsLock" \
    "netsh advfirewall firewall delete rule name=TirnVPN_LeakLock" \
    "powershell -NoProfile -Command \"Get-DnsClientNrptRule | Where-Object Comment -eq 'TirnVPN' | Remove-DnsClientNrptRule -Force\"" \
    "powershell -NoProfile -Command \"Get-NetAdapter | Where-Object { \$_.InterfaceDescription -like '*ovpn-dco*' -or \$_.InterfaceDescription -like '*TAP*' } | Select-Object -ExpandProperty Name\"" \
    "ipconfig /flushdns")
# Other clean-ups of the stop sequence (split tunnelling) may run tools of
# their own in between: these must appear, in this order.
in_order=$(awk -v want="$expected_stop" 'BEGIN { n = split(want, w, "\n"); i = 1 }
    i <= n && $0 == w[i] { i++ } END { print (i > n) ? "yes" : "missing: " w[i] }' <<<"$stop_sequence")
check "stop sequence clean-ups in order" "yes" "$in_order"

check "--remove" "Service removed." "$(run "$service_exe" --remove)"
out=$(run "$service_exe" --remove); rc=$?
check "--remove again" "Service not found." "$out"
check "remove exit code" 0 "$rc"

# The application's credentials file: SYSTEM and the user only, replaced
# (not reopened) when it is written again.
for round in first second; do
    out=$(run "$probe_exe" 'C:\users\Public\auth.txt')
    dacl=$(head -n 1 <<<"$out" | sed 's/S-1-5-21-[0-9-]*/USER/; s/^D:P(/D:(/')
    check "private file rights ($round write)" "D:(A;;FA;;;SY)(A;;FA;;;USER)" "$dacl"
    check "private file content ($round write)" "user secret" "$(tail -n +2 <<<"$out" | paste -sd' ')"
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
