#!/usr/bin/python3
"""Prints a loopback block "127.OCTET.Y" (Y random) whose hosts .1 and .2
had every given UDP port free a moment ago, so that a test's parties bind
their fixed ports there without meeting another test's sockets.

The block stays claimed until the calling process (the test script) exits:
a script's calls bind and close their ports again and again, and a copy of
the same test (or another test of the same OCTET) probing in a gap between
two calls found the ports free and took the block too. The claim is the
abstract Unix socket "wexo-loopback-block-127.OCTET.Y", bound first (which
only one process can do) and held by a small process that ends with the
caller; a block whose claim is taken is never handed out.

usage: loopback_block.py OCTET PORT...
Exit status 1 when no block was free.
"""
import os
import random
import select
import socket
import sys


def claim(block):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        s.bind("\0wexo-loopback-block-" + block)
        return s
    except OSError:
        s.close()
        return None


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


def hold(claimed, caller):
    """Keeps the claim in a child until the caller exits. The child lets go
    of the caller's pipes: a command substitution, or CTest reading the
    test's output, waits for every writer of its pipe to close."""
    pidfd = os.pidfd_open(caller)
    if os.fork() > 0:
        return
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    keep = {claimed.fileno(), pidfd}
    os.closerange(3, min(keep))
    os.closerange(min(keep) + 1, max(keep))
    os.closerange(max(keep) + 1, 65536)
    # The pidfd becomes readable when the caller has exited.
    select.select([pidfd], [], [])
    os._exit(0)


def main():
    if len(sys.argv) < 3:
        print(next(l for l in __doc__.splitlines() if l.startswith("usage:")), file=sys.stderr)
        return 2
    octet, ports = int(sys.argv[1]), [int(p) for p in sys.argv[2:]]
    caller = os.getppid()
    for y in random.sample(range(1, 255), 254):
        block = "127.%d.%d" % (octet, y)
        claimed = claim(block)
        if claimed is None:
            continue
        if free(block, ports):
            sys.stdout.flush()
            hold(claimed, caller)
            print(block)
            return 0
        claimed.close()
    print("loopback_block: no block of 127.%d with the ports free" % octet, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
