/* The encryption chain of a voice or video stream: up to three external
 * layers (ST_MME_ENC_LAYER) run over each packet, from layer 2 down to 0 on
 * the way out and from 0 up to 2 on the way in, so the SRTP layer (2) is
 * innermost.
 *
 * Buffers: the engine's output buffer holds iOutCap bytes; a chained layer
 * reads a copy of the previous result from the stream's scratch buffer of
 * that direction and packet kind (*ppucScratch, MME_ENC_SCRATCH_LEN bytes
 * for the way in and twice that for the way out, allocated on first use and
 * freed with the stream). No result longer than MME_ENC_BUF_LEN is passed on.
 *
 * Threads: one packet of each direction and kind at a time per stream (each
 * has its own scratch buffer); no lock is taken here. */
#ifndef WEXO_MME_MME_ENC_CHAIN_H
#define WEXO_MME_MME_ENC_CHAIN_H

#include <stdint.h>

#include <cstdlib>
#include <cstring>

#include "mme/mme_srtp.h"

#define MME_ENC_LAYERS 3
/* The largest packet the chain hands on. */
#define MME_ENC_BUF_LEN 1500
/* Room a protecting layer may append (tag and key index). */
#define MME_ENC_ROOM 64
#define MME_ENC_SCRATCH_LEN (MME_ENC_BUF_LEN + MME_ENC_ROOM)

/* The scratch buffer, made on first use; false when it cannot be made. */
inline bool Mme_EncScratch(uint8_t **pp, size_t n)
{
    if (!*pp)
        *pp = static_cast<uint8_t *>(std::malloc(n));
    return *pp != nullptr;
}

/* Outgoing. The first layer taking part reads the engine's input with the
 * length word as the engine set it; each later one reads a copy of the
 * previous output with the length word set to MME_ENC_BUF_LEN. A layer
 * writes into the engine's buffer when its input leaves MME_ENC_ROOM free
 * there, else into scratch. A result of 0 (or below) drops the packet
 * (*piOutLen 0); with no layer the packet is copied unchanged. Returns 0, or
 * the length of a result over MME_ENC_BUF_LEN that was dropped, for the
 * caller's warning. */

inline int Mme_EncChainOut(uint32_t iStrmId, const ST_MME_ENC_LAYER *pstLayers, bool bRtcp, uint8_t **ppucScratch,
                           const uint8_t *pucIn, uint8_t *pucOut, int iOutCap, int iLen, int *piOutLen)
{
    if (!piOutLen)
        return 0;
    if (!pucIn || !pucOut || iLen <= 0 || iLen > iOutCap) {
        *piOutLen = 0;
        return 0;
    }
    bool took = false;
    const uint8_t *src = pucIn;
    int srcLen = iLen;
    for (int i = MME_ENC_LAYERS - 1; i >= 0; i--) {
        const ST_MME_ENC_LAYER &e = pstLayers[i];
        PFN_MMESRTPPROTECT hook = bRtcp ? e.pfnEncryptRtcp : e.pfnEncrypt;
        if (!e.bEnable || !hook)
            continue;
        bool direct = srcLen + MME_ENC_ROOM <= iOutCap;
        if ((took || !direct) && !Mme_EncScratch(ppucScratch, 2 * MME_ENC_SCRATCH_LEN)) {
            *piOutLen = 0;
            return 0;
        }
        if (took) {
            std::memcpy(*ppucScratch, pucOut, static_cast<size_t>(*piOutLen));
            src = *ppucScratch;
            srcLen = *piOutLen;
            *piOutLen = MME_ENC_BUF_LEN;
            direct = srcLen + MME_ENC_ROOM <= iOutCap;
        }
        took = true;
        uint8_t *dst = direct ? pucOut : *ppucScratch + MME_ENC_SCRATCH_LEN;
        hook(iStrmId, static_cast<ST_MME_SRTP_MGR *>(e.pCookie), src, dst, srcLen, piOutLen);
        int n = *piOutLen;
        if (n <= 0 || n > MME_ENC_BUF_LEN) {
            *piOutLen = 0;
            return n > 0 ? n : 0;
        }
        if (!direct)
            std::memcpy(pucOut, dst, static_cast<size_t>(n));
    }
    if (!took) {
        std::memcpy(pucOut, pucIn, static_cast<size_t>(iLen));
        *piOutLen = iLen;
    }
    return 0;
}

/* Incoming: the same with the layers 0, 1, 2, the source address passed to
 * each; a result of 0 or below ends the chain and stays in *piOutLen. An
 * input over MME_ENC_BUF_LEN bytes (no sender of ours makes one) is dropped
 * with -1 before any layer sees it. Returns as Mme_EncChainOut. */
inline int Mme_EncChainIn(uint32_t iStrmId, const ST_MME_ENC_LAYER *pstLayers, bool bRtcp, uint8_t **ppucScratch,
                          const uint8_t *pucIn, uint8_t *pucOut, int iOutCap, int iLen, int *piOutLen,
                          const char *pcIp, uint16_t wPort)
{
    if (!piOutLen)
        return 0;
    if (!pucIn || !pucOut || iLen <= 0 || iLen > MME_ENC_BUF_LEN || iLen > iOutCap) {
        *piOutLen = -1;
        return 0;
    }
    bool took = false;
    const uint8_t *src = pucIn;
    int srcLen = iLen;
    for (int i = 0; i < MME_ENC_LAYERS; i++) {
        const ST_MME_ENC_LAYER &e = pstLayers[i];
        PFN_MMESRTPUNPROTECT hook = bRtcp ? e.pfnDecryptRtcp : e.pfnDecrypt;
        if (!e.bEnable || !hook)
            continue;
        if (took) {
            if (!Mme_EncScratch(ppucScratch, MME_ENC_SCRATCH_LEN)) {
                *piOutLen = -1;
                return 0;
            }
            std::memcpy(*ppucScratch, pucOut, static_cast<size_t>(*piOutLen));
            src = *ppucScratch;
            srcLen = *piOutLen;
            *piOutLen = MME_ENC_BUF_LEN;
        }
        took = true;
        hook(iStrmId, static_cast<ST_MME_SRTP_MGR *>(e.pCookie), src, pucOut, srcLen, piOutLen, pcIp, wPort);
        int n = *piOutLen;
        if (n <= 0)
            return 0;
        if (n > MME_ENC_BUF_LEN) {
            *piOutLen = -1;
            return n;
        }
    }
    if (!took) {
        std::memcpy(pucOut, pucIn, static_cast<size_t>(iLen));
        *piOutLen = iLen;
    }
    return 0;
}

#endif
