#!/usr/bin/env python3
"""Sends one request to the TirnVPN service socket and prints the reply."""
import os
import socket
import sys


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: pipe_send.py 'VERB|arg|...'", file=sys.stderr)
        return 2
    path = os.environ.get("TIRNVPN_PIPE", "/run/tirnvpn/TirnVPNService.sock")
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        s.settimeout(30)
        s.connect(path)
        s.send(sys.argv[1].encode())
        reply = s.recv(65536)
    if not reply:
        print("(no reply)", file=sys.stderr)
        return 1
    print(reply.decode(errors="replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
