// GM TLS entry points. No GM/T 0024 library exists on this platform: these map onto OpenSSL, so
// "gmtls" peers of our own run standard TLS with the signing pair, and the encryption pair is
// loaded and checked but not used on the wire.
#pragma once

#include <openssl/ssl.h>

extern "C" {
const SSL_METHOD* CNTLS_client_method(void);
// Loads the encryption certificate (PEM) into the context; above 0 on success.
int SSL_CTX_use_enc_certificate_file(SSL_CTX* ctx, const char* file, int type);
// Loads the encryption private key with the context's password callback; above 0 on success.
int SSL_CTX_use_enc_PrivateKey_file(SSL_CTX* ctx, const char* file, int type);
// Non-zero when the encryption key matches the encryption certificate.
int SSL_CTX_check_enc_private_key(const SSL_CTX* ctx);
}
