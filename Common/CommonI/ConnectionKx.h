// The Kx key exchange of security level 2: the client sends a hello, the server answers with its
// random value and certificate, the client checks the certificate against the root certificate
// and sends a master key encrypted with the server's RSA key; both sides then hand two seeds
// taken from the master key to their transport, which scrambles with them from then on.
// The handshake knows nothing of the transport: its messages (type byte 5 and the records) leave
// through __onSendFragData, the seeds through setSecurityParam, and received messages come in
// through __clientProcessKx/__serverProcessKx. Stream and datagram connections (and test fakes)
// drive it alike.
// Threads: every member runs with the owning connection's lock held.
#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Common/CommonI/CallData.h"

namespace Common {

// Key material one handshake uses, taken from the connection manager with references of its own
// (so a manager that reloads or frees its copies cannot pull them from under a handshake).
struct KxKeys {
    KxKeys() = default;
    ~KxKeys();
    KxKeys(const KxKeys&) = delete;
    KxKeys& operator=(const KxKeys&) = delete;

    std::string serverCert; // DER
    EVP_PKEY* serverPrvKey = nullptr;
    X509* rootCert = nullptr;
    bool acceptExpired = false;
};

// Source of the random values of the handshake (hello randoms, pre-master, the fallback key);
// RAND_bytes unless a test installs its own. Returns 1 on success.
using KxRandomFn = int (*)(unsigned char* out, int length);
void setKxRandomSource(KxRandomFn fn);
int kxRandomBytes(unsigned char* out, int length);

// Alert codes and the record types of the handshake.
enum KxRecordType { KxClientHello = 0, KxServerHello = 1, KxCertificate = 2, KxClientKx = 3, KxAlert = 4 };
constexpr int KxAlertVersion = 0;
constexpr int KxAlertCertificate = 1;
// The transport type byte that stays in clear once the seeds are set.
constexpr int KxClearType = DataKeyExchange;

class ConnectionKx : public ConnectionData {
public:
    ConnectionKx();
    ~ConnectionKx() override;

    bool __sendClientHello();
    void __clientProcessKx(Stream& records);
    void __serverProcessKx(Stream& records);
    bool __processClientHello(Stream& record, String& reason);
    bool __sendServerHello(String& reason);
    bool __processServerHello(Stream& record, String& reason);
    bool __sendKey();
    bool __processKey(Stream& record, String& reason);
    bool __sendAlert(int code, const String& reason);
    bool __processAlert(Stream& record, String& reason);
    // TLS 1.0-style PRF whose chaining value is the block just produced; returns 1.
    static int __master_secret(unsigned char* out, int outLength, const unsigned char* secret, int secretLength,
                               const char* label, const unsigned char* seed, int seedLength);

    // The server's certificate is kept until the connection closes.
    void __kxRelease();

    // Hooks of the connection.
    virtual bool setSecurityParam(unsigned sendSeed, unsigned recvSeed, int clearType) = 0;
    virtual void __kxKeys(KxKeys& keys) = 0;
    // The exchange ended well: the connection reports itself connected.
    virtual void __kxConnected() = 0;

    bool _isClient = false;
    unsigned char _clientRandom[32] = {};
    unsigned char _serverRandom[32] = {};
    X509* _peerCert = nullptr;
    unsigned char _masterKey[48] = {};

private:
    // The record type and the bytes after it; false when the message is to be ignored or closed.
    bool __kxRecord(bool client, const Stream& records, int& type, Stream& rest);
    void __kxFailed(bool client, int type, const String& reason, const Stream& rest);
    bool __sendKxMessage(Stream& message);
};

} // namespace Common
