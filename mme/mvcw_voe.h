/* The voice adapter's road to the voice engine: one object that holds the
 * engine and its sub-interfaces and makes every engine call the adapter
 * makes, each under the name of the engine operation. A test double derives
 * from it and answers in Intercept (recording the call and its arguments as
 * text), so the adapter's call sequences can be checked step by step and any
 * step made to fail; the real object passes every call to the engine.
 *
 * Threads: the calls run on the caller's thread; the adapter makes them
 * under the voice environment mutex or on the "MVC" task. */
#ifndef WEXO_MME_MVCW_VOE_H
#define WEXO_MME_MVCW_VOE_H

#include <stdint.h>

#include <sstream>
#include <string>

#include "modules/interface/module_common_types.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_dtmf.h"
#include "voice_engine/main/interface/voe_encryption.h"
#include "voice_engine/main/interface/voe_hardware.h"
#include "voice_engine/main/interface/voe_neteq_stats.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/interface/voe_volume_control.h"

namespace mvcw_detail {
inline void put(std::ostringstream &o, const char *s)
{
    o << (s ? s : "null");
}
inline void put(std::ostringstream &o, bool b)
{
    o << (b ? 1 : 0);
}
template <class T> void put(std::ostringstream &o, const T &v)
{
    o << v;
}
inline void put(std::ostringstream &o, unsigned char v)
{
    o << static_cast<unsigned>(v);
}
inline void put(std::ostringstream &o, char v)
{
    o << static_cast<int>(v);
}
} // namespace mvcw_detail

class MvcwVoe {
public:
    /* A new engine with its sub-interfaces; null engine when creation fails. */
    MvcwVoe();
    virtual ~MvcwVoe();
    MvcwVoe(const MvcwVoe &) = delete;
    MvcwVoe &operator=(const MvcwVoe &) = delete;

    /* Without an engine (a double, or a failed creation). */
    struct NoEngine {};
    explicit MvcwVoe(NoEngine) {}

    ruvedor::VoiceEngine *Engine() const { return m_pEngine; }
    bool HasEngine() const { return m_pEngine != nullptr || m_bDouble; }

    /* A double answers a call here: true and *piResult when it takes the
     * call (the engine is then not called). */
    virtual bool Intercept(const char *pcName, const std::string &args, int *piResult)
    {
        (void)pcName, (void)args, (void)piResult;
        return false;
    }

    template <class... A> static std::string Args(const A &...a)
    {
        std::ostringstream o;
        int n = 0;
        ((o << (n++ ? "," : ""), mvcw_detail::put(o, a)), ...);
        return o.str();
    }

#define MVCW_VOE_CALL(iface, Name, params, argv, text)                                                           \
    int Name params                                                                                               \
    {                                                                                                             \
        int r = -1;                                                                                               \
        if (Intercept(#Name, Args text, &r))                                                                      \
            return r;                                                                                             \
        return iface ? iface->Name argv : -1;                                                                     \
    }

    /* VoEBase */
    MVCW_VOE_CALL(m_pBase, Init, (), (nullptr), ())
    MVCW_VOE_CALL(m_pBase, Terminate, (), (), ())
    MVCW_VOE_CALL(m_pBase, CreateChannel, (), (), ())
    MVCW_VOE_CALL(m_pBase, DeleteChannel, (int c), (c), (c))
    MVCW_VOE_CALL(m_pBase, LastError, (), (), ())
    MVCW_VOE_CALL(m_pBase, SetLocalReceiver, (int c, int port, int rtcp, const char *ip), (c, port, rtcp, ip, nullptr),
                  (c, port, rtcp, ip))
    MVCW_VOE_CALL(m_pBase, SetSendDestination, (int c, int port, const char *ip, int src, int rtcp),
                  (c, port, ip, src, rtcp), (c, port, ip, src, rtcp))
    MVCW_VOE_CALL(m_pBase, StartReceive, (int c), (c), (c))
    MVCW_VOE_CALL(m_pBase, StopReceive, (int c, bool rtpOnly), (c, rtpOnly), (c, rtpOnly))
    MVCW_VOE_CALL(m_pBase, StartPlayout, (int c), (c), (c))
    MVCW_VOE_CALL(m_pBase, StopPlayout, (int c), (c), (c))
    MVCW_VOE_CALL(m_pBase, StartSend, (int c), (c), (c))
    MVCW_VOE_CALL(m_pBase, StopSend, (int c), (c), (c))
    MVCW_VOE_CALL(m_pBase, SetPlayoutMixedChannelStatus, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pBase, SetJitterBuffer, (int c, int init, int max), (c, init, max), (c, init, max))
    MVCW_VOE_CALL(m_pBase, GetJitterBuffer, (int c, int &init, int &max), (c, init, max), (c))
    MVCW_VOE_CALL(m_pBase, SetTraceFilter, (unsigned f), (f), (f))
    MVCW_VOE_CALL(m_pBase, SetTraceFile, (const char *name, int next, int count, int size), (name, next, count, size),
                  (name, next, count, size))
    MVCW_VOE_CALL(m_pBase, SetTraceCallback, (ruvedor::TraceCallback * cb), (cb), (cb != nullptr))
    MVCW_VOE_CALL(m_pBase, RegisterVoiceEngineObserver, (ruvedor::VoiceEngineObserver & o), (o), ())

    /* VoECodec */
    MVCW_VOE_CALL(m_pCodec, SetSendCodec, (int c, const ruvedor::CodecInst &ci), (c, ci), (c, Cdc(ci)))
    MVCW_VOE_CALL(m_pCodec, SetRecPayloadType, (int c, const ruvedor::CodecInst &ci), (c, ci), (c, Cdc(ci)))
    MVCW_VOE_CALL(m_pCodec, SetSendCNPayloadType, (int c, int pt, ruvedor::PayloadFrequencies f), (c, pt, f),
                  (c, pt, static_cast<int>(f)))
    MVCW_VOE_CALL(m_pCodec, SetVADStatus, (int c, bool on, ruvedor::VadModes m, bool noDtx), (c, on, m, noDtx),
                  (c, on, static_cast<int>(m), noDtx))
    MVCW_VOE_CALL(m_pCodec, SetAMREncFormat, (int c, ruvedor::AmrMode m), (c, m), (c, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pCodec, SetAMRDecFormat, (int c, ruvedor::AmrMode m), (c, m), (c, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pCodec, SetAMRWbEncFormat, (int c, ruvedor::AmrMode m), (c, m), (c, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pCodec, SetAMRWbDecFormat, (int c, ruvedor::AmrMode m), (c, m), (c, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pCodec, SetOpusMode, (int c, ruvedor::OpusMode m), (c, m), (c, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pCodec, SetAudioArs, (int c, bool on, bool flag), (c, on, flag), (c, on, flag))
    MVCW_VOE_CALL(m_pCodec, SetAudioArsParams, (int c, unsigned lo, unsigned hi), (c, lo, hi), (c, lo, hi))

    /* The engine's codec list; a double gives its own. */
    virtual int NumOfCodecs() { return m_pCodec ? m_pCodec->NumOfCodecs() : 0; }
    virtual int GetCodec(int i, ruvedor::CodecInst &ci) { return m_pCodec ? m_pCodec->GetCodec(i, ci) : -1; }
    /* The first engine codec of that name (and clock rate unless -1). */
    bool FindCodec(const char *pcName, int iRate, ruvedor::CodecInst &ci);

    /* VoEVolumeControl */
    MVCW_VOE_CALL(m_pVolume, SetOutputMute, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pVolume, SetInputMute, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pVolume, SetChannelOutputVolumeScaling, (int c, float f), (c, f), (c, f))
    MVCW_VOE_CALL(m_pVolume, SetChannelInputVolumeScaling, (int c, float f), (c, f), (c, f))

    /* VoEDtmf */
    MVCW_VOE_CALL(m_pDtmf, SendTelephoneEvent, (int c, int ev, bool oob, int ms, int att), (c, ev, oob, ms, att),
                  (c, ev, oob, ms, att))
    MVCW_VOE_CALL(m_pDtmf, SetSendTelephoneEventPayloadType, (int c, unsigned char pt), (c, pt), (c, pt))
    MVCW_VOE_CALL(m_pDtmf, RegisterTelephoneEventDetection,
                  (int c, ruvedor::TelephoneEventDetectionMethods m, ruvedor::VoETelephoneEventObserver &o), (c, m, o),
                  (c, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pDtmf, DeRegisterTelephoneEventDetection, (int c), (c), (c))
    MVCW_VOE_CALL(m_pDtmf, SetDtmfFeedbackStatus, (bool on, bool direct), (on, direct), (on, direct))

    /* VoERTP_RTCP */
    MVCW_VOE_CALL(m_pRtp, RegisterRTCPObserver, (int c, ruvedor::VoERTCPObserver & o), (c, o), (c))
    MVCW_VOE_CALL(m_pRtp, DeRegisterRTCPObserver, (int c), (c), (c))
    MVCW_VOE_CALL(m_pRtp, RegisterRTPObserver, (int c, ruvedor::VoERTPObserver & o), (c, o), (c))
    MVCW_VOE_CALL(m_pRtp, DeRegisterRTPObserver, (int c), (c), (c))
    MVCW_VOE_CALL(m_pRtp, SetLocalSSRC, (int c, unsigned ssrc), (c, ssrc), (c, ssrc))
    MVCW_VOE_CALL(m_pRtp, SetRTPAudioLevelIndicationStatus, (int c, bool on, unsigned char id, bool send),
                  (c, on, id, send), (c, on, id, send))
    MVCW_VOE_CALL(m_pRtp, SetRTCPStatus, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pRtp, EnableRtcpMux, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pRtp, SetRTPKeepaliveStatus, (int c, bool on, int pt, int s), (c, on, pt, s), (c, on, pt, s))
    MVCW_VOE_CALL(m_pRtp, ResetSsrcOnSeqWrap, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pRtp, SetFECStatus, (int c, ruvedor::FecMode m, int pt), (c, m, pt), (c, static_cast<int>(m), pt))
    MVCW_VOE_CALL(m_pRtp, SetNACKFECStatus, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pRtp, SetRTXReceiveStatus, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pRtp, SetRTXSendStatus, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pRtp, SetRTXSendPayloadType, (int c, char rtx, char apt), (c, rtx, apt), (c, rtx, apt))
    MVCW_VOE_CALL(m_pRtp, SetRTXReceivePayloadType, (int c, char rtx, char apt), (c, rtx, apt), (c, rtx, apt))
    MVCW_VOE_CALL(m_pRtp, SetAntiLossStatus, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pRtp, SendApplicationDefinedRTCPPacket,
                  (int c, unsigned char sub, unsigned name, const char *data, unsigned short len),
                  (c, sub, name, data, len), (c, sub, name, len))
    MVCW_VOE_CALL(m_pRtp, SetRTCPName, (int c, const unsigned char *name, unsigned char len), (c, name, len),
                  (c, len))

    /* VoEAudioProcessing */
    MVCW_VOE_CALL(m_pApm, SetConfStatus, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pApm, GetConfStatus, (int c, bool &on), (c, on), (c))
    MVCW_VOE_CALL(m_pApm, SetRxAgcStatus, (int c, bool on, ruvedor::AgcModes m), (c, on, m),
                  (c, on, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pApm, GetRxAgcConfig, (int c, ruvedor::AgcConfig &cfg), (c, cfg), (c))
    MVCW_VOE_CALL(m_pApm, SetRxAgcConfig, (int c, ruvedor::AgcConfig cfg), (c, cfg), (c, cfg.targetLeveldBOv))
    MVCW_VOE_CALL(m_pApm, SetRxNsStatus, (int c, bool on, ruvedor::NsModes m), (c, on, m),
                  (c, on, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pApm, SetAgcStatus, (bool on, ruvedor::AgcModes m), (on, m), (on, static_cast<int>(m)))

    /* VoENetwork */
    MVCW_VOE_CALL(m_pNet, RegisterExternalTransport, (int c, ruvedor::Transport & t), (c, t), (c))
    MVCW_VOE_CALL(m_pNet, DeRegisterExternalTransport, (int c), (c), (c))
    MVCW_VOE_CALL(m_pNet, ReceivedRTPPacket, (int c, const void *data, unsigned len), (c, data, len), (c, len))
    MVCW_VOE_CALL(m_pNet, EnableIPv6, (int c), (c), (c))
    MVCW_VOE_CALL(m_pNet, SetPacketTimeoutNotification, (int c, bool on, int rtp, int rtcp), (c, on, rtp, rtcp),
                  (c, on, rtp, rtcp))
    MVCW_VOE_CALL(m_pNet, SetSendTOS, (int c, int dscp, int prio, bool sso), (c, dscp, prio, sso),
                  (c, dscp, prio, sso))
    MVCW_VOE_CALL(m_pNet, GetSendTOS, (int c, int &dscp, int &prio, bool &sso), (c, dscp, prio, sso), (c))
    MVCW_VOE_CALL(m_pNet, SetLimit, (int c, int a, int b, int d, int e, int f, int g, int h), (c, a, b, d, e, f, g, h),
                  (c, a, b, d, e, f, g, h))
    MVCW_VOE_CALL(m_pNet, SendUDPPacket,
                  (int c, const void *data, unsigned len, int &sent, bool rtcp, uint16_t port, const char *ip),
                  (c, data, len, sent, rtcp, port, ip), (c, len, rtcp, port, ip))

    /* VoEEncryption */
    MVCW_VOE_CALL(m_pEnc, RegisterExternalEncryption, (int c, ruvedor::Encryption & e), (c, e), (c))
    MVCW_VOE_CALL(m_pEnc, DeRegisterExternalEncryption, (int c), (c), (c))

    /* VoEHardware */
    MVCW_VOE_CALL(m_pHw, RegisterObserver, (ruvedor::VoEHardwareObserver & o), (o), ())
    MVCW_VOE_CALL(m_pHw, SetRecordingDevice, (const char *name), (name, ruvedor::kStereoBoth), (name))
    MVCW_VOE_CALL(m_pHw, SetPlayoutDevice, (const char *name), (name), (name))

    /* Statistics getters: virtual, so a double can fill what they hand out. */
#define MVCW_VOE_STAT(iface, Name, params, argv, text)                                                            \
    virtual int Name params                                                                                       \
    {                                                                                                             \
        int r = -1;                                                                                               \
        if (Intercept(#Name, Args text, &r))                                                                      \
            return r;                                                                                             \
        return iface ? iface->Name argv : -1;                                                                     \
    }
    MVCW_VOE_STAT(m_pRtp, GetRTCPStatistics, (int c, ruvedor::CallStatistics &st), (c, st), (c))
    MVCW_VOE_STAT(m_pRtp, GetSentRTCPStatistics,
                 (int c, unsigned short &fl, unsigned &cl, unsigned &avg, unsigned &ext, unsigned &jit, int &rtt),
                 (c, fl, cl, avg, ext, jit, rtt), (c))
    MVCW_VOE_STAT(m_pRtp, GetReceivedRTCPStatistics,
                 (int c, unsigned short &fl, unsigned &cl, unsigned &avg, unsigned &ext, unsigned &jit, int &rtt),
                 (c, fl, cl, avg, ext, jit, rtt), (c))
    MVCW_VOE_STAT(m_pRtp, GetFECStatus, (int c, bool &on, int &pt), (c, on, pt), (c))
    MVCW_VOE_STAT(m_pRtp, GetRedNum, (int c, int &n), (c, n), (c))
    MVCW_VOE_STAT(m_pCodec, GetRecCodec, (int c, ruvedor::CodecInst &ci), (c, ci), (c))
    MVCW_VOE_STAT(m_pCodec, GetCodecRateAndFrameLength, (int c, int &rate, int &len), (c, rate, len), (c))
    MVCW_VOE_STAT(m_pNetEq, GetNetworkStatistics, (int c, ruvedor::NetworkStatistics &st), (c, st), (c))
    MVCW_VOE_STAT(m_pRtp, GetTotalDataCounters, (int c, unsigned &bs, unsigned &ps, unsigned &br, unsigned &pr),
                 (c, bs, ps, br, pr), (c))
    MVCW_VOE_STAT(m_pCodec, GetSendCodec, (int c, ruvedor::CodecInst &ci), (c, ci), (c))
#undef MVCW_VOE_STAT
#undef MVCW_VOE_CALL

    static std::string Cdc(const ruvedor::CodecInst &ci);

protected:
    bool m_bDouble = false;

private:
    ruvedor::VoiceEngine *m_pEngine = nullptr;
    ruvedor::VoEBase *m_pBase = nullptr;
    ruvedor::VoECodec *m_pCodec = nullptr;
    ruvedor::VoEVolumeControl *m_pVolume = nullptr;
    ruvedor::VoEDtmf *m_pDtmf = nullptr;
    ruvedor::VoERTP_RTCP *m_pRtp = nullptr;
    ruvedor::VoEAudioProcessing *m_pApm = nullptr;
    ruvedor::VoENetwork *m_pNet = nullptr;
    ruvedor::VoEEncryption *m_pEnc = nullptr;
    ruvedor::VoEHardware *m_pHw = nullptr;
    ruvedor::VoENetEqStats *m_pNetEq = nullptr;
};

#endif
