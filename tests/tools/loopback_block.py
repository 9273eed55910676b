#!/usr/bin/python3
"""Prints a loopback block "127.OCTET.Y" (Y random) whose hosts .1 and .2
had every given UDP port free a moment ago, so that a test's parties bind
their fixed ports there without meeting another test's sockets.

usage: loopback_block.py OCTET PORT...
Exit status 1 when no block of the octet was free. A block whose lock
(loopback_block.sh) a test holds counts as taken: its ports are free only
between that test's calls.
"""
import fcntl
import os
import random
import socket
import sys

LOCKS = os.environ.get("WEXO_LOOPBACK_LOCKS", "/tmp/wexo-loopback-blocks")


def claimed(block):
    try:
        fd = os.open(os.path.join(LOCKS, block), os.O_RDONLY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except OSError:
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
    for y in random.sample(range(1, 255), 254):
        block = "127.%d.%d" % (octet, y)
        if not claimed(block) and free(block, ports):
            print(block)
            return 0
    print("loopback_block: no block of 127.%d with the ports free" % octet, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
