/* ZUC stream cipher (version 1.6) with the 128-EEA3 IV of the 3GPP
 * confidentiality algorithm, as the cipher type that joins libsrtp's crypto
 * kernel under id 16. 30 bytes of key material: 16-byte key, 14-byte salt.
 * COUNT, BEARER and DIRECTION come from the SRTP IV as 128-EEA3 peers expect;
 * the rest of the SSRC and of the 48-bit packet index enters the ZUC IV too
 * (docs/mme.md), so no two packets of one key share keystream.
 *
 * A context belongs to one libsrtp stream direction; libsrtp serialises its
 * use. */
#ifndef WEXO_MME_MME_ZUC_H
#define WEXO_MME_MME_ZUC_H

#include <stdint.h>

#include "mme/mme_srtp_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagZUC_STATE {
    uint32_t aiLfsr[16];
    uint32_t iR1;
    uint32_t iR2;
    uint32_t aiX[4];
} ST_ZUC_STATE;

typedef struct tagSRTP_ZUC_EEA3_CTX {
    uint8_t aucKey[16];
    uint8_t aucOffset[16];
    ST_ZUC_STATE stState;
    uint32_t iWord;
    uint32_t iPos; /* next unused byte of iWord, 0..4 (4: none left) */
} ST_SRTP_ZUC_EEA3_CTX;

/* 128-EEA3 IV from COUNT, BEARER (5 bits) and DIRECTION (1 bit). */
void ZUC_Vector_Init(uint32_t iCount, uint8_t ucBearer, uint8_t ucDirection, uint8_t *pucIv);
/* Loads key and IV and runs the 32 initialisation rounds. */
void ZUC_Reg_Init(ST_ZUC_STATE *pstState, const uint8_t *pucKey, const uint8_t *pucIv);
/* The first working step, output discarded. */
void ZUC_EEA3_KS_Begin(ST_ZUC_STATE *pstState);
uint32_t ZUC_EEA3_KS_Get_U(ST_ZUC_STATE *pstState);

srtp_err_status_t srtp_zuc_eea3_alloc(srtp_cipher_t **c, int key_len, int tag_len);
srtp_err_status_t srtp_zuc_eea3_dealloc(srtp_cipher_t *c);
srtp_err_status_t srtp_zuc_eea3_init(void *cv, const uint8_t *key);
srtp_err_status_t srtp_zuc_eea3_set_iv(void *cv, uint8_t *iv, srtp_cipher_direction_t dir);
srtp_err_status_t srtp_zuc_eea3_encrypt(void *cv, uint8_t *buf, unsigned int *bytes_to_encr);

extern const srtp_cipher_type_t srtp_zuc_eea3;
extern debug_module_t srtp_mod_zuc_eea3;
int srtp_zuc_eea3_ref_count(void);

#ifdef __cplusplus
}
#endif

#endif
