// The socket-less TLS engine: OpenSSL between two memory BIOs.
#include "Common/NetI/TlsI.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace Common {

namespace {
// Runs TLS over two memory buffers instead of a socket. recvPkt feeds network bytes into _recvBio
// and drives the handshake or readFromSsl, which passes plaintext to the receiver; sendData
// encrypts into _sendBio, and sendToNet carries the result to onSendPkt. _state moves from 0 (not
// set up) to 1 (handshaking), 2 (open) and 3 (closed), and does not go back. Receiver upcalls may
// close the engine, so the code checks _state again after them.
constexpr int kChunk = 16384;

String sslErrorText()
{
    // ERR_get_error also removes the entry it returns, so a second call would report a different
    // error or none.
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
    return buf;
}

// fmt must take a %p and then a %s, in that order.
void logPtr(int level, const char* fmt, const void* self, const String& reason)
{
    char buf[512];
    std::snprintf(buf, sizeof(buf), fmt, self, reason.c_str());
    COMMON_LOG_AT(level, "Network", buf);
}
} // namespace

NetSslI::NetSslI(bool client, const Handle<SslReceiver>& receiver) : _receiver(receiver), _isClient(client) {}

NetSslI::~NetSslI()
{
    // SSL_free releases both BIOs too, since SSL_set_bio gave them to _ssl.
    if (_ssl) SSL_free(_ssl);
}

// A client starts its handshake in here, so _peerHost has to be set before the call.
bool NetSslI::init(SSL_CTX* ctx, int verifyMode, bool externVerify, bool acceptExpired)
{
    if (_ssl) return false;
    _externVerify = externVerify;
    _acceptExpired = acceptExpired;
    if (_state != 0) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "content:NetSslI::init state:%d", _state);
        COMMON_LOG_AT(0, "Network", buf);
        return false;
    }
    _recvBio = BIO_new(BIO_s_mem());
    if (!_recvBio) {
        COMMON_LOG_AT(0, "Network", "content:NetSslI::init create receive buffer");
        return false;
    }
    _sendBio = BIO_new(BIO_s_mem());
    if (!_sendBio) {
        COMMON_LOG_AT(0, "Network", "content:NetSslI::init create send buffer");
        BIO_free(_recvBio);
        _recvBio = nullptr;
        return false;
    }
    _ssl = SSL_new(ctx);
    if (!_ssl) {
        COMMON_LOG_AT(0, "Network", String("content:NetSslI::init: SSL_new failed, reason=[") + sslErrorText() + "]");
        BIO_free(_recvBio);
        BIO_free(_sendBio);
        _recvBio = _sendBio = nullptr;
        return false;
    }
    // From here _ssl owns both BIOs. The failure paths above still had to free them by hand.
    SSL_set_bio(_ssl, _recvBio, _sendBio);
    if (_isClient) {
        // onVerify is static and finds its object through this slot, so it must be filled before
        // the handshake starts.
        SSL_set_ex_data(_ssl, 0, this);
        // With no callback OpenSSL's own verdict stands; one is needed only when an error may be
        // overruled.
        SSL_set_verify(_ssl, verifyMode, (externVerify || acceptExpired) ? &NetSslI::onVerify : nullptr);
        // The certificate must name the host dialled; names also go out as SNI.
        if (verifyMode != 0 && !_peerHost.empty()) {
            unsigned char ip[16];
            bool isIp = ipv4_decode(_peerHost.c_str(), ip) == 0 || ipv6_decode(_peerHost.c_str(), ip) == 0;
            X509_VERIFY_PARAM* param = SSL_get0_param(_ssl);
            // An address is matched against the certificate's IP entries and is not sent as SNI,
            // which carries host names only.
            if (isIp) {
                X509_VERIFY_PARAM_set1_ip_asc(param, _peerHost.c_str());
            } else {
                SSL_set_tlsext_host_name(_ssl, _peerHost.c_str());
                X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                SSL_set1_host(_ssl, _peerHost.c_str());
            }
        }
    }
    _state = 1;
    if (_isClient) {
        SSL_set_connect_state(_ssl);
        // The client speaks first, so its hello goes out now. A server waits for recvPkt.
        doHandshake();
    } else {
        SSL_set_accept_state(_ssl);
    }
    return true;
}

// Returns 1 when the handshake is done, 0 when it waits for the peer or for room to send, and -1
// on failure or close.
int NetSslI::doHandshake()
{
    for (;;) {
        int r = SSL_do_handshake(_ssl);
        if (r >= 1) {
            if (!_receiver) return -1;
            // _state is still 1 during this upcall, so a sendData made from inside it takes
            // nothing and returns 0.
            if (!_receiver->onSslReady()) return -1;
            // Without this check the assignment of 2 below would reopen a closed engine.
            if (_state == 3) return -1; // closed from inside onSslReady
            char buf[64];
            std::snprintf(buf, sizeof(buf), "content:doHandshake() ok, this=[%p]", static_cast<void*>(this));
            COMMON_LOG_AT(3, "Network", buf);
            _state = 2;
            sendToNet();
            return 1;
        }
        if (r < 0) {
            int e = SSL_get_error(_ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                logPtr(0, "content:doHandshake() error, this=[%p], reason=[%s]", this, sslErrorText());
                internalClose(e);
                return -1;
            }
        }
        // Output was delivered, so the handshake is tried again; the loop ends once nothing more
        // goes out.
        if (sendToNet() > 0) continue;
        return 0;
    }
}

int NetSslI::sendToNet()
{
    int total = 0;
    // The rest of a partly taken chunk goes first, or the TLS byte stream would get out of order.
    // If the receiver takes 10000 of 16384 bytes, _sendOffset is 10000 and the other 6384 wait
    // here for the next call.
    if (_sendPending > 0) {
        if (!_receiver) return -1;
        int n = _receiver->onSendPkt(_sendBuf + _sendOffset, _sendPending);
        if (n < 1) return n;
        _sendOffset += n;
        _sendPending -= n;
        if (_sendPending > 0) return n;
        total = n;
    }
    for (;;) {
        _sendOffset = 0;
        int m = BIO_read(_sendBio, _sendBuf, kChunk);
        if (m < 1) return total;
        _sendPending = m;
        if (!_receiver) return -1;
        int n = _receiver->onSendPkt(_sendBuf, m);
        // The whole chunk stays pending and is offered again by the next call.
        if (n < 1) return n;
        total += n;
        _sendOffset += n;
        _sendPending -= n;
        if (_sendPending > 0) return total;
    }
}

int NetSslI::sendData(const unsigned char* data, int len)
{
    if (_state == 2) {
        sendToNet();
        // New plaintext is encrypted only when the last chunk has gone, which keeps a slow
        // receiver from piling up output. A return of 0 means nothing was taken and the caller
        // must offer the data again.
        if (len != 0 && _sendPending <= 0) {
            int r = writeToSsl(data, len);
            if (r > 0) sendToNet();
            // Counts plaintext accepted, even if part of the encrypted form is still waiting in
            // the buffer.
            return r;
        }
        return 0;
    }
    if (_state == 1) {
        if (_sendPending > 0) sendToNet();
        return 0;
    }
    return -1;
}

int NetSslI::writeToSsl(const unsigned char* data, int len)
{
    int r = SSL_write(_ssl, data, len);
    if (r > 0) return r;
    int e = SSL_get_error(_ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
    logPtr(0, "content:__writeToSsl error, this=[%p], reason=[%s]", this, sslErrorText());
    internalClose(e);
    return -1;
}

int NetSslI::recvPkt(const unsigned char* data, int len)
{
    if (_state == 3 || _state == 0) return 0;
    int w = len > 0 ? BIO_write(_recvBio, data, len) : 0;
    if (w != len) assertPrint("len == dataLen", __FILE__, __LINE__);
    if (_state == 1 && doHandshake() < 0) return -1;
    // Tested afresh, because the packet that completes the handshake may also carry application
    // data.
    if (_state == 2 && readFromSsl() < 0) return -1;
    return _state == 2 ? 1 : 0;
}

int NetSslI::readFromSsl()
{
    int total = 0;
    // One packet can hold several records, so reading goes on until OpenSSL wants more input. A
    // partial record stays in _recvBio until the next packet.
    for (;;) {
        int r = SSL_read(_ssl, _recvBuf, kChunk);
        if (r > 0) {
            if (!_receiver) return total;
            _receiver->onOputData(_recvBuf, r);
            total += r;
            if (_state == 3) return total; // closed from inside the upcall
            continue;
        }
        if (r == 0 && SSL_get_error(_ssl, r) == SSL_ERROR_ZERO_RETURN) return total;
        int e = SSL_get_error(_ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return total;
        if (e == SSL_ERROR_ZERO_RETURN) return total;
        logPtr(0, "content:__readFromSsl error, this=[%p], reason=[%s]", this, sslErrorText());
        internalClose(e);
        return -1;
    }
}

void NetSslI::internalClose(int error)
{
    if (_state == 3) return;
    int prev = _state;
    // Set before any upcall, so a close made from inside onSendPkt returns at once.
    _state = 3;
    // OpenSSL forbids SSL_shutdown after a fatal SSL or syscall error. A server still in its
    // handshake skips it as well.
    if (_ssl && error != SSL_ERROR_SSL && error != SSL_ERROR_SYSCALL && !(!_isClient && prev == 1)) {
        SSL_shutdown(_ssl);
        // The close-notify alert goes out, so the peer tells a clean end from a truncation.
        if (_receiver) sendToNet();
    }
    // Dropped last, since the alert above still travels through it.
    _receiver = 0;
}

int NetSslI::onVerify(int preverify, X509_STORE_CTX* store)
{
    // OpenSSL calls this for each problem it finds in the chain, so accepting one error does not
    // accept the next. Returning 0 ends the handshake.
    if (preverify) return preverify;
    int err = X509_STORE_CTX_get_error(store);
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    NetSslI* self = ssl ? static_cast<NetSslI*>(SSL_get_ex_data(ssl, 0)) : nullptr;
    if (!self) return 0;
    return self->verify(err);
}

int NetSslI::verify(int error)
{
    COMMON_LOG_AT(3, "Network", String("content:NetSslI::verify err:") + String(error) + " externVerify:" +
                                    (_externVerify ? "1" : "0") + " acceptExpired:" + (_acceptExpired ? "1" : "0"));
    if (error == 0) return 1;
    // Expiry is accepted without asking the receiver; other errors reach it only when
    // _externVerify is set.
    if (error == X509_V_ERR_CERT_HAS_EXPIRED && _acceptExpired) return 1;
    if (!_externVerify) return 0;
    if (!_receiver) return 0;
    return _receiver->onSslVerify(error) ? 1 : 0;
}

} // namespace Common
