// Kx key exchange (see ConnectionKx.h).
#include "Common/CommonI/ConnectionKx.h"

#include <atomic>
#include <cstring>
#include <vector>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "Common/Constants.h"

namespace Common {

namespace {

// Drives both ends of the key exchange as a state machine kept in _kxState. A received message
// goes through __kxRecord, which splits off the record type; the client or server handler then
// checks type against state, parses the record and sends the answer or installs the seeds. State 3
// means the exchange is done and -1 that it failed; a path that does not succeed ends in
// __kxFailed, which logs and closes. The hello randoms, _peerCert and _masterKey are filled step
// by step, so the steps must run in protocol order. Key material is fetched through __kxKeys when
// a step needs it.
std::atomic<KxRandomFn> g_random{nullptr};

// Seeds are not logged: they are the whole key of the scrambling.
const char kMaskedSeed[] = "***";

// Big-endian reads with no bounds check, so callers compare sizes first. Bytes 01 02 give 258.
unsigned be16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }
unsigned be32(const unsigned char* p)
{
    // The casts come before the shifts because a plain int would overflow into its sign bit for a
    // first byte of 0x80 or more.
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

// Copies the stream into one contiguous buffer, so that the parsers can check each offset against
// a single size.
std::vector<unsigned char> bytesOf(const Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return std::vector<unsigned char>(p, p + n);
}

// The length counts the bytes after the length field and must fit in 16 bits. The cast to short
// keeps the low 16 bits, which be16 on the reading side takes as unsigned, so lengths above 32767
// work too.
void putRecordHead(Stream& m, int type, int length)
{
    m.putTail(static_cast<unsigned char>(DataKeyExchange));
    m.putTail(static_cast<unsigned char>(type));
    m.putTail(static_cast<short>(length));
}

// Leaves the thread's OpenSSL error queue empty: a failed parse or decryption here must not be
// taken for an error of a TLS engine that later runs on the same thread.
struct ClearSslErrors {
    // Declared first in both process functions, so it runs on every return path, after the other
    // locals are gone.
    ~ClearSslErrors() { ERR_clear_error(); }
};

// Constant-time helpers: all-ones when the condition holds, else zero.
unsigned ctIsZero(unsigned v) { return 0u - (((v | (0u - v)) >> 31) ^ 1u); }
// Equal values XOR to zero. In ctIsZero, 0 gives top bit 0, flipped to 1, and 0 - 1 is all ones;
// for 5, the top bit of 0 - 5 is set, so the result is 0. No branch depends on the value.
unsigned ctEq(unsigned a, unsigned b) { return ctIsZero(a ^ b); }

} // namespace

// Gives back the references taken when the keys were filled in. Both free functions accept null,
// so a partly filled object is fine.
KxKeys::~KxKeys()
{
    EVP_PKEY_free(serverPrvKey);
    X509_free(rootCert);
}

// Passing null goes back to RAND_bytes.
void setKxRandomSource(KxRandomFn fn) { g_random.store(fn); }

int kxRandomBytes(unsigned char* out, int length)
{
    // Loaded once, so the test and the call use the same pointer even if another thread changes
    // the source in between.
    KxRandomFn fn = g_random.load();
    if (fn)
        return fn(out, length);
    return RAND_bytes(out, length);
}

ConnectionKx::ConnectionKx() {}

ConnectionKx::~ConnectionKx()
{
    X509_free(_peerCert);
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to die.
    OPENSSL_cleanse(_masterKey, sizeof(_masterKey));
}

// The pointer is cleared so that a second release, or the destructor, frees nothing twice.
// __sendKey refuses to run after this until a new certificate has been accepted.
void ConnectionKx::__kxRelease()
{
    X509_free(_peerCert);
    _peerCert = nullptr;
}

bool ConnectionKx::__sendKxMessage(Stream& message) { return __onSendFragData(message); }

// ------------------------------------------------------------------ client

bool ConnectionKx::__sendClientHello()
{
    // Sends the hello but leaves _kxState alone. __clientProcessKx accepts a server hello only in
    // state 1, so the caller has to set that state.
    if (kxRandomBytes(_clientRandom, 32) != 1)
        return false;
    Stream m;
    // 38 is 2 version bytes, 32 random bytes and the 4 tail bytes. The server demands that the
    // tail is there but does not read it.
    putRecordHead(m, KxClientHello, 38);
    m.putTail(static_cast<unsigned char>(1));
    m.putTail(static_cast<unsigned char>(0));
    m.putTail(_clientRandom, 32);
    const unsigned char tail[4] = {0x00, 0x02, 0x00, 0x00};
    m.putTail(tail, 4);
    return __sendKxMessage(m);
}

// Only a completed exchange returns early; alerts, wrong types and failed steps all fall through
// to __kxFailed. A record other than an alert in state 2 or 3 matches no branch and fails with an
// empty reason.
void ConnectionKx::__clientProcessKx(Stream& records)
{
    ClearSslErrors clearErrors;
    int type = 0;
    Stream rest;
    if (!__kxRecord(true, records, type, rest))
        return;
    String reason;
    if (type == KxAlert) {
        // The result is ignored because an alert ends the handshake either way; reason holds the
        // alert text or the parse error.
        __processAlert(rest, reason);
    } else if (_kxState == 0) {
        reason = "recv kx data in KxInit";
    } else if (_kxState == 1) {
        if (type != KxServerHello) {
            reason = "expecting KxServerHello";
        } else {
            // Moves on before parsing, so that a second server hello can no longer match state 1.
            _kxState = 2;
            if (__processServerHello(rest, reason)) {
                if (__sendKey()) {
                    // The server reads the same two words the other way round. If the key starts
                    // 00 00 00 01 00 00 00 02, the client sends with 1 and receives with 2, while
                    // the server sends with 2 and receives with 1.
                    unsigned sendSeed = be32(_masterKey);
                    unsigned recvSeed = be32(_masterKey + 4);
                    if (setSecurityParam(sendSeed, recvSeed, KxClearType)) {
                        UTIL_LOG_IFO("Common", String("content:ConnectionI::__sendKey: send:") + kMaskedSeed +
                                                   ", recv:" + kMaskedSeed);
                        // The seeds and the state are in place before the connection reports
                        // itself connected and the held-back data goes out.
                        _kxState = 3;
                        __kxConnected();
                        __flushPendingData();
                        return;
                    }
                    reason = "failed to setSecurityParam";
                }
            }
        }
    }
    __kxFailed(true, type, reason, rest);
}

bool ConnectionKx::__processServerHello(Stream& record, String& reason)
{
    // Layout: 2-byte length e, 2 version bytes, 32 random bytes, 2 more bytes, then a certificate
    // record of type byte, 2-byte length f and DER. The 38-byte minimum, not e, is what keeps the
    // copy of the random within the buffer.
    std::vector<unsigned char> b = bytesOf(record);
    unsigned c = static_cast<unsigned>(b.size());
    if (c < 38) {
        reason = "invalid KxServerHello packet size";
        return false;
    }
    unsigned e = be16(b.data());
    if (c < e + 2) {
        reason = "invalid KxServerHello packet length: " + String(e) + ", actual: " + String(c);
        return false;
    }
    memcpy(_serverRandom, b.data() + 4, 32);
    // Cannot wrap, since e + 2 <= c was checked above. With e = 36 and a 500-byte certificate, c
    // is 541 and r is 503, exactly the f + 3 needed below.
    unsigned r = c - (e + 2);
    if (r < 4) {
        reason = "missing KxCertificate in KxServerHello";
        return false;
    }
    const unsigned char* cert = b.data() + e + 2;
    if (cert[0] != KxCertificate) {
        reason = "expecting KxCertificate, recv: " + String(int(cert[0]));
        return false;
    }
    unsigned f = be16(cert + 1);
    if (r < f + 3) {
        reason = "invalid KxCertificate packet length: " + String(f) + ", actual: " + String(r);
        return false;
    }
    KxKeys keys;
    __kxKeys(keys);
    if (!keys.rootCert) {
        reason = "no root certificate, can't verify server certificate";
        return false;
    }
    // The BIO reads straight from b without copying, so b must outlive the parse; the resulting
    // X509 stands on its own.
    BIO* bio = BIO_new_mem_buf(cert + 3, static_cast<int>(f));
    X509* peer = bio ? d2i_X509_bio(bio, nullptr) : nullptr;
    BIO_free(bio);
    if (!peer) {
        reason = "convert server certificate to X509 failed";
        return false;
    }
    X509_free(_peerCert);
    _peerCert = peer;
    // The signature is checked directly with the root's public key, so the root itself must have
    // signed the server certificate. X509_cmp_current_time is negative for a time already past and
    // positive for one still to come.
    if (X509_verify(_peerCert, X509_get0_pubkey(keys.rootCert)) != 1)
        reason = "failed to verify certificate";
    else if (!keys.acceptExpired && X509_cmp_current_time(X509_get0_notAfter(_peerCert)) < 0)
        reason = "certificate expired";
    else if (X509_cmp_current_time(X509_get0_notBefore(_peerCert)) > 0)
        reason = "certificate not yet valid";
    else
        return true;
    // A rejected certificate is dropped so that __sendKey cannot encrypt to it. Only these
    // certificate verdicts send an alert; the parse errors above just end the handshake.
    X509_free(_peerCert);
    _peerCert = nullptr;
    __sendAlert(KxAlertCertificate, reason);
    return false;
}

bool ConnectionKx::__sendKey()
{
    if (!_peerCert)
        return false;
    unsigned char preMaster[48];
    if (kxRandomBytes(preMaster, 48) != 1)
        return false;
    unsigned char seed[64];
    memcpy(seed, _serverRandom, 32);
    memcpy(seed + 32, _clientRandom, 32);
    // The derived master key itself is what gets encrypted and sent, so the server never runs this
    // derivation and the pre-master can be wiped at once.
    __master_secret(_masterKey, 48, preMaster, 48, kKxMasterLabel, seed, 64);
    OPENSSL_cleanse(preMaster, sizeof(preMaster));
    const RSA* rsa = EVP_PKEY_get0_RSA(X509_get0_pubkey(_peerCert));
    if (!rsa)
        return false;
    int size = RSA_size(rsa);
    std::vector<unsigned char> out(static_cast<size_t>(size));
    // PKCS #1 v1.5 output is as long as the modulus, 256 bytes for a 2048-bit key. The padding
    // needs 11 bytes, so a modulus under 59 bytes makes the call fail here.
    if (RSA_public_encrypt(48, _masterKey, out.data(), const_cast<RSA*>(rsa), RSA_PKCS1_PADDING) != size)
        return false;
    Stream m;
    putRecordHead(m, KxClientKx, size);
    m.putTail(out.data(), size);
    return __sendKxMessage(m);
}

int ConnectionKx::__master_secret(unsigned char* out, int outLength, const unsigned char* secret, int secretLength,
                                  const char* label, const unsigned char* seed, int seedLength)
{
    // Rounds up, so an odd secret shares its middle byte: 5 bytes split into bytes 0-2 and 2-4.
    // The 48-byte pre-master splits into two halves of 24.
    int half = (secretLength + 1) / 2;
    const unsigned char* s1 = secret;
    const unsigned char* s2 = secret + (secretLength - half);
    std::vector<unsigned char> s(label, label + strlen(label));
    s.insert(s.end(), seed, seed + seedLength);
    std::vector<unsigned char> streams[2];
    const EVP_MD* mds[2] = {EVP_md5(), EVP_sha1()};
    const unsigned char* keys[2] = {s1, s2};
    for (int k = 0; k < 2; ++k) {
        int blockLen = EVP_MD_size(mds[k]);
        unsigned char a[EVP_MAX_MD_SIZE];
        unsigned int aLen = 0;
        HMAC(mds[k], keys[k], half, s.data(), s.size(), a, &aLen);
        std::vector<unsigned char> in;
        // For 48 bytes both digests need 3 rounds: MD5 yields exactly 48, SHA-1 yields 60, and the
        // XOR below ignores the last 12.
        int blocks = (outLength + blockLen - 1) / blockLen;
        for (int i = 0; i < blocks; ++i) {
            in.assign(a, a + aLen);
            in.insert(in.end(), s.begin(), s.end());
            // The output overwrites a and feeds the next round. In the TLS 1.0 PRF the chain
            // advances by HMAC of the previous chaining value alone, so a library PRF would agree
            // only on the first block of each stream.
            HMAC(mds[k], keys[k], half, in.data(), in.size(), a, &aLen);
            streams[k].insert(streams[k].end(), a, a + aLen);
        }
        OPENSSL_cleanse(a, sizeof(a));
    }
    for (int i = 0; i < outLength; ++i)
        out[i] = streams[0][i] ^ streams[1][i];
    for (auto& v : streams)
        OPENSSL_cleanse(v.data(), v.size());
    return 1;
}

// ------------------------------------------------------------------ server

void ConnectionKx::__serverProcessKx(Stream& records)
{
    // The states run 0, 1 while the hello is parsed, 2 while waiting for the client's key, then 3.
    // Reaching the end of the function means failure, also for a record that fits no state.
    ClearSslErrors clearErrors;
    int type = 0;
    Stream rest;
    if (!__kxRecord(false, records, type, rest))
        return;
    String reason;
    if (type == KxAlert) {
        __processAlert(rest, reason);
    } else if (_kxState == 0) {
        if (type != KxClientHello) {
            reason = "invalid type, expecting KxClientHello";
        } else {
            _kxState = 1;
            if (__processClientHello(rest, reason)) {
                // Set before the send, so that an answer handled during the send already finds the
                // state it needs.
                _kxState = 2;
                if (__sendServerHello(reason))
                    return;
            }
        }
    } else if (_kxState == 2) {
        if (type != KxClientKx) {
            reason = "expecting KxClientKx";
        } else if (__processKey(rest, reason)) {
            _kxState = 3;
            __kxConnected();
            __flushPendingData();
            return;
        }
    }
    __kxFailed(false, type, reason, rest);
}

bool ConnectionKx::__processClientHello(Stream& record, String& reason)
{
    std::vector<unsigned char> b = bytesOf(record);
    unsigned c = static_cast<unsigned>(b.size());
    // 40 is the 2-byte length plus the 38 bytes a client hello carries.
    if (c < 40) {
        reason = "invalid KxClientHello packet size";
        return false;
    }
    unsigned l = be16(b.data());
    if (l + 2 > c) {
        reason = "invalid KxClientHello packet length: " + String(l) + ", actual: " + String(c);
        return false;
    }
    int major = b[2], minor = b[3];
    // Only the major number decides: 1.5 is accepted, 2.0 is refused and the client is told by an
    // alert.
    if (major >= 2) {
        reason = "unsupported version: " + String(major) + "." + String(minor) + ", supported version: " + "1" + "." +
                 "0";
        __sendAlert(KxAlertVersion, reason);
        return false;
    }
    memcpy(_clientRandom, b.data() + 4, 32);
    return true;
}

bool ConnectionKx::__sendServerHello(String& reason)
{
    if (kxRandomBytes(_serverRandom, 32) != 1) {
        reason = "no random bytes";
        return false;
    }
    KxKeys keys;
    __kxKeys(keys);
    if (keys.serverCert.empty()) {
        reason = "no server certificate";
        return false;
    }
    // The record length has 16 bits; a size of 65536 would be written as 0.
    if (keys.serverCert.size() > 0xFFFF) {
        reason = "server certificate too long";
        return false;
    }
    Stream m;
    // 36 covers the version, the random and the 2 zero bytes, but not the certificate record
    // behind them. The client finds that record at offset 36 + 2 of the body.
    putRecordHead(m, KxServerHello, 36);
    m.putTail(static_cast<unsigned char>(1));
    m.putTail(static_cast<unsigned char>(0));
    m.putTail(_serverRandom, 32);
    m.putTail(static_cast<short>(0));
    m.putTail(static_cast<unsigned char>(KxCertificate));
    m.putTail(static_cast<short>(keys.serverCert.size()));
    m.putTail(keys.serverCert.data(), static_cast<int>(keys.serverCert.size()));
    return __sendKxMessage(m);
}

bool ConnectionKx::__processKey(Stream& record, String& reason)
{
    std::vector<unsigned char> b = bytesOf(record);
    unsigned c = static_cast<unsigned>(b.size());
    if (c < 50) {
        reason = "invalid KxClientKx packet size";
        return false;
    }
    unsigned l = be16(b.data());
    if (l < 48 || c < l + 2) {
        reason = "invalid KxClientKx packet length: " + String(l) + ", actual: " + String(c);
        return false;
    }
    KxKeys keys;
    __kxKeys(keys);
    if (!keys.serverPrvKey) {
        reason = "no server private key";
        return false;
    }
    const RSA* rsa = EVP_PKEY_get0_RSA(keys.serverPrvKey);
    if (!rsa) {
        reason = "server private key is not an RSA key";
        return false;
    }
    unsigned size = static_cast<unsigned>(RSA_size(rsa));
    // An RSA block is exactly as long as the modulus, so any other length is refused before
    // decrypting.
    if (l != size) {
        reason = "invalid KxClientKx packet length: " + String(l) + ", keysize: " + String(size);
        return false;
    }
    // PKCS #1 v1.5 is checked here in constant time, and a bad block silently yields a random
    // master key: a distinct answer to a bad block would make this server a padding oracle. The
    // handshake then fails later, when the first scrambled frames do not decode.
    if (size < 11 + 48) {
        reason = "server private key too short";
        return false;
    }
    // Drawn for every message, good or bad, so that this work does not tell the two apart.
    unsigned char fallback[48];
    if (kxRandomBytes(fallback, 48) != 1) {
        reason = "no random bytes";
        return false;
    }
    std::vector<unsigned char> em(size);
    int n = RSA_private_decrypt(static_cast<int>(l), b.data() + 2, em.data(), const_cast<RSA*>(rsa), RSA_NO_PADDING);
    // A failed decryption returns -1, which clears good. The block must read 00 02, nonzero
    // padding, 00, then 48 key bytes; for 256 bytes the padding is 2 to 206, the separator 207 and
    // the key 208 to 255. The loop runs to its end whatever it finds.
    unsigned good = ctEq(static_cast<unsigned>(n), size);
    good &= ctIsZero(em[0]) & ctEq(em[1], 2);
    for (unsigned i = 2; i < size - 49; ++i)
        good &= ~ctIsZero(em[i]);
    good &= ctIsZero(em[size - 49]);
    // The mask is 0xFF or 0x00, so each key byte comes whole from either the block or the
    // fallback.
    unsigned char mask = static_cast<unsigned char>(good);
    for (int i = 0; i < 48; ++i)
        _masterKey[i] = static_cast<unsigned char>((em[size - 48 + i] & mask) | (fallback[i] & ~mask));
    OPENSSL_cleanse(em.data(), em.size());
    OPENSSL_cleanse(fallback, sizeof(fallback));
    unsigned sendSeed = be32(_masterKey + 4);
    unsigned recvSeed = be32(_masterKey);
    UTIL_LOG_IFO("Common", String("content:ConnectionI::__processKey: send:") + kMaskedSeed + ", recv:" + kMaskedSeed);
    setSecurityParam(sendSeed, recvSeed, KxClearType);
    return true;
}

// ------------------------------------------------------------------ both sides

bool ConnectionKx::__sendAlert(int code, const String& reason)
{
    // Leaves room for the code byte: 0xFFFE + 1 is the largest length the 16-bit field can hold.
    int len = reason.size();
    if (len > 0xFFFE)
        len = 0xFFFE;
    Stream m;
    putRecordHead(m, KxAlert, 1 + len);
    m.putTail(static_cast<unsigned char>(code));
    m.putTail(reason.c_str(), len);
    return __sendKxMessage(m);
}

bool ConnectionKx::__processAlert(Stream& record, String& reason)
{
    std::vector<unsigned char> b = bytesOf(record);
    unsigned c = static_cast<unsigned>(b.size());
    if (c < 2) {
        reason = "invalid KxAlert packet size";
        return false;
    }
    unsigned l = be16(b.data());
    // The length must cover at least the code byte. With l = 6 the record is 8 bytes: length, code
    // and 5 characters of text. The text has no terminator, so its length is passed on.
    if (l < 1 || c < l + 2) {
        reason = "invalid KxAlert packet length: " + String(l) + ", actual: " + String(c);
        return false;
    }
    reason = " AlertType:" + String(int(b[2])) + ", error:" +
             String(reinterpret_cast<const char*>(b.data() + 3), static_cast<int>(l - 1));
    return true;
}

bool ConnectionKx::__kxRecord(bool client, const Stream& records, int& type, Stream& rest)
{
    // Messages that still arrive after a failure are dropped silently, without a second log entry
    // or close.
    if (_kxState == -1)
        return false;
    if (records.empty()) {
        const char* side = client ? "__clientProcessKx" : "__serverProcessKx";
        UTIL_LOG_IFO("Common", String("content:ConnectionI::") + side + " data empty:" + getConnectInfo());
        __close(siteReason(side, 1));
        return false;
    }
    type = records[0];
    rest = records;
    // Only the copy is cut. It now begins at the record's length field, which is where the parsers
    // count their offsets from.
    rest.cutHead(1);
    return true;
}

void ConnectionKx::__kxFailed(bool client, int type, const String& reason, const Stream& rest)
{
    const char* side = client ? "__clientProcessKx" : "__serverProcessKx";
    String record = String("content:ConnectionI::") + side + " failed. state: " + String(_kxState) +
                    (client ? ",type: " : ", type: ") + String(type) + ", reason:" + reason +
                    ",data: " + rest.toHexString(256, true, " ");
    UTIL_LOG_ERR("Common", record);
    // Set after the log text was built, which shows the state of the failure, and before __close,
    // so that a message handled during the close is ignored.
    _kxState = -1;
    __close(siteReason(side, 2));
}

} // namespace Common
