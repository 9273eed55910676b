/* The libsrtp 1.x names the media engine is written against, over libsrtp
 * 2.x as Debian ships it, plus the two kernel entry points libsrtp2 exports
 * without declaring them. */
#ifndef WEXO_MME_MME_SRTP_COMPAT_H
#define WEXO_MME_MME_SRTP_COMPAT_H

#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef srtp_err_status_t err_status_t;
typedef srtp_cipher_type_t cipher_type_t;
typedef srtp_cipher_t cipher_t;
typedef srtp_cipher_test_case_t cipher_test_case_t;
typedef srtp_cipher_type_id_t cipher_type_id_t;
typedef srtp_crypto_policy_t crypto_policy_t;
typedef srtp_cipher_direction_t cipher_direction_t;

#define err_status_ok srtp_err_status_ok
#define err_status_fail srtp_err_status_fail
#define err_status_bad_param srtp_err_status_bad_param
#define err_status_alloc_fail srtp_err_status_alloc_fail
#define err_status_terminus srtp_err_status_terminus
#define err_status_replay_fail srtp_err_status_replay_fail


#define NULL_CIPHER SRTP_NULL_CIPHER
#define AES_ICM SRTP_AES_ICM_128
#define NULL_AUTH SRTP_NULL_AUTH
#define HMAC_SHA1 SRTP_HMAC_SHA1

/* The system's two cipher ids beside AES-ICM (1). */
#define ZUC_EEA3 16
#define SM4_ICM 17

#define octet_string_hex_string srtp_octet_string_hex_string
char *srtp_octet_string_hex_string(const void *s, int length);

/* libsrtp2's debug-module record (internal in 2.x; same layout). */
typedef struct {
    int on;
    const char *name;
} debug_module_t;

srtp_err_status_t srtp_crypto_kernel_load_cipher_type(const srtp_cipher_type_t *ct, srtp_cipher_type_id_t id);

#ifdef __cplusplus
}
#endif

#endif
