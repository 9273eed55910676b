/* SRTP manager of one voice or video stream: its send and receive key
 * parameters, one libsrtp session with a stream per SSRC and direction (made
 * lazily, kept for the manager's life so that no index or replay window is
 * ever forgotten; past MME_SRTP_STRM_MAX per direction a new SSRC is refused),
 * and the four packet hooks that the stream's adapter installs as encryption
 * layer 2.
 *
 * Parameter sets are checked when they are set: one the manager cannot honour
 * is refused (-1, an error line, nothing stored), so a direction without an
 * accepted set sends and takes nothing. A change that keeps the key updates
 * the streams in place (indexes and SRTCP replay state kept); a new key makes
 * them afresh.
 *
 * Threads: one mutex per manager guards the session, both SSRC lists and the
 * parameter sets; the hooks run on the engine's send and receive threads, the
 * setters and enable calls on the caller's. Init and Destroy are not
 * concurrent with anything else on the manager.
 *
 * Buffers: every hook's output buffer holds at least the input length plus
 * SRTP_MAX_TRAILER_LEN bytes.
 *
 * Keys are secrets: no log line carries key material. */
#ifndef WEXO_MME_MME_SRTP_H
#define WEXO_MME_MME_SRTP_H

#include <stdint.h>

#include "mme/mme_srtp_compat.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MME_SRTP_KEY_MAX 64
/* SSRCs per direction: a libsrtp stream costs about 30 KB. */
#define MME_SRTP_STRM_MAX 64
#define MME_SRTP_ENCRYPT_SLOT 2

/* Parameter values. */
#define MME_SRTP_CIPHER_AES 1
#define MME_SRTP_CIPHER_ZUC 2
#define MME_SRTP_CIPHER_SM4 3
#define MME_SRTP_AUTH_HMAC_SHA1 1

typedef struct tagMME_SRTP_PARM {
    uint8_t ucCipher;
    uint8_t ucAuth;
    uint8_t ucRtpSvc;
    uint8_t ucRtcpSvc;
    int iKeyLen;
    int iAuthKeyLen;
    int iTagLen;
    uint8_t aucKey[MME_SRTP_KEY_MAX];
} ST_MME_SRTP_PARM;

typedef struct tagMME_SSRC_LIST {
    uint32_t aiSsrc[MME_SRTP_STRM_MAX];
    uint32_t iCount;
} ST_MME_SSRC_LIST;

struct tagMME_SRTP_MGR;

typedef int (*PFN_MMESRTPPROTECT)(uint32_t iStrmId, struct tagMME_SRTP_MGR *pstMgr, const uint8_t *pucIn,
                                  uint8_t *pucOut, int iLen, int *piOutLen);
typedef int (*PFN_MMESRTPUNPROTECT)(uint32_t iStrmId, struct tagMME_SRTP_MGR *pstMgr, const uint8_t *pucIn,
                                    uint8_t *pucOut, int iLen, int *piOutLen, const char *pcRmtAddr,
                                    uint16_t wRmtPort);
typedef int (*PFN_MMESRTPINSTALL)(uint32_t iStrmId, int iSlot, struct tagMME_SRTP_MGR *pstMgr,
                                  PFN_MMESRTPPROTECT pfnRtpProtect, PFN_MMESRTPUNPROTECT pfnRtpUnprotect,
                                  PFN_MMESRTPPROTECT pfnRtcpProtect, PFN_MMESRTPUNPROTECT pfnRtcpUnprotect);
typedef int (*PFN_MMESRTPENABLE)(uint32_t iStrmId, int iSlot, int bOn);

typedef struct tagMME_SRTP_MGR {
    int bOpen;
    uint32_t iStrmId;
    ST_MME_SSRC_LIST *pstSendSsrcs;
    ST_MME_SSRC_LIST *pstRecvSsrcs;
    uint8_t ucSendEnable;
    uint8_t ucRecvEnable;
    uint8_t ucSendChanged;
    uint8_t ucRecvChanged;
    ST_MME_SRTP_PARM stSendParm;
    ST_MME_SRTP_PARM stRecvParm;
    srtp_t pstSession;
    const char *pcLogName;
    PFN_MMESRTPINSTALL pfnInstall;
    PFN_MMESRTPENABLE pfnEnable;
    int iReplayFails;
    ST_ZOS_MUTEX stMutex;
    uint8_t ucMutexMade;
    /* The sets the direction's streams were made from. */
    ST_MME_SRTP_PARM stSendLive;
    ST_MME_SRTP_PARM stRecvLive;
    /* New SSRCs refused for want of room, per direction. */
    int iSendRefusals;
    int iRecvRefusals;
} ST_MME_SRTP_MGR;

/* One external encryption layer of a voice or video stream: its switch,
 * cookie and packet hooks. */
typedef struct tagMME_ENC_LAYER {
    uint32_t bEnable;
    void *pCookie;
    PFN_MMESRTPPROTECT pfnEncrypt;
    PFN_MMESRTPUNPROTECT pfnDecrypt;
    PFN_MMESRTPPROTECT pfnEncryptRtcp;
    PFN_MMESRTPUNPROTECT pfnDecryptRtcp;
} ST_MME_ENC_LAYER;

int Mme_SrtpInit(ST_MME_SRTP_MGR *pstMgr, uint32_t iStrmId, const char *pcLogName, PFN_MMESRTPINSTALL pfnInstall,
                 PFN_MMESRTPENABLE pfnEnable);
void Mme_SrtpDestroy(ST_MME_SRTP_MGR *pstMgr);
/* -1 (nothing stored, an error line) for a set the manager cannot honour:
 * cipher 1 (AES-ICM: 30, 38 or 46 bytes of key and salt), 2 (ZUC-EEA3) or
 * 3 (SM4-ICM: 30 bytes); authentication 0 (none) or 1 (HMAC-SHA1 with a key of
 * 1 to 64 bytes and a tag of 1 to 20); services 1 to 3 each, authentication
 * among them only with HMAC-SHA1. */
int Mme_SrtpSetSendParm(ST_MME_SRTP_MGR *pstMgr, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen,
                        int iTagLen, const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc);
int Mme_SrtpSetRecvParm(ST_MME_SRTP_MGR *pstMgr, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen,
                        int iTagLen, const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc);
int Mme_SrtpEnableSend(ST_MME_SRTP_MGR *pstMgr, int bOn);
int Mme_SrtpEnableRecv(ST_MME_SRTP_MGR *pstMgr, int bOn);

int Mme_SrtpEncrypt(uint32_t iStrmId, ST_MME_SRTP_MGR *pstMgr, const uint8_t *pucIn, uint8_t *pucOut, int iLen,
                    int *piOutLen);
int Mme_SrtcpEncrypt(uint32_t iStrmId, ST_MME_SRTP_MGR *pstMgr, const uint8_t *pucIn, uint8_t *pucOut, int iLen,
                     int *piOutLen);
int Mme_SrtpDecrypt(uint32_t iStrmId, ST_MME_SRTP_MGR *pstMgr, const uint8_t *pucIn, uint8_t *pucOut, int iLen,
                    int *piOutLen, const char *pcRmtAddr, uint16_t wRmtPort);
int Mme_SrtcpDecrypt(uint32_t iStrmId, ST_MME_SRTP_MGR *pstMgr, const uint8_t *pucIn, uint8_t *pucOut, int iLen,
                     int *piOutLen, const char *pcRmtAddr, uint16_t wRmtPort);

#ifdef __cplusplus
}
#endif

#endif
