#!/usr/bin/env bash
# The Windows build of the desktop program under Wine on a fresh prefix and a
# virtual display: the window's class, title and place, the single-copy
# hand-over (a second start restores the minimised first window and ends
# with 0, leaving one window), and closing.
# Usage: host_smoke.sh WINDOWS_BUILD_DIR   (needs a display: run it under xvfb-run)
set -uo pipefail

build=${1:?windows build folder}
host_exe="$build/host/TirnVPN.exe"
probe_exe="$build/tests/wine/host_probe.exe"

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/tirn-wine-host-XXXXXX)
export WINEDEBUG=-all
first=""
cleanup() {
    [ -n "$first" ] && kill "$first" 2>/dev/null
    wineserver -k 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

source "$(dirname "$(realpath "$0")")/../support/check.sh"
probe() { wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }

wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
wineserver -w

wine "$host_exe" >/dev/null 2>&1 &
first=$!
check "first window at (10, 10), 1000 x 720 at 96 dpi" "10 10 1000 720" "$(probe wait)"
check "one window" "windows=1 iconic=0 visible=1" "$(probe state)"

probe minimize
check "minimised" "windows=1 iconic=1 visible=1" "$(probe state)"
timeout 60 wine "$host_exe" >/dev/null 2>&1
check "a second start ends with 0" 0 "$?"
check "the first window is restored, still one" "windows=1 iconic=0 visible=1" "$(probe state)"
kill -0 "$first" 2>/dev/null
check "the first copy still runs" 0 "$?"

probe close
timeout 30 tail --pid="$first" -f /dev/null
wait "$first"
check "closing ends the program with 0" 0 "$?"
first=""

[ "$failures" -eq 0 ]
