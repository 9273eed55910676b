/* SM4 block cipher (GB/T 32907-2016) and the SM4-ICM cipher type that joins
 * libsrtp's crypto kernel under id 17: RFC 3711 counter mode with SM4 in place
 * of AES-128. 30 bytes of key material: 16-byte key, 14-byte salt.
 *
 * A context belongs to one libsrtp stream direction; libsrtp serialises its
 * use. The descriptor's reference count is atomic. */
#ifndef WEXO_MME_MME_SM4_H
#define WEXO_MME_MME_SM4_H

#include <stdint.h>

#include "mme/mme_srtp_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

void Mme_SM4_set_key(const uint8_t *pucKey, uint32_t *piRoundKeys);
void Mme_SM4_encrypt(const uint8_t *pucIn, uint8_t *pucOut, const uint32_t *piRoundKeys);

typedef struct tagSRTP_SM4_ICM_CTX {
    uint8_t aucCounter[16];
    uint8_t aucOffset[16];
    uint32_t aiRoundKeys[32];
} ST_SRTP_SM4_ICM_CTX;

srtp_err_status_t srtp_sm4_icm_alloc(srtp_cipher_t **c, int key_len, int tag_len);
srtp_err_status_t srtp_sm4_icm_dealloc(srtp_cipher_t *c);
srtp_err_status_t srtp_sm4_icm_init(void *cv, const uint8_t *key);
srtp_err_status_t srtp_sm4_icm_set_iv(void *cv, uint8_t *iv, srtp_cipher_direction_t dir);
srtp_err_status_t srtp_sm4_icm_encrypt(void *cv, uint8_t *buf, unsigned int *bytes_to_encr);

extern const srtp_cipher_type_t srtp_sm4_icm;
extern debug_module_t srtp_mod_sm4_icm;
/* Live contexts of the type. */
int srtp_sm4_icm_ref_count(void);

#ifdef __cplusplus
}
#endif

#endif
