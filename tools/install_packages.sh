#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; only
# what is missing, quietly. Sourced by ./run and ./test.
set -euo pipefail

tirn_packages=(
    # build
    cmake ninja-build g++ ccache clang clang-format libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # Windows cross build and its Wine run
    g++-mingw-w64-x86-64-posix wine wine64
    # the application and the dev backend
    qt6-base-dev qcoro-qt6-dev libsodium-dev pkg-config qt6-httpserver-dev libqt6sql6-sqlite
    # tests, fixtures and benchmark peers
    python3 socat curl procps iproute2
    # SOCKS5 peers of the proxy benchmark
    microsocks dante-server
    # the VPN core's end-to-end run: a real OpenVPN client and server
    openvpn openssl iputils-ping
)

tirn_install_packages() {
    local missing=()
    for p in "${tirn_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
