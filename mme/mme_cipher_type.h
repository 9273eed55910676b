/* What the SM4-ICM and ZUC-EEA3 cipher types share: one allocation holding
 * libsrtp's cipher record and our state.
 *
 * libsrtp2 builds the RFC 3711 counter IV (SSRC in bytes 4-7, packet index in
 * bytes 8-13) and splits the session key into key and salt only for contexts
 * whose type carries an AES-ICM id; for any other id it hands over the bare
 * index, which would make consecutive packets share counter blocks. Our
 * contexts therefore point at a twin of the registered descriptor that
 * carries the AES-ICM id; the registered descriptors keep ids 16 and 17, the
 * context's algorithm field names the real cipher. */
#ifndef WEXO_MME_MME_CIPHER_TYPE_H
#define WEXO_MME_MME_CIPHER_TYPE_H

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "mme/mme_srtp_compat.h"

namespace wexo::mme {

constexpr int kCipherKeyMaterial = 30;

inline srtp_err_status_t cipherAlloc(srtp_cipher_t **c, int keyLen, size_t stateSize,
                                     const srtp_cipher_type_t *twin, int algorithm, std::atomic<int> &refs)
{
    if (!c)
        return srtp_err_status_bad_param;
    if (keyLen != kCipherKeyMaterial)
        return srtp_err_status_bad_param;
    auto *mem = static_cast<uint8_t *>(calloc(1, sizeof(srtp_cipher_t) + stateSize));
    if (!mem)
        return srtp_err_status_alloc_fail;
    auto *cipher = reinterpret_cast<srtp_cipher_t *>(mem);
    cipher->type = twin;
    cipher->state = mem + sizeof(srtp_cipher_t);
    cipher->key_len = kCipherKeyMaterial;
    cipher->algorithm = algorithm;
    refs.fetch_add(1);
    *c = cipher;
    return srtp_err_status_ok;
}

inline srtp_err_status_t cipherDealloc(srtp_cipher_t *c, size_t stateSize, std::atomic<int> &refs)
{
    if (!c)
        return srtp_err_status_bad_param;
    volatile uint8_t *p = static_cast<uint8_t *>(c->state);
    for (size_t i = 0; i < stateSize; i++)
        p[i] = 0;
    free(c);
    refs.fetch_sub(1);
    return srtp_err_status_ok;
}

inline srtp_cipher_type_t twinOf(srtp_cipher_type_t t)
{
    t.id = SRTP_AES_ICM_128;
    return t;
}

} // namespace wexo::mme

#endif
