// TLS over OpenSSL memory BIOs: the engine, the manager of contexts and certificates, and the
// TLS-over-TCP connection.
#pragma once

#include "Common/NetI/NetDriverI.h"

#include <openssl/ssl.h>

#include <map>
#include <set>

namespace Common {

class NetSslI : public NetSsl {
public:
    NetSslI(bool client, const Handle<SslReceiver>& receiver);
    ~NetSslI() override;

    // Client engines: the host the certificate must name (and the SNI sent); empty checks none.
    void setPeerHost(const String& host) { _peerHost = host; }
    bool init(SSL_CTX* ctx, int verifyMode, bool externVerify, bool acceptExpired);
    void close() override { internalClose(0); }
    int sendData(const unsigned char* data, int len) override;
    int recvPkt(const unsigned char* data, int len) override;

    static int onVerify(int preverify, X509_STORE_CTX* store);
    int verify(int error);
    int state() const { return _state; }
    int sendPending() const { return _sendPending; }

private:
    int doHandshake();
    int sendToNet();
    int writeToSsl(const unsigned char* data, int len);
    int readFromSsl();
    void internalClose(int error);

    Handle<SslReceiver> _receiver;
    bool _isClient;
    int _state = 0;
    bool _externVerify = false;
    bool _acceptExpired = false;
    SSL* _ssl = nullptr;
    BIO* _recvBio = nullptr;
    BIO* _sendBio = nullptr;
    unsigned char _recvBuf[16384];
    unsigned char _sendBuf[16384];
    int _sendOffset = 0;
    int _sendPending = 0;
    String _peerHost;
};

class NetSslICountable : public Countable<NetSslICountable>, public NetSslI {
public:
    using NetSslI::NetSslI;
};

struct TlsContext {
    std::map<String, String> _trustedCerts;
    SSL_CTX* _clientCtx = nullptr;
    bool _externVerify = false;
    int _verifyMode = 1;
    String _signCerts;
    SSL_CTX* _serverCtx = nullptr;
    String _password;
    ~TlsContext();
};

class TlsManagerI : virtual public Shared {
public:
    bool setConfig(const String& key, const String& value);
    bool getConfig(const String& key, String& value);
    // `peerHost` is the host dialled by a client (checked against the certificate, sent as SNI).
    Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type,
                                const String& peerHost = String());
    bool readyForServer(SslType type);
    bool readyForClient(SslType type);

    static int __tlsPasswdCb(char* buf, int size, int rwflag, void* user);
    static int __gmtlsPasswdCb(char* buf, int size, int rwflag, void* user);

private:
    bool __loadClientCert(const String& der, int type, String& notAfter);
    bool __initServerCtx(const String& value, int type);
    SSL_CTX* __createServerCtx(const String& value);
    SSL_CTX* __createServerCtxGm(const String& value);
    int passwd(int type, char* buf, int size);

    RecMutex _mutex;
    std::atomic<bool> _countable{false};
    std::atomic<bool> _acceptExpired{false};
    TlsContext _contexts[2];
};

class TlsConnI : public NetTcpConnI, public SslReceiver {
public:
    TlsConnI(const Handle<NetDriverI>& driver, net_fd* fd, const String& host, ProxyType proxy,
             const Handle<NetTcpListenI>& listener, SslType type);
    ~TlsConnI() override;

    String protocol() override { return _sslType == SslTls ? "tls" : "gmtls"; }
    // Ends TLS first, so the close-notify alert leaves before the socket closes.
    void close() override;
    void onOputData(const unsigned char* data, int len) override;
    int onSendPkt(const unsigned char* data, int len) override;
    bool onSslReady() override;
    bool onSslVerify(int error) override;
    // The driver's periodic visit while the server handshake is pending.
    void waitTimeout();

    Handle<NetTcpListenI> _listener;
    Handle<NetSsl> _netSsl;
    SslType _sslType;
    bool _ready = false;
    unsigned _lastRecvTicks;
    unsigned _acceptTicks;
    unsigned _visitTicks = 0;
    bool _inLinkTls = false;
    bool _sslClosed = false;
    NetLink<TlsConnI> _linkTls;

protected:
    void __onSendData() override;
    void onRecvData(const unsigned char* data, int len) override;
    void onClosed() override;
    void __onConnReady() override;
    bool userReady() override { return _ready; }
};

class TlsConnICountable : public Countable<TlsConnICountable>, public TlsConnI {
public:
    using TlsConnI::TlsConnI;
};

// The driver's TLS part: the manager and the server connections still in their handshake.
class TlsDriverState {
public:
    Handle<TlsManagerI> manager = new TlsManagerI;
    NetLinkList<TlsConnI, &TlsConnI::_linkTls> _linkTlsServer;
    std::set<Handle<TlsConnI>> _tlsServerConns;
};

} // namespace Common
