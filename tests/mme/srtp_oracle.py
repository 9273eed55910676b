#!/usr/bin/python3
"""Peers and references for the SRTP tests of the media engine core.

  srtp_oracle.py libsrtp KEYHEX         lines "unprotect|protect rtp|rtcp HEX" on stdin,
                                        a plain libsrtp2 session (pylibsrtp, AES-CM-128,
                                        80-bit tags) answers each with "ok HEX" or "err TEXT"
  srtp_oracle.py rfc3711 KEYHEX IN OUT  decrypts the SRTP (UDP port 5004) and SRTCP (5005)
                                        datagrams of capture IN with our own RFC 3711 code
                                        over python3-cryptography (key derivation and
                                        keystream first checked against RFC 3711 B.3 and
                                        B.2) and writes the plain packets to capture OUT
  srtp_oracle.py keystream sm4|zuc KEYHEX SSRC INDEX N
                                        N bytes of the RTP keystream of our SM4-ICM (through
                                        openssl enc -sm4-ctr) or ZUC-EEA3 (zuc_ref.py) cipher
                                        for a packet, from the master key and salt
  srtp_oracle.py keystreams aes|sm4|zuc|zuc-eea3 KEYHEX
                                        lines "SSRC INDEX N" on stdin, each answered with the
                                        N keystream bytes of that packet: AES-CM (RFC 3711),
                                        SM4 in its place (openssl enc -sm4-ctr), our ZUC-EEA3
                                        or ZUC from the 128-EEA3 IV alone (zuc_ref.py)
  srtp_oracle.py sm4-receiver KEYHEX TAGLEN
                                        a receiver of SRTP and SRTCP with SM4 in place of AES
                                        (keystream of all packets from one openssl enc
                                        -sm4-ecb run over their counter blocks): lines
                                        "rtp|rtcp HEX" on stdin, each answered "ok PLAINHEX"
                                        or "err WHY" (a bad tag, a replay)
  srtp_oracle.py kat                    known answers of the SM4-ICM (openssl enc -sm4-ctr)
                                        and ZUC-EEA3 (zuc_ref.py) cipher types
"""
import hashlib
import hmac
import os
import struct
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def aes_ctr(key, iv, n):
    enc = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    return enc.update(bytes(n)) + enc.finalize()


def sm4_ctr(key, iv, n):
    enc = Cipher(algorithms.SM4(key), modes.CTR(iv)).encryptor()
    return enc.update(bytes(n)) + enc.finalize()


def kdf(master_key, master_salt, label, n):
    x = bytearray(master_salt)
    x[7] ^= label
    return aes_ctr(master_key, bytes(x) + bytes(2), n)


def session_keys(master, rtcp=False):
    base = 3 if rtcp else 0
    key, salt = master[:16], master[16:30]
    return kdf(key, salt, base, 16), kdf(key, salt, base + 1, 20), kdf(key, salt, base + 2, 14)


def self_check():
    # RFC 3711 B.3: key derivation.
    mk = bytes.fromhex("E1F97A0D3E018BE0D64FA32C06DE4139")
    ms = bytes.fromhex("0EC675AD498AFEEBB6960B3AABE6")
    assert kdf(mk, ms, 0, 16).hex().upper() == "C61E7A93744F39EE10734AFE3FF7A087"
    assert kdf(mk, ms, 2, 14).hex().upper() == "30CBBC08863D8C85D49DB34A9AE1"
    assert kdf(mk, ms, 1, 20).hex().upper() == "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"
    # RFC 3711 B.2: AES-CM keystream.
    ks = aes_ctr(bytes.fromhex("2B7E151628AED2A6ABF7158809CF4F3C"),
                 bytes.fromhex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), 48)
    assert ks.hex().upper() == ("E03EAD0935C95E80E166B16DD92B4EB4"
                                "D23513162B02D0F72A43A2FE4A5F97AB"
                                "41E95B3BB0A2E8DD477901E4FCA894C0")


def counter_iv(salt, ssrc, index):
    iv = int.from_bytes(salt, "big") << 16
    iv ^= ssrc << 64
    iv ^= index << 16
    return iv.to_bytes(16, "big")


def rtp_header_len(p):
    n = 12 + 4 * (p[0] & 0x0F)
    if p[0] & 0x10:
        n += 4 + 4 * struct.unpack(">H", p[n + 2:n + 4])[0]
    return n


class Rfc3711:
    """RFC 3711 with AES-CM, or with SM4 in its place for the keystream (the
    keys still derived with AES, as our SM4-ICM cipher type does)."""

    def __init__(self, master, cipher="aes"):
        self.ctr = sm4_ctr if cipher == "sm4" else aes_ctr
        self.rtp = session_keys(master)
        self.rtcp = session_keys(master, True)
        self.roc = 0
        self.last = None

    def rtp_packet(self, p):
        key, auth, salt = self.rtp
        body, tag = p[:-10], p[-10:]
        seq = struct.unpack(">H", p[2:4])[0]
        if self.last is not None and seq < self.last and self.last - seq > 32768:
            self.roc += 1
        self.last = seq
        want = hmac.new(auth, body + struct.pack(">I", self.roc), hashlib.sha1).digest()[:10]
        if want != tag:
            raise ValueError("rtp tag")
        ssrc = struct.unpack(">I", p[8:12])[0]
        h = rtp_header_len(body)
        ks = self.ctr(key, counter_iv(salt, ssrc, (self.roc << 16) | seq), len(body) - h)
        return body[:h] + bytes(a ^ b for a, b in zip(body[h:], ks))

    def rtcp_packet(self, p):
        key, auth, salt = self.rtcp
        body, tag = p[:-10], p[-10:]
        if hmac.new(auth, body, hashlib.sha1).digest()[:10] != tag:
            raise ValueError("rtcp tag")
        e_index = struct.unpack(">I", body[-4:])[0]
        body = body[:-4]
        if not e_index & 0x80000000:
            return body
        ssrc = struct.unpack(">I", body[4:8])[0]
        ks = self.ctr(key, counter_iv(salt, ssrc, e_index & 0x7FFFFFFF), len(body) - 8)
        return body[:8] + bytes(a ^ b for a, b in zip(body[8:], ks))


def packet_keystream(cipher, master, ssrc, index, n):
    key, _, salt = session_keys(master)
    iv = counter_iv(salt, ssrc, index)
    if cipher == "aes":
        return aes_ctr(key, iv, n)
    if cipher == "sm4":
        # The counter starts from the salt-XOR-IV value that the offset gives.
        return subprocess.run(["openssl", "enc", "-sm4-ctr", "-K", key.hex(), "-iv", iv.hex()],
                              input=bytes(n), capture_output=True, check=True).stdout
    import zuc_ref
    srtp_iv = counter_iv(bytes(14), ssrc, index)
    if cipher == "zuc-eea3":
        return zuc_ref.srtp_eea3_keystream(key + salt, srtp_iv, n)
    return zuc_ref.srtp_keystream(key + salt, srtp_iv, n)


def sm4_ecb(key, blocks):
    return subprocess.run(["openssl", "enc", "-sm4-ecb", "-nopad", "-K", key.hex()],
                          input=blocks, capture_output=True, check=True).stdout


class Sm4Receiver:
    """RFC 3711 reception with SM4 for the keystream: RTP indexes guessed as
    libsrtp2 guesses them, a packet whose index was seen before refused (its
    window spans the whole session), the same for SRTCP indexes."""

    def __init__(self, master, tag):
        self.master = master
        self.tag = tag
        self.rtp = session_keys(master)
        self.rtcp = session_keys(master, True)
        self.highest = {}
        self.seen = {}

    def rtp_index(self, ssrc, seq):
        hi = self.highest.get(ssrc)
        if hi is None or hi <= 32768:
            return seq
        roc, local = hi >> 16, hi & 0xFFFF
        if local < 32768:
            guess = roc - 1 if seq - local > 32768 else roc
        else:
            guess = roc + 1 if local - 32768 > seq else roc
        return (guess << 16) | seq

    def check(self, kind, p):
        """(ok, ssrc, index, header length, body) before decryption."""
        if kind == "rtp":
            tag_len, (key, auth, salt) = self.tag, self.rtp
            body, tag = p[:-tag_len], p[-tag_len:]
            ssrc = struct.unpack(">I", body[8:12])[0]
            index = self.rtp_index(ssrc, struct.unpack(">H", body[2:4])[0])
            want = hmac.new(auth, body + struct.pack(">I", index >> 16), hashlib.sha1).digest()[:tag_len]
            head = rtp_header_len(body)
        else:
            key, auth, salt = self.rtcp
            body, tag = p[:-10], p[-10:]
            want = hmac.new(auth, body, hashlib.sha1).digest()[:10]
            ssrc = struct.unpack(">I", body[4:8])[0]
            index = struct.unpack(">I", body[-4:])[0]
            body, head = body[:-4], 8
        if want != tag:
            return "bad_tag", None
        seen = self.seen.setdefault((kind, ssrc), set())
        if index in seen:
            return "replay", None
        seen.add(index)
        if kind == "rtp":
            self.highest[ssrc] = max(self.highest.get(ssrc, 0), index)
        elif not index & 0x80000000:
            return "ok", (ssrc, None, head, body)
        return "ok", (ssrc, index & 0x7FFFFFFF, head, body)

    def run(self, lines):
        checked, want = [], {"rtp": bytearray(), "rtcp": bytearray()}
        for line in lines:
            kind, hexdata = line.split()
            status, got = self.check(kind, bytes.fromhex(hexdata))
            checked.append((kind, status, got))
            if status == "ok" and got[1] is not None:
                ssrc, index, head, body = got
                salt = (self.rtp if kind == "rtp" else self.rtcp)[2]
                iv = int.from_bytes(counter_iv(salt, ssrc, index), "big")
                for j in range((len(body) - head + 15) // 16):
                    want[kind] += (iv + j).to_bytes(16, "big")
        streams = {k: sm4_ecb((self.rtp if k == "rtp" else self.rtcp)[0], bytes(v)) for k, v in want.items()}
        used = {"rtp": 0, "rtcp": 0}
        for kind, status, got in checked:
            if status != "ok":
                print("err", status)
                continue
            ssrc, index, head, body = got
            if index is None:
                print("ok", body.hex())
                continue
            n = len(body) - head
            ks = streams[kind][used[kind]:used[kind] + n]
            used[kind] += (n + 15) // 16 * 16
            print("ok", (body[:head] + bytes(a ^ b for a, b in zip(body[head:], ks))).hex())


def read_pcap(path):
    data = open(path, "rb").read()
    off, out = 24, []
    while off + 16 <= len(data):
        incl = struct.unpack("<I", data[off + 8:off + 12])[0]
        frame = data[off + 16:off + 16 + incl]
        off += 16 + incl
        ihl = (frame[14] & 0x0F) * 4
        udp = frame[14 + ihl:]
        out.append((struct.unpack(">H", udp[2:4])[0], udp[8:]))
    return out


def write_pcap(path, datagrams):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i, (port, payload) in enumerate(datagrams):
            udp = struct.pack(">HHHH", 40000, port, 8 + len(payload), 0) + payload
            ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), i, 0, 64, 17, 0,
                             bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
            frame = bytes(12) + b"\x08\x00" + ip + udp
            f.write(struct.pack("<IIII", i, 0, len(frame), len(frame)) + frame)


def run_libsrtp(key):
    import pylibsrtp
    prof = pylibsrtp.Policy.SRTP_PROFILE_AES128_CM_SHA1_80
    rx = pylibsrtp.Session(pylibsrtp.Policy(key=key, ssrc_type=pylibsrtp.Policy.SSRC_ANY_INBOUND,
                                            srtp_profile=prof))
    tx = pylibsrtp.Session(pylibsrtp.Policy(key=key, ssrc_type=pylibsrtp.Policy.SSRC_ANY_OUTBOUND,
                                            srtp_profile=prof))
    for line in sys.stdin:
        op, kind, hexdata = line.split()
        data = bytes.fromhex(hexdata)
        try:
            if op == "unprotect":
                out = rx.unprotect(data) if kind == "rtp" else rx.unprotect_rtcp(data)
            else:
                out = tx.protect(data) if kind == "rtp" else tx.protect_rtcp(data)
            print("ok", out.hex())
        except Exception as e:  # the library's refusal is an answer
            print("err", str(e).replace(" ", "_"))


def run_kat():
    key = bytes.fromhex("0123456789abcdeffedcba9876543210")
    salt = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd")
    sm4 = subprocess.run(["openssl", "enc", "-sm4-ctr", "-K", key.hex(), "-iv", salt.hex() + "0000"],
                         input=bytes(32), capture_output=True, check=True).stdout
    print("sm4", sm4.hex())
    import zuc_ref
    k1 = bytes.fromhex("173d14ba5003731d7a60049470f00a29") + bytes(14)
    iv1 = bytes.fromhex("00000000000f66030000000054920000")
    p1 = bytes.fromhex("6cf65340735552ab0c9752fa6f9025fe0bd675d9005875b2000000")
    print("zuc1", bytes(a ^ b for a, b in zip(p1, zuc_ref.srtp_keystream(k1, iv1, 27))).hex())
    k2 = bytes.fromhex("e5bd3ea0eb55ade866c6ac58bd54302a000102030405060708090a0b0c0d")
    p2 = bytes(range(0x40, 0x50))
    print("zuc2", bytes(a ^ b for a, b in zip(p2, zuc_ref.srtp_keystream(k2, bytes(16), 16))).hex())


def main():
    cmd = sys.argv[1]
    if cmd == "libsrtp":
        run_libsrtp(bytes.fromhex(sys.argv[2]))
    elif cmd == "rfc3711":
        self_check()
        r = Rfc3711(bytes.fromhex(sys.argv[2]))
        plain = []
        for port, payload in read_pcap(sys.argv[3]):
            plain.append((port, r.rtp_packet(payload) if port == 5004 else r.rtcp_packet(payload)))
        write_pcap(sys.argv[4], plain)
        print("decrypted", len(plain))
    elif cmd == "keystream":
        print(packet_keystream(sys.argv[2], bytes.fromhex(sys.argv[3]), int(sys.argv[4], 0),
                               int(sys.argv[5], 0), int(sys.argv[6])).hex())
    elif cmd == "keystreams":
        self_check()
        master = bytes.fromhex(sys.argv[3])
        for line in sys.stdin:
            ssrc, index, n = (int(v, 0) for v in line.split())
            print(packet_keystream(sys.argv[2], master, ssrc, index, n).hex())
    elif cmd == "sm4-receiver":
        self_check()
        Sm4Receiver(bytes.fromhex(sys.argv[2]), int(sys.argv[3])).run(sys.stdin)
    elif cmd == "kat":
        run_kat()
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
