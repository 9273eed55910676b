// Helpers of the key-exchange tests: a connection stand-in that drives the handshake of
// ConnectionKx and records what it sends, the key material it is given, and a random source
// that tests can read back (so the pre-master of a run is known).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "Common/CommonI/ConnectionKx.h"

namespace kxtest {

using namespace Common;

// Key material as the connection manager holds it.
struct KxMaterial {
    ~KxMaterial()
    {
        EVP_PKEY_free(key);
        X509_free(root);
    }
    std::string serverCert; // DER
    EVP_PKEY* key = nullptr;
    X509* root = nullptr;
    bool acceptExpired = false;
};

// One side of a handshake: what it sends is kept in `sent`, seeds and the close are recorded.
class FakeKx : public ConnectionKx {
public:
    FakeKx(bool client, const KxMaterial* material) : _material(material) { _isClient = client; _security = 2; }
    bool __onSendFragData(Stream& message) override
    {
        sent.push_back(message);
        return sendOk;
    }
    void __recvCallData(int, Stream&) override {}
    void __close(const String& reason) override
    {
        closed = true;
        closeReason += reason;
    }
    String getConnectInfo() override { return "fake"; }
    bool setSecurityParam(unsigned send, unsigned recv, int clear) override
    {
        if (seedsSet)
            return false;
        seedsSet = true;
        sendSeed = send;
        recvSeed = recv;
        clearType = clear;
        return seedsOk;
    }
    void __kxKeys(KxKeys& keys) override
    {
        if (!_material)
            return;
        keys.serverCert = _material->serverCert;
        if (_material->key && EVP_PKEY_up_ref(_material->key) == 1)
            keys.serverPrvKey = _material->key;
        if (_material->root && X509_up_ref(_material->root) == 1)
            keys.rootCert = _material->root;
        keys.acceptExpired = _material->acceptExpired;
    }
    void __kxConnected() override { connected = true; }

    // The client's start, as connect does it.
    void start()
    {
        _kxState = 1;
        __sendClientHello();
    }
    // One received message (type byte 5, then the records).
    void deliver(const Stream& message)
    {
        Stream records = message;
        if (!records.empty())
            records.cutHead(1);
        if (_isClient)
            __clientProcessKx(records);
        else
            __serverProcessKx(records);
    }

    const KxMaterial* _material;
    std::vector<Stream> sent;
    bool sendOk = true;
    bool seedsOk = true;
    bool seedsSet = false;
    unsigned sendSeed = 0;
    unsigned recvSeed = 0;
    int clearType = -1;
    bool closed = false;
    String closeReason;
    bool connected = false;
};

// Hands each side's new messages to the other until both are quiet.
inline void pump(FakeKx& client, FakeKx& server)
{
    size_t c = 0, s = 0;
    while (c < client.sent.size() || s < server.sent.size()) {
        while (c < client.sent.size())
            server.deliver(client.sent[c++]);
        while (s < server.sent.size())
            client.deliver(server.sent[s++]);
    }
}

// Deterministic random bytes; every request is kept so a test can read back the pre-master.
class RecordingRandom {
public:
    explicit RecordingRandom(uint32_t seed = 1)
    {
        std::lock_guard<std::mutex> g(mu());
        state() = seed;
        calls().clear();
        setKxRandomSource(&RecordingRandom::fill);
    }
    ~RecordingRandom() { setKxRandomSource(nullptr); }
    static std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> g(mu());
        return calls();
    }

private:
    static int fill(unsigned char* out, int n)
    {
        std::lock_guard<std::mutex> g(mu());
        for (int i = 0; i < n; ++i) {
            state() = state() * 1103515245u + 12345u;
            out[i] = static_cast<unsigned char>(state() >> 16);
        }
        calls().emplace_back(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
        return 1;
    }
    static std::mutex& mu()
    {
        static std::mutex m;
        return m;
    }
    static uint32_t& state()
    {
        static uint32_t s = 1;
        return s;
    }
    static std::vector<std::string>& calls()
    {
        static std::vector<std::string> c;
        return c;
    }
};

inline X509* parseCert(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

inline EVP_PKEY* parseKey(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
}

inline std::string bytes(const Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

inline Stream stream(const std::string& s) { return Stream(s.data(), static_cast<int>(s.size())); }

} // namespace kxtest
