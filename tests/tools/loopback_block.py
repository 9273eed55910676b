#!/usr/bin/python3
"""Prints a loopback block "127.OCTET.Y" whose hosts .1 and .2 had every
given UDP port free a moment ago and which no test holds, so that a test's
parties bind their fixed ports there without meeting another test's sockets.

usage: loopback_block.py OCTET PORT...
Exit status 1 when no block of 127.OCTET is free.

A test holds its block by keeping its lock file locked (take_block in
loopback_block.sh): between two of its calls the ports are free again, and a
copy of the same test running beside it would otherwise pick the same block.
The lock files are in $WEXO_LOOPBACK_LOCKS (/tmp by default); they stay
there, since one removed while locked would let two tests hold its block.
"""
import fcntl
import os
import random
import socket
import sys


def lock_path(block):
    return "%s/wexo-loopback-%s.lock" % (os.environ.get("WEXO_LOOPBACK_LOCKS", "/tmp"), block)


def held(block):
    """True while another process keeps the block's lock file locked."""
    try:
        fd = os.open(lock_path(block), os.O_RDONLY)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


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
    # Every block once, in an order of its own for each run.
    for y in random.sample(range(1, 255), 254):
        block = "127.%d.%d" % (octet, y)
        if not held(block) and free(block, ports):
            print(block)
            return 0
    print("loopback_block: no block of 127.%d with the ports free" % octet, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
