// TLS settings, trusted certificates, the client and server contexts of standard and GM TLS, and
// the factory of engines.
#include "Common/NetI/TlsI.h"

#include "platform/gmtls/gmtls.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>

namespace Common {

namespace {
String errText()
{
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
    return buf;
}

const char* kTrustTls = "Network.Tls.TrustedCerts.";
const char* kTrustGm = "Network.GmTls.TrustedCerts.";

// Flags read as numbers; text that is no number leaves the flag off.
bool flagOf(const String& value) { return value.toInt(0) != 0; }
} // namespace

TlsContext::~TlsContext()
{
    if (_clientCtx) SSL_CTX_free(_clientCtx);
    if (_serverCtx) SSL_CTX_free(_serverCtx);
}

bool TlsManagerI::setConfig(const String& key, const String& value)
{
    if (key == "Debug") {
        _countable = value.toInt(0) != 0;
        return false;
    }
    if (key == "Network.Cert.AcceptExpired") {
        _acceptExpired = flagOf(value);
        return true;
    }
    int type = -1;
    String name;
    if (key.size() > 25 && key.subequ(0, kTrustTls, 25)) {
        type = 0;
        name = key.substr(25);
    } else if (key.size() > 27 && key.subequ(0, kTrustGm, 27)) {
        type = 1;
        name = key.substr(27);
    }
    RecLock g(_mutex);
    if (type >= 0) {
        TlsContext& c = _contexts[type];
        if (c._trustedCerts.count(name)) return true;
        String notAfter;
        if (__loadClientCert(value, type, notAfter)) {
            COMMON_LOG_AT(2, "Network", String("content:__loadClientCert ") + name + "; ssltype " + String(type));
            c._trustedCerts[name] = notAfter;
        }
        return true;
    }
    bool gm = key.subequ(0, "Network.GmTls.");
    if (!gm && !key.subequ(0, "Network.Tls.")) return false;
    TlsContext& c = _contexts[gm ? 1 : 0];
    String rest = key.substr(gm ? 14 : 12);
    if (rest == "SignCerts") {
        if (__initServerCtx(value, gm ? 1 : 0)) c._signCerts = value;
        return true;
    }
    if (rest == "ExternVerify") {
        c._externVerify = flagOf(value);
        return true;
    }
    if (rest == "VerifyMode") {
        c._verifyMode = value.toInt(1) != 0 ? 1 : 0;
        return true;
    }
    if (rest == "Password") {
        c._password = value;
        return true;
    }
    return false;
}

bool TlsManagerI::getConfig(const String& key, String& value)
{
    if (key == "Network.Cert.AcceptExpired") {
        value = _acceptExpired ? "1" : "0";
        return true;
    }
    bool gm = key.subequ(0, "Network.GmTls.");
    if (!gm && !key.subequ(0, "Network.Tls.")) return false;
    String rest = key.substr(gm ? 14 : 12);
    RecLock g(_mutex);
    const TlsContext& c = _contexts[gm ? 1 : 0];
    if (rest == "TrustedCerts") {
        value.clear();
        for (const auto& [n, t] : c._trustedCerts) value += n + ":" + t + ";";
        return true;
    }
    if (rest == "SignCerts") {
        value = c._signCerts;
        return true;
    }
    if (rest == "ExternVerify") {
        value = c._externVerify ? "1" : "0";
        return true;
    }
    if (rest == "VerifyMode") {
        value = String(c._verifyMode);
        return true;
    }
    return false; // passwords are never read back
}

bool TlsManagerI::__loadClientCert(const String& der, int type, String& notAfter)
{
    TlsContext& c = _contexts[type];
    if (der.empty() && !c._externVerify && c._verifyMode) return false;
    COMMON_LOG_AT(2, "Network", String("openssl version: ") + OpenSSL_version(0));
    if (!c._clientCtx) {
        c._clientCtx = SSL_CTX_new(type == 1 ? CNTLS_client_method() : TLS_client_method());
        if (!c._clientCtx) {
            COMMON_LOG_AT(0, "Network", String("content:__loadClientCert SSL_CTX_new failed:") + String(type));
            return false;
        }
        SSL_CTX_set_verify(c._clientCtx, c._verifyMode ? 1 : 0, nullptr);
    }
    if (der.empty()) return true;
    int n = 0;
    const char* bytes = der.getData(n, 0);
    BIO* bio = BIO_new_mem_buf(bytes, n);
    if (!bio) {
        COMMON_LOG_AT(0, "Network", String("content:__loadClientCert ") + der + " create bio failed");
        return false;
    }
    X509* cert = d2i_X509_bio(bio, nullptr);
    if (!cert) {
        COMMON_LOGFMT_AT(0, "Network", "content:__loadClientCert %s failed:%s", der.c_str(), errText().c_str());
        BIO_free(bio);
        return false;
    }
    const ASN1_TIME* t = X509_get0_notAfter(cert);
    if (t) {
        BIO* out = BIO_new(BIO_s_mem());
        if (out && ASN1_TIME_print(out, t) > 0) {
            char buf[128];
            int m = BIO_read(out, buf, 127);
            if (m > 0) {
                notAfter = String(buf, m);
                COMMON_LOG_AT(2, "Network", String("content:cert valid not after ") + notAfter);
            }
        }
        if (out) BIO_free(out);
    }
    bool ok = X509_STORE_add_cert(SSL_CTX_get_cert_store(c._clientCtx), cert) == 1;
    if (!ok) COMMON_LOG_AT(0, "Network", String("content:__loadClientCert add  ") + der + " to store failed.");
    X509_free(cert);
    BIO_free(bio);
    return ok;
}

bool TlsManagerI::__initServerCtx(const String& value, int type)
{
    TlsContext& c = _contexts[type];
    if (value == c._signCerts) return false;
    COMMON_LOG_AT(2, "Network", String("openssl version: ") + OpenSSL_version(0));
    if (value.empty()) {
        if (!c._serverCtx) return false;
        COMMON_LOG_AT(2, "Network", String("content:__initServerCtx clear:") + String(type));
        SSL_CTX_free(c._serverCtx);
        c._serverCtx = nullptr;
        return true;
    }
    SSL_CTX* ctx = type == 1 ? __createServerCtxGm(value) : __createServerCtx(value);
    if (!ctx) return false;
    if (c._serverCtx) SSL_CTX_free(c._serverCtx);
    COMMON_LOG_AT(2, "Network", String("content:__initServerCtx signCerts:") + value + ", type:" + String(type));
    c._serverCtx = ctx;
    return true;
}

SSL_CTX* TlsManagerI::__createServerCtx(const String& value)
{
    std::vector<String> parts;
    value.split(parts, ";", 1);
    if (parts.size() < 2) return nullptr;
    TmpUnlock u(&_mutex); // files can be slow to read
    SSL_CTX* ctx = nullptr;
    try {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) throw std::runtime_error("SSL_CTX_new failed.");
        SSL_CTX_set_verify(ctx, 0, nullptr);
        SSL_CTX_set_default_passwd_cb(ctx, &TlsManagerI::__tlsPasswdCb);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, this);
        const String& key = parts[0];
        const String& chain = parts[1];
        if (SSL_CTX_use_certificate_chain_file(ctx, chain.c_str()) != 1)
            throw std::runtime_error((String("load certifacte ") + chain + " failed:" + errText()).c_str());
        if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_ASN1) != 1) {
            String derErr = errText();
            ERR_clear_error();
            if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error(
                    (String("load private ") + key + " failed: pem " + errText() + ", DER " + derErr).c_str());
        }
        if (SSL_CTX_check_private_key(ctx) != 1)
            throw std::runtime_error((String("invalid private key ") + key + ":" + errText()).c_str());
    } catch (const std::exception& e) {
        if (ctx) SSL_CTX_free(ctx);
        COMMON_LOG_AT(1, "Network", String("content:__createServerCtx failed reason: ") + e.what());
        ERR_clear_error();
        return nullptr;
    }
    ERR_clear_error();
    return ctx;
}

SSL_CTX* TlsManagerI::__createServerCtxGm(const String& value)
{
    std::vector<String> parts;
    value.split(parts, ";", 5);
    if (parts.size() < 4) return nullptr;
    TmpUnlock u(&_mutex);
    SSL_CTX* ctx = nullptr;
    try {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) throw std::runtime_error("SSL_CTX_new failed.");
        SSL_CTX_set_verify(ctx, 0, nullptr);
        SSL_CTX_set_default_passwd_cb(ctx, &TlsManagerI::__gmtlsPasswdCb);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, this);
        if (SSL_CTX_use_certificate_chain_file(ctx, parts[0].c_str()) <= 0)
            throw std::runtime_error((String("load certifacte ") + parts[0] + " failed:" + errText()).c_str());
        if (SSL_CTX_use_PrivateKey_file(ctx, parts[1].c_str(), SSL_FILETYPE_PEM) <= 0)
            throw std::runtime_error((String("load private ") + parts[1] + " failed:" + errText()).c_str());
        if (SSL_CTX_use_enc_certificate_file(ctx, parts[2].c_str(), SSL_FILETYPE_PEM) <= 0)
            throw std::runtime_error((String("load enc certifacte ") + parts[2] + " failed:" + errText()).c_str());
        if (SSL_CTX_use_enc_PrivateKey_file(ctx, parts[3].c_str(), SSL_FILETYPE_PEM) <= 0)
            throw std::runtime_error((String("load enc private ") + parts[3] + " failed:" + errText()).c_str());
        if (!SSL_CTX_check_private_key(ctx))
            throw std::runtime_error("Private key does not match the certificate public key");
        if (!SSL_CTX_check_enc_private_key(ctx))
            throw std::runtime_error("Enc private key does not match the certificate public key");
        if (parts.size() == 5 && SSL_CTX_load_verify_locations(ctx, parts[4].c_str(), nullptr) != 1)
            throw std::runtime_error((String("invalid ca ") + parts[4]).c_str());
    } catch (const std::exception& e) {
        if (ctx) SSL_CTX_free(ctx);
        COMMON_LOG_AT(1, "Network", String("content:__createServerCtxGm failed reason: ") + e.what());
        ERR_clear_error();
        return nullptr;
    }
    ERR_clear_error();
    return ctx;
}

int TlsManagerI::passwd(int type, char* buf, int size)
{
    RecLock g(_mutex);
    const String& p = _contexts[type]._password;
    if (p.empty() || p.size() >= size) return 0;
    int n = 0;
    const char* d = p.getData(n, 0);
    std::memcpy(buf, d, static_cast<size_t>(n));
    return n;
}

int TlsManagerI::__tlsPasswdCb(char* buf, int size, int, void* user)
{
    return user ? static_cast<TlsManagerI*>(user)->passwd(0, buf, size) : 0;
}

int TlsManagerI::__gmtlsPasswdCb(char* buf, int size, int, void* user)
{
    return user ? static_cast<TlsManagerI*>(user)->passwd(1, buf, size) : 0;
}

Handle<NetSsl> TlsManagerI::createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type,
                                         const String& peerHost)
{
    RecLock g(_mutex);
    TlsContext& c = _contexts[type == SslGmTls ? 1 : 0];
    SSL_CTX* ctx = client ? c._clientCtx : c._serverCtx;
    if (client && !ctx) {
        String unused;
        __loadClientCert(String(), type, unused);
        ctx = c._clientCtx;
    }
    if (!ctx) {
        COMMON_LOG_AT(0, "Network", String("content:createNetSsl no context: type ") + String(static_cast<int>(type)) +
                                        (client ? " client" : " server"));
        return Handle<NetSsl>();
    }
    Handle<NetSslI> e = _countable ? new NetSslICountable(client, receiver) : new NetSslI(client, receiver);
    if (client) e->setPeerHost(peerHost);
    if (!e->init(ctx, c._verifyMode, c._externVerify, _acceptExpired)) {
        COMMON_LOG_AT(0, "Network", "content:createNetSsl init failed.");
        return Handle<NetSsl>();
    }
    return e.get();
}

bool TlsManagerI::readyForServer(SslType type)
{
    RecLock g(_mutex);
    return _contexts[type == SslGmTls ? 1 : 0]._serverCtx != nullptr;
}

bool TlsManagerI::readyForClient(SslType type)
{
    RecLock g(_mutex);
    int t = type == SslGmTls ? 1 : 0;
    if (_contexts[t]._clientCtx) return true;
    String unused;
    __loadClientCert(String(), t, unused);
    return _contexts[t]._clientCtx != nullptr;
}

} // namespace Common
