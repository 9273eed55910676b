#!/usr/bin/python3
"""Independent model of the router packet format, written from its tables.

  gen SEED COUNT   prints COUNT random cases, one a line:
                   E <input fields> | <decoded fields> | <datagram hex> | <first half hex> | <second half hex>
                   D <decoded fields> | <datagram hex>      (decode only: unknown or cut options)
  check FILE       reads lines "<input fields> | <datagram hex>" written by another coder and checks
                   that this model writes the same bytes and reads back the same record.

Fields, space separated: seq sendTicks echoTicks lossRate pathKind packetType channel did level
hopCount hop0 hop1 hop2, src and dst as flags overflow router routerTag client clientTag
originRouter originClient port, host ("-" = empty), hostPort, tagCount tag0..tag7, payload hex ("-").
"""
import ipaddress
import random
import struct
import sys

ADDR_FIELDS = 9


def addr_size(flags):
    return 2 + (4 if flags & 1 else 0) + (6 if flags & 2 else 0) + (6 if flags & 4 else 0)


def new_addr():
    return [0, 0, 0, 0xFFFF, 0, 0xFFFF, 0, 0, 0]


def new_packet():
    return {
        'seq': 0, 'send': 0, 'echo': 0, 'loss': 0, 'kind': 0, 'type': 0, 'channel': 0, 'did': 0,
        'level': 0, 'hops': [0, 0, 0, 0], 'src': new_addr(), 'dst': new_addr(), 'host': '',
        'hostPort': 0, 'tags': [-1] + [0] * 8, 'payload': b'',
    }


def u32(v):
    return v & 0xFFFFFFFF


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def fields(p):
    out = [p['seq'], p['send'], p['echo'], p['loss'], p['kind'], p['type'], p['channel'], p['did'], p['level']]
    out += p['hops'] + p['src'] + p['dst']
    out.append(p['host'] or '-')
    out.append(p['hostPort'])
    out += p['tags']
    out.append(p['payload'].hex() or '-')
    return ' '.join(str(x) for x in out)


def parse_fields(text):
    t = text.split()
    p = new_packet()
    it = iter(t)
    for k in ('seq', 'send', 'echo', 'loss', 'kind', 'type', 'channel', 'did', 'level'):
        p[k] = int(next(it))
    p['hops'] = [int(next(it)) for _ in range(4)]
    p['src'] = [int(next(it)) for _ in range(ADDR_FIELDS)]
    p['dst'] = [int(next(it)) for _ in range(ADDR_FIELDS)]
    h = next(it)
    p['host'] = '' if h == '-' else h
    p['hostPort'] = int(next(it))
    p['tags'] = [int(next(it)) for _ in range(9)]
    pl = next(it)
    p['payload'] = b'' if pl == '-' else bytes.fromhex(pl)
    return p


def ipv6_bytes(text):
    try:
        return ipaddress.IPv6Address(text).packed
    except ValueError:
        return None


def ipv4_bytes(text):
    try:
        return ipaddress.IPv4Address(text).packed
    except ValueError:
        return None


# ---- encoding -------------------------------------------------------------

def head(p, ptype=None):
    t = p['type'] if ptype is None else ptype
    b7 = (0x80 if p['channel'] else 0) | ((t & 7) << 4) | (p['kind'] & 7)
    return struct.pack('>HHHBB', p['seq'] & 0xFFFF, p['send'] & 0xFFFF, p['echo'] & 0xFFFF, p['loss'] & 0xFF, b7)


def addr_bytes(a):
    flags = a[0]
    out = b''
    if flags & 1:
        out += struct.pack('>HH', a[2] & 0xFFFF, a[3] & 0xFFFF)
    if flags & 2:
        out += struct.pack('>IH', u32(a[4]), a[5] & 0xFFFF)
    if flags & 4:
        out += struct.pack('>HI', a[6] & 0xFFFF, u32(a[7]))
    return out + struct.pack('>H', a[8] & 0xFFFF)


def body_headers(p):
    if p['channel']:
        return struct.pack('>I', u32(p['channel']))
    src, dst = p['src'], p['dst']
    opt = p['level'] & 3
    options = b''
    client = bool(src[0] & 2)
    if client:
        v6 = ipv6_bytes(p['host']) if p['host'] else None
        if v6 is not None:
            options += b'\x1f' + v6
            opt |= 0x40
        if p['hostPort']:
            options += b'\x21' + struct.pack('>H', p['hostPort'] & 0xFFFF)
    if src[3] != 0xFFFF:
        n = p['tags'][0]
        if n == 0:
            opt |= 0x20
        elif n > 0:
            n = min(n, 8)
            options += bytes([0x30 | (2 * n - 1)]) + b''.join(struct.pack('>H', v & 0xFFFF) for v in p['tags'][1:1 + n])
    hops = max(0, min(p['hops'][0], 3))
    out = struct.pack('>IBBBB', u32(p['did']), 0, hops | ((src[0] & 7) << 2) | ((dst[0] & 7) << 5),
                      src[1] & 0xFF, dst[1] & 0xFF)
    out = bytearray(out)
    out[4] = opt | (0x80 if options else 0)
    out = bytes(out)
    out += b''.join(struct.pack('>H', h & 0xFFFF) for h in p['hops'][1:1 + hops])
    out += addr_bytes(src) + addr_bytes(dst)
    if client and not (opt & 0x40):
        out += ipv4_bytes(p['host']) or b'\0\0\0\0'
    if options:
        out += struct.pack('>H', len(options)) + options
    return out


def datagram(p):
    return head(p) + body_headers(p) + p['payload']


def halves(p):
    body = body_headers(p) + p['payload']
    n = len(body) // 2
    first = dict(p, seq=p['seq'])
    second = dict(p, seq=(p['seq'] + 1) & 0xFFFF)
    return head(first, 2) + body[:n], head(second, 3) + body[n:]


# ---- decoding -------------------------------------------------------------

class Short(Exception):
    pass


def decode(data):
    """Record read from a datagram, or None when it is refused."""
    p = new_packet()
    if len(data) < 8 or data[7] & 0x08:
        return None
    p['seq'], p['send'], p['echo'], p['loss'], b7 = struct.unpack('>HHHBB', data[:8])
    p['kind'] = b7 & 7
    p['type'] = (b7 >> 4) & 7
    rest = data[8:]
    try:
        if b7 & 0x80:
            if len(rest) < 4:
                raise Short()
            p['channel'] = s32(struct.unpack('>I', rest[:4])[0])
            if p['channel'] == 0:
                raise Short()
            p['payload'] = rest[4:]
            return p
        return decode_full(p, rest)
    except Short:
        return None


def decode_full(p, b):
    if len(b) < 8:
        raise Short()
    did, opt, b5, so, do = struct.unpack('>IBBBB', b[:8])
    p['did'] = s32(did)
    p['level'] = opt & 3
    hops = b5 & 3
    src, dst = p['src'], p['dst']
    src[0], dst[0] = (b5 >> 2) & 7, (b5 >> 5) & 7
    src[1], dst[1] = so, do
    pos = 8
    if len(b) - pos < 2 * hops + addr_size(src[0]) + addr_size(dst[0]):
        raise Short()
    p['hops'] = [hops] + [0, 0, 0]
    for i in range(hops):
        p['hops'][1 + i] = struct.unpack('>H', b[pos:pos + 2])[0]
        pos += 2
    for a in (src, dst):
        if a[0] & 1:
            a[2], a[3] = struct.unpack('>HH', b[pos:pos + 4])
            pos += 4
        if a[0] & 2:
            c, a[5] = struct.unpack('>IH', b[pos:pos + 6])
            a[4] = s32(c)
            pos += 6
        if a[0] & 4:
            a[6], c = struct.unpack('>HI', b[pos:pos + 6])
            a[7] = s32(c)
            pos += 6
        a[8] = struct.unpack('>H', b[pos:pos + 2])[0]
        pos += 2
    if opt & 0x20:
        p['tags'][0] = 0
    if not (opt & 0x40) and src[0] & 2:
        if len(b) - pos < 4:
            raise Short()
        p['host'] = '.'.join(str(x) for x in b[pos:pos + 4])
        pos += 4
    if opt & 0x80:
        if len(b) - pos < 2:
            raise Short()
        length = struct.unpack('>H', b[pos:pos + 2])[0]
        pos += 2
        if len(b) - pos < length:
            raise Short()
        block = b[pos:pos + length]
        at = 0
        while at < length:
            tag = block[at]
            vlen = (tag & 0x0F) + 1
            if at + 1 + vlen > length:
                break
            v = block[at + 1:at + 1 + vlen]
            if tag == 0x1F:
                p['host'] = ':'.join('%x' % g for g in struct.unpack('>8H', v))
            elif tag == 0x21:
                p['hostPort'] = struct.unpack('>H', v)[0]
            elif tag >> 4 == 3:
                n = vlen // 2
                p['tags'] = [n] + [struct.unpack('>H', v[2 * i:2 * i + 2])[0] for i in range(n)] + [0] * (8 - n)
            at += 1 + vlen
        pos += length
    p['payload'] = b[pos:]
    return p


def expected(p):
    """The record a reader gets back from what a writer makes of p."""
    return decode(datagram(p))


# ---- random cases ---------------------------------------------------------

HOSTS_V4 = ['10.1.2.3', '192.0.2.1', '0.0.0.0', '255.255.255.255']
HOSTS_V6 = ['2001:db8::1', '::1', 'fe80::1:2:3:4', '2001:db8:1234:5678:11:2233:4455:6677', '::ffff:1.2.3.4']
HOSTS_BAD = ['', 'host.example', '1.2.3', '2001:db8::g']


def rand_addr(r):
    a = new_addr()
    a[0] = r.randrange(8)
    a[1] = r.randrange(256)
    a[2] = r.randrange(65536)
    a[3] = r.choice([0xFFFF, 0, r.randrange(65536)])
    a[4] = s32(r.choice([0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, r.getrandbits(32)]))
    a[5] = r.choice([0xFFFF, r.randrange(65536)])
    a[6] = r.randrange(65536)
    a[7] = s32(r.getrandbits(32))
    a[8] = r.randrange(65536)
    return a


def rand_packet(r):
    p = new_packet()
    p['seq'] = r.randrange(65536)
    p['send'] = r.randrange(65536)
    p['echo'] = r.randrange(65536)
    p['loss'] = r.randrange(101)
    p['kind'] = r.randrange(8)
    p['type'] = r.randrange(2)
    if r.random() < 0.2:
        p['channel'] = s32(r.choice([1, 0xFFFFFFFF, r.getrandbits(32) | 1]))
    p['did'] = s32(r.getrandbits(32))
    p['level'] = r.randrange(4)
    n = r.randrange(5)
    p['hops'] = [n] + [r.randrange(65536) for _ in range(3)]
    p['src'] = rand_addr(r)
    p['dst'] = rand_addr(r)
    p['host'] = r.choice(HOSTS_V4 + HOSTS_V6 + HOSTS_BAD)
    p['hostPort'] = r.choice([0, 0, r.randrange(1, 65536)])
    count = r.choice([-1, 0, 1, 8, 9])
    p['tags'] = [count] + [r.randrange(65536) for _ in range(8)]
    p['payload'] = bytes(r.getrandbits(8) for _ in range(r.choice([0, 1, r.randrange(64)])))
    return p


def odd_options(r):
    """A full-form datagram whose option block holds unknown options, or one that runs past L."""
    p = rand_packet(r)
    p['channel'] = 0
    p['src'][0] |= 2
    p['src'][3] = 0xFFFF
    p['host'] = r.choice(HOSTS_V4)
    p['hostPort'] = 0
    hdr = bytearray(body_headers(p))
    hdr[4] |= 0x80
    known = b'\x21' + struct.pack('>H', r.randrange(1, 65536))
    if r.random() < 0.5:
        # unknown option, host port, then a tag whose value runs past the block
        block = bytes([0x45]) + bytes(r.getrandbits(8) for _ in range(6)) + known + b'\x10\x99'
    else:
        block = known + bytes([0x7F]) + bytes(16)
    return head(p) + bytes(hdr) + struct.pack('>H', len(block)) + block + p['payload']


def gen(seed, count):
    r = random.Random(seed)
    out = []
    for _ in range(count):
        p = rand_packet(r)
        d = datagram(p)
        h1, h2 = halves(p)
        out.append('E %s | %s | %s | %s | %s' % (fields(p), fields(expected(p)), d.hex(), h1.hex(), h2.hex()))
    for _ in range(max(4, count // 20)):
        wire = odd_options(r)
        out.append('D %s | %s' % (fields(decode(wire)), wire.hex()))
    print('\n'.join(out))


def check(path):
    bad = 0
    n = 0
    for line in open(path):
        line = line.strip()
        if not line:
            continue
        n += 1
        text, wire_hex = [s.strip() for s in line.split('|')]
        p = parse_fields(text)
        wire = bytes.fromhex(wire_hex)
        mine = datagram(p)
        if mine != wire:
            print('bytes differ for %s\n ours   %s\n theirs %s' % (text, mine.hex(), wire.hex()))
            bad += 1
            continue
        back = decode(wire)
        # The tag list follows the source's router tag, which travels only with the router group.
        rewritable = p['src'][0] & 1 or p['src'][3] == 0xFFFF
        if back != expected(p) or (rewritable and datagram(back) != wire):
            print('read back differs for %s' % text)
            bad += 1
    print('%d cases, %d bad' % (n, bad))
    return 1 if bad or n == 0 else 0


if __name__ == '__main__':
    if sys.argv[1] == 'gen':
        gen(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit(check(sys.argv[2]))
