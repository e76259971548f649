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
    # the user interface (Qt Quick views, their tests) and its screenshots under Xvfb
    qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev qml6-module-qtquick
    qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
    qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qttest
    xvfb xauth fonts-dejavu-core
    # the web view (Qt WebEngine) and the system file chooser of the views
    qt6-webengine-dev qml6-module-qtwebengine qml6-module-qtquick-dialogs
    qml6-module-qt-labs-folderlistmodel
    # the two-factor set-up's QR code
    libqrencode-dev
    # tests, fixtures and benchmark peers
    python3 socat curl procps iproute2
    # a private D-Bus session bus for the desktop-notification tests
    dbus-daemon
    # SOCKS5 peers of the proxy benchmark
    microsocks dante-server
    # the VPN core's end-to-end run: a real OpenVPN client and server
    openvpn openssl iputils-ping
    # WireGuard stand-ins (a real wireguard-go peer) and the enforcing firewall stand-in
    wireguard-go wireguard-tools nftables tcpdump
    # IKEv2: strongSwan's charon and swanctl, client stand-in and test server
    # (kernel-libipsec, EAP-MSCHAPv2, the openssl crypto plugin)
    strongswan-charon strongswan-swanctl libcharon-extra-plugins libcharon-extauth-plugins
    libstrongswan-standard-plugins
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
