#!/usr/bin/python3
"""ZUC 1.6 keystream and the 128-EEA3 IV, written from the algorithm description,
as a reference for the media engine's cipher tests. Checked against the ZUC
core test vectors on import."""
S0=bytes.fromhex("""3e725b47cae00033 04d15498 09b96dcb
7b1bf932af9d6aa5b82dfc1d08530390 4d4e8499e4ced991ddb685488b296eac
cdc1f81e734369c6b5bdfd396320d438 767db2a7cfed57c5f32cbb1421 06559b
e3ef5e314f7f5aa40d8251495fba581c 4a16d517a892241f8cffd8ae2e01d3ad
3b4bda46ebc9de9a8f87d73a806f2fc8 b1b437f70a2213287ccc3c89c7c39656
07bf7ef00b2b97523541 7961a64c10fe bc2695888ab0a3fbc01894f2e1e5e95d
d0dc1166645cec594275 12f5749caa23 0e86abbe2a02e767e644a26cc2939ff1
f6fa36d250689e6271153dd640c4e20f 8e83776b25053f0c30ea70b7a1e8a965
8d271adb81b3a0f4457a19dfee783460""".replace(" ","").replace("\n",""))
S1=bytes.fromhex("""55c263713bc847869f3cda5b29aafd77 8cc5940ca61a1300e3a8167240f9f842
4426689681d9453e1076c6a78b3943e1 3ab5562ac06db30522 66bfdc0bfa6248
dd20110636c9c1cff62752bb69f5d487 7f844cd29c57a4bc4f9adffed68d7aeb
2b53d85ca11417fb23d57d3067730809 eeb7703f61b2198e4ee54b938f5ddba9
adf1ae2ecb0dfcf42d466e1d97e8d1e9 4d37a5755e839eab829db91ce0cd4989
01b6bd5824a25f38789915 9050b895e4 d091c7ceed0fb46fa0ccf0024a79c3de
a3efea51e66b18ec1b2c80f774e7ff21 5a6a541e41319235c433070aba7e0e34
88b1987cf33d606c7bcad31f326504 28 64be859b2f598ad7b025acaf1203e2f2""".replace(" ","").replace("\n",""))
D=[0x44D7,0x26BC,0x626B,0x135E,0x5789,0x35E2,0x7135,0x09AF,0x4D78,0x2F13,0x6BC4,0x1AF1,0x5E26,0x3C4D,0x789A,0x47AC]
M31=0x7FFFFFFF
def add31(a,b):
    c=a+b; return (c&M31)+(c>>31)
def rot31(a,k): return ((a<<k)|(a>>(31-k)))&M31
def rot32(a,k): return ((a<<k)|(a>>(32-k)))&0xFFFFFFFF
def L1(x): return x^rot32(x,2)^rot32(x,10)^rot32(x,18)^rot32(x,24)
def L2(x): return x^rot32(x,8)^rot32(x,14)^rot32(x,22)^rot32(x,30)
def S(x):
    b=x.to_bytes(4,'big'); return int.from_bytes(bytes([S0[b[0]],S1[b[1]],S0[b[2]],S1[b[3]]]),'big')
class ZUC:
    def __init__(s,key,iv):
        s.L=[(key[i]<<23)|(D[i]<<8)|iv[i] for i in range(16)]
        s.R1=s.R2=0
        for _ in range(32):
            s.br(); w=s.F(); s.lfsr_init(w>>1)
        s.br(); s.F(); s.lfsr_work()
    def br(s):
        L=s.L
        s.X0=((L[15]&0x7FFF8000)<<1)|(L[14]&0xFFFF)
        s.X1=((L[11]&0xFFFF)<<16)|(L[9]>>15)
        s.X2=((L[7]&0xFFFF)<<16)|(L[5]>>15)
        s.X3=((L[2]&0xFFFF)<<16)|(L[0]>>15)
    def F(s):
        W=((s.X0^s.R1)+s.R2)&0xFFFFFFFF
        W1=(s.R1+s.X1)&0xFFFFFFFF; W2=s.R2^s.X2
        u=L1(((W1<<16)|(W2>>16))&0xFFFFFFFF); v=L2(((W2<<16)|(W1>>16))&0xFFFFFFFF)
        s.R1=S(u); s.R2=S(v); return W
    def lfsr_f(s):
        L=s.L; f=L[0]
        for k,c in ((15,L[15]),(17,L[13]),(21,L[10]),(20,L[4]),(8,L[0])):
            f=add31(f,rot31(c,k))
        return f
    def lfsr_init(s,u):
        f=add31(s.lfsr_f(),u)
        if f==0: f=M31
        s.L=s.L[1:]+[f]
    def lfsr_work(s):
        f=s.lfsr_f()
        if f==0: f=M31
        s.L=s.L[1:]+[f]
    def word(s):
        s.br(); z=s.F()^s.X3; s.lfsr_work(); return z
def eea3_iv(count,bearer,direction):
    iv=bytearray(16); iv[0:4]=count.to_bytes(4,'big'); iv[4]=((bearer<<3)|(direction<<2))&0xFC
    iv[8:12]=iv[0:4]; iv[12]=iv[4]; return bytes(iv)
def keystream(key, iv, n):
    z = ZUC(key, iv)
    out = b''
    while len(out) < n:
        out += z.word().to_bytes(4, 'big')
    return out[:n]


def srtp_eea3_iv(key30, srtp_iv):
    """The 128-EEA3 IV of a packet: COUNT, BEARER and DIRECTION from the
    16-byte SRTP IV XOR the salt."""
    offset = key30[16:30] + bytes(2)
    x = bytes(a ^ b for a, b in zip(srtp_iv, offset))
    count = int.from_bytes(bytes([x[6], x[7], x[12], x[13]]), 'big')
    return eea3_iv(count, x[5] & 0x1f, (x[5] >> 5) & 1)


def srtp_eea3_keystream(key30, srtp_iv, n):
    """Keystream from the 128-EEA3 IV alone (the SSRC's bits 22-31 and the
    index's bits 16-47 left out)."""
    return keystream(key30[:16], srtp_eea3_iv(key30, srtp_iv), n)


def srtp_keystream(key30, srtp_iv, n):
    """Keystream of the SRTP cipher type: the 128-EEA3 IV with the SRTP IV's
    index bits 16-47 (bytes 8-11) added into bytes 8-11, its SSRC bits 24-31
    (byte 4) into byte 13 and bits 22-23 (top of byte 5) into byte 14."""
    iv = bytearray(srtp_eea3_iv(key30, srtp_iv))
    for i in range(8, 12):
        iv[i] ^= srtp_iv[i]
    iv[13] ^= srtp_iv[4]
    iv[14] ^= srtp_iv[5] & 0xC0
    return keystream(key30[:16], bytes(iv), n)


for _k, _i, _z in ((bytes(16), bytes(16), (0x27bede74, 0x018082da)),
                   (b'\xff' * 16, b'\xff' * 16, (0x0657cfa0, 0x7096398b)),
                   (bytes.fromhex('3d4c4be96a82fdaeb58f641db17b455b'),
                    bytes.fromhex('84319aa8de6915ca1f6bda6bfbd8c766'), (0x14f1c272, 0x3279c419))):
    _z0 = ZUC(_k, _i)
    assert (_z0.word(), _z0.word()) == _z, "ZUC core test vector"
