#!/usr/bin/env python3
"""The dev backend's server list for the local VPN world.

usage: server_list.py WORLD_DIR OUT N:ID:COUNTRY:NAME ...

Server N's folder WORLD_DIR/sN holds what world_lib.sh's world_server wrote:
the OpenVPN profiles (udp.ovpn, tcp.ovpn), wireguard.conf, ikev2_name and
the credentials (vpn_user, vpn_password). COUNTRY is a two-letter code of
the table below; its flag is the backend's vendored one of that name.
"""
import json
import os
import sys

COUNTRIES = {
    "de": "Germany",
    "nl": "Netherlands",
    "jp": "Japan",
    "us": "United States",
    "gb": "United Kingdom",
    "fr": "France",
}


def read(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return f.read()


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    world, out = argv[1], argv[2]
    countries, servers = {}, []
    for row in argv[3:]:
        n, server_id, code, name = row.split(":")
        folder = os.path.join(world, f"s{n}")
        if code not in countries:
            countries[code] = {
                "id": len(countries) + 1,
                "name": COUNTRIES[code],
                "icon": f"storage/flags/{code}.svg",
                "status": 1,
            }
        servers.append({
            "id": int(server_id),
            "country_id": countries[code]["id"],
            "name": name,
            "vpn_credentials_username": read(folder, "vpn_user").strip(),
            "vpn_credentials_password": read(folder, "vpn_password").strip(),
            "udp_configuration": read(folder, "udp.ovpn"),
            "tcp_configuration": read(folder, "tcp.ovpn"),
            "ikev2_server_address": read(folder, "ikev2_name").strip(),
            "wireguard_configuration": read(folder, "wireguard.conf"),
            "status": 1,
        })
    document = {"countries": list(countries.values()), "servers": servers}
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
