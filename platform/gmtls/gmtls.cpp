/*
 * Keeps a second certificate and key, the encryption pair, beside the ones OpenSSL itself holds in
 * an SSL_CTX. The pair hangs on the context as ex_data: the loaders create it on demand, and
 * OpenSSL calls back to free it with the context. Certificate and key may be loaded in either
 * order, then checked against each other.
 */
#include "platform/gmtls/gmtls.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>

namespace {
struct EncPair {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
};

// OpenSSL also calls this for contexts that never had a pair, hence the null test.
void freePair(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*)
{
    EncPair* p = static_cast<EncPair*>(ptr);
    if (!p) return;
    X509_free(p->cert);
    EVP_PKEY_free(p->key);
    delete p;
}

int pairIndex()
{
    // Registered once; a new index per call would lose pairs stored earlier.
    static int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freePair);
    return idx;
}

EncPair* pairOf(const SSL_CTX* ctx, bool make)
{
    EncPair* p = static_cast<EncPair*>(SSL_CTX_get_ex_data(ctx, pairIndex()));
    if (!p && make) {
        p = new EncPair;
        if (!SSL_CTX_set_ex_data(const_cast<SSL_CTX*>(ctx), pairIndex(), p)) {
            delete p;
            return nullptr;
        }
    }
    return p;
}
} // namespace

extern "C" {

const SSL_METHOD* CNTLS_client_method(void) { return TLS_client_method(); }

int SSL_CTX_use_enc_certificate_file(SSL_CTX* ctx, const char* file, int type)
{
    if (!ctx || !file || type != SSL_FILETYPE_PEM) return 0;
    FILE* f = std::fopen(file, "rb");
    if (!f) return 0;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EncPair* p = cert ? pairOf(ctx, true) : nullptr;
    if (!p) {
        X509_free(cert);
        return 0;
    }
    // The old certificate goes only after the new one has loaded, so a failed reload keeps it.
    X509_free(p->cert);
    p->cert = cert;
    return 1;
}

int SSL_CTX_use_enc_PrivateKey_file(SSL_CTX* ctx, const char* file, int type)
{
    if (!ctx || !file || type != SSL_FILETYPE_PEM) return 0;
    FILE* f = std::fopen(file, "rb");
    if (!f) return 0;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, SSL_CTX_get_default_passwd_cb(ctx),
                                        SSL_CTX_get_default_passwd_cb_userdata(ctx));
    std::fclose(f);
    EncPair* p = key ? pairOf(ctx, true) : nullptr;
    if (!p) {
        EVP_PKEY_free(key);
        return 0;
    }
    EVP_PKEY_free(p->key);
    p->key = key;
    return 1;
}

int SSL_CTX_check_enc_private_key(const SSL_CTX* ctx)
{
    // Passes false so that checking never attaches an empty pair.
    EncPair* p = ctx ? pairOf(ctx, false) : nullptr;
    if (!p || !p->cert || !p->key) return 0;
    return X509_check_private_key(p->cert, p->key);
}
}
