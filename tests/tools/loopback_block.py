#!/usr/bin/python3
"""Prints a loopback block "127.OCTET.Y" (Y random) whose hosts .1 and .2
had every given UDP port free a moment ago, so that a test's parties bind
their fixed ports there without meeting another test's sockets.

usage: loopback_block.py OCTET PORT...
Exit status 1 when no block of 200 tried was free.
"""
import random
import socket
import sys


def free(block, ports):
    socks = []
    try:
        for host in (1, 2):
            for port in ports:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind(("%s.%d" % (block, host), port))
        return True
    except OSError:
        return False
    finally:
        for s in socks:
            s.close()


def main():
    if len(sys.argv) < 3:
        print(next(l for l in __doc__.splitlines() if l.startswith("usage:")), file=sys.stderr)
        return 2
    octet, ports = int(sys.argv[1]), [int(p) for p in sys.argv[2:]]
    for _ in range(200):
        block = "127.%d.%d" % (octet, random.randrange(1, 255))
        if free(block, ports):
            print(block)
            return 0
    print("loopback_block: no block of 127.%d with the ports free" % octet, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
