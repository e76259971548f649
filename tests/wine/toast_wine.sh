#!/usr/bin/env bash
# The Windows desktop notification (desktop_toast) under Wine on a fresh
# prefix and a virtual display: the notification-area icon is added, a
# notification shown, and a click reaches the handler with its payload.
# Usage: toast_wine.sh WINDOWS_BUILD_DIR   (needs a display: run it under xvfb-run)
set -uo pipefail

build=${1:?windows build folder}
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/tirn-wine-toast-XXXXXX)
export WINEDEBUG=-all
cleanup() {
    wineserver -k 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

source "$(dirname "$(realpath "$0")")/../support/check.sh"

wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
wineserver -w
out=$(timeout 60 wine "$build/tests/wine/toast_probe.exe" 2>/dev/null | tr -d '\r')
check "shown, and the click handed over its payload" "clicked: 42" "$out"
[ "$failures" -eq 0 ]
