// The packet hooks: outgoing RTP and RTCP to the stream's external send
// callback, the three encryption layers around the engine's packets, and
// the decode bypass that hands encoded frames to the application. Engine
// threads call them; each finds its stream by channel under the registry's
// shared lock and allocates nothing after the first packet of its kind.
#include "mme/mvdw_engine.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "mme/mme_enc_chain.h"
#include "video_engine/vie_receiver.h"
#include "video_engine/vie_sender.h"
#include "zos/zos_log.h"

// The engine's output buffers must take a packet of the chain's limit plus
// the room a protecting layer appends.
static_assert(ruvedor::ViESender::kEncryptBufferSize >= MME_ENC_SCRATCH_LEN);
static_assert(ruvedor::ViEReceiver::kDecryptBufferSize >= MME_ENC_BUF_LEN);

void MvdwVideoEngine::chainOut(int channel, bool bRtcp, unsigned char *in, unsigned char *out, int len, int *outLen)
{
    std::shared_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    ST_MVDW_STRM *s = Mvdw_StrmFromChannel(channel);
    if (!s || !outLen)
        return;
    int over = Mme_EncChainOut(s->dwId, s->astEncLayer, bRtcp, bRtcp ? &s->pcRtcpEncBuf : &s->pcEncBuf, in, out,
                               ruvedor::ViESender::kEncryptBufferSize, len, outLen);
    if (over)
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_WARN, "%s protected packet of %d bytes dropped.",
                         bRtcp ? "encrypt_rtcp" : "encrypt", over);
}

void MvdwVideoEngine::chainIn(int channel, bool bRtcp, unsigned char *in, unsigned char *out, int len, int *outLen,
                              const char *ip, uint16_t port)
{
    std::shared_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    ST_MVDW_STRM *s = Mvdw_StrmFromChannel(channel);
    if (!s || !outLen)
        return;
    int over = Mme_EncChainIn(s->dwId, s->astEncLayer, bRtcp, bRtcp ? &s->pcRtcpDecBuf : &s->pcDecBuf, in, out,
                              ruvedor::ViEReceiver::kDecryptBufferSize, len, outLen, ip, port);
    if (over)
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_WARN, "%s unprotected packet of %d bytes dropped.",
                         bRtcp ? "decrypt_rtcp" : "decrypt", over);
}

void MvdwVideoEngine::encrypt(int channel, unsigned char *in_data, unsigned char *out_data, int bytes_in,
                              int *bytes_out)
{
    chainOut(channel, false, in_data, out_data, bytes_in, bytes_out);
}

void MvdwVideoEngine::decrypt(int channel, unsigned char *in_data, unsigned char *out_data, int bytes_in,
                              int *bytes_out, const char *fromIP, uint16_t fromPort)
{
    chainIn(channel, false, in_data, out_data, bytes_in, bytes_out, fromIP, fromPort);
}

void MvdwVideoEngine::encrypt_rtcp(int channel, unsigned char *in_data, unsigned char *out_data, int bytes_in,
                                   int *bytes_out)
{
    chainOut(channel, true, in_data, out_data, bytes_in, bytes_out);
}

void MvdwVideoEngine::decrypt_rtcp(int channel, unsigned char *in_data, unsigned char *out_data, int bytes_in,
                                   int *bytes_out, const char *fromIP, uint16_t fromPort)
{
    chainIn(channel, true, in_data, out_data, bytes_in, bytes_out, fromIP, fromPort);
}

// The packet kind and extra value go to the application as the engine gave
// them; only the EN form counts what it took.
int MvdwVideoEngine::SendPacket(int channel, const void *data, int len, uint32_t layerWord, uint32_t reserved)
{
    std::shared_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    ST_MVDW_STRM *s = Mvdw_StrmFromChannel(channel);
    if (!s)
        return 0;
    const auto *p = static_cast<const uint8_t *>(data);
    if (s->pfnSendEN) {
        if (s->pfnSendEN(s->dwId, s->pSendCookie, p, len, reserved, layerWord == 1 ? 1 : 0) != 0)
            return 0;
        // Only this stream's RTP sending thread writes the counters; the
        // statistics timer reads them on the "MVD" task.
        std::atomic_ref<uint32_t>(s->dwEnSentBytes).fetch_add(static_cast<uint32_t>(len), std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(s->dwEnSentPkts).fetch_add(1, std::memory_order_relaxed);
        return len;
    }
    if (s->pfnSendE)
        return s->pfnSendE(s->dwId, s->pSendCookie, p, len, 1, 0) == 0 ? len : 0;
    if (s->pfnSendEL)
        return s->pfnSendEL(s->dwId, s->pSendCookie, p, len, 1, layerWord) == 0 ? len : 0;
    return 0;
}

// The EN form carries no RTCP.
int MvdwVideoEngine::SendRTCPPacket(int channel, const void *data, int len)
{
    std::shared_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    ST_MVDW_STRM *s = Mvdw_StrmFromChannel(channel);
    if (!s)
        return 0;
    const auto *p = static_cast<const uint8_t *>(data);
    if (s->pfnSendE && s->pfnSendE(s->dwId, s->pSendCookie, p, len, 0, 0) == 0)
        return len;
    if (s->pfnSendEL && s->pfnSendEL(s->dwId, s->pSendCookie, p, len, 0, 0) == 0)
        return len;
    return 0;
}

// An EN callback is asked with an empty packet whether it takes media now.
bool MvdwVideoEngine::SendingMedia(int channel)
{
    std::shared_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    ST_MVDW_STRM *s = Mvdw_StrmFromChannel(channel);
    if (!s)
        return false;
    if (s->pfnSendEN)
        return s->pfnSendEN(s->dwId, s->pSendCookie, nullptr, 0, 0, 1) == 0;
    return s->pfnSendE || s->pfnSendEL;
}

// Registered as a post-decode process only, so the engine never asks here.
int MvdwVideoEngine::Decode(int /*channelId*/, uint8_t /*payloadType*/, bool /*complete*/, uint32_t /*timeStamp*/,
                            const uint8_t * /*data*/, int /*fragmentCount*/, const uint32_t * /*fragmentLengths*/,
                            const uint32_t * /*fragmentOffsets*/)
{
    return 0;
}

int MvdwVideoEngine::OnEncodedImage(int channelId, uint8_t *data, int length)
{
    std::shared_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    ST_MVDW_STRM *s = Mvdw_StrmFromChannel(channelId);
    if (!s || !s->pfnDecodeBypass)
        return 1;
    return s->pfnDecodeBypass(s->dwId, s->pDecodeBypassCookie, data, length);
}

int MvdwVideoEngine::SetDecodeByPass(uint32_t iStrmId, PFN_MVDWDECODEBYPASS pfnCb, unsigned long ulCookie)
{
    ST_MVDW_STRM *s = strm(iStrmId, "SetDecodeByPass", "invalid stream.");
    if (!s)
        return MVD_ERR_STRM_ID;
    {
        // The decode thread reads callback and cookie as a pair.
        std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
        s->pfnDecodeBypass = pfnCb;
        s->pDecodeBypassCookie = reinterpret_cast<void *>(ulCookie);
    }
    if (s->iChnId == -1) {
        // The resume registers the process for the kept callback.
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "%s do nothing when suspended.",
                         "SetDecodeByPass");
        return 0;
    }
    int r = pfnCb ? Vie().RegisterDecodeProcess(s->iChnId, *this, false) : Vie().DeregisterDecodeProcess(s->iChnId);
    if (r != 0)
        return engineFail(iStrmId, "SetDecodeByPass", pfnCb ? "RegisterDecodeProcess" : "DeregisterDecodeProcess", r);
    return 0;
}

void Mvdw_FillHookSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    pstTbl->pfnSetDecodeByPass = Mvdw_Forward<&MvdwVideoEngine::SetDecodeByPass, uint32_t, PFN_MVDWDECODEBYPASS,
                                              unsigned long>;
}
