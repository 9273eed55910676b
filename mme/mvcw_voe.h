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

#include "mme/mme_road.h"
#include "modules/interface/module_common_types.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_dtmf.h"
#include "voice_engine/main/interface/voe_encryption.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/interface/voe_hardware.h"
#include "voice_engine/main/interface/voe_neteq_stats.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/interface/voe_volume_control.h"


/* Gathers the voice engine's interfaces behind plain int methods which a derived double can answer
   in the engine's place. The methods are made by macros that list, side by side, the parameters,
   what the engine is given and what is recorded as text. In the file and statistics methods
   written out here, a doubled object asks Intercept first; if that doesn't answer, the call goes
   to the interface pointer, or yields -1 when the pointer is null. The constructor sets the
   pointers and the destructor releases them, so a call must fall between the two. */
class MvcwVoe : public MmeRoad {
public:
    /* A new engine with its sub-interfaces; null engine when creation fails. */
    MvcwVoe();
    /* Virtual because doubles derive from this class and may be deleted through a pointer to it.
       With a null engine the body returns at once, so an object built with NoEngine has nothing to
       give back. */
    virtual ~MvcwVoe();
    /* Copying is barred because the object owns the engine and one reference to each
       sub-interface: a copy would release and delete them a second time. A copied m_pFileMs would
       also go on pointing into the first object. */
    MvcwVoe(const MvcwVoe &) = delete;
    /* Barred for the same ownership reason. Assignment would besides overwrite the engine pointer
       already held, and that engine could then no longer be deleted. */
    MvcwVoe &operator=(const MvcwVoe &) = delete;

    /* Without an engine (a double, or a failed creation). */
    struct NoEngine {};
    /* The tag type selects this constructor, and the member initializers leave the interface
       pointers null. A derived class has to name it in its initializer list: without the tag the
       default constructor runs and creates a real engine. */
    explicit MvcwVoe(NoEngine) {}

    /* Lends the pointer without giving up ownership. It is null for a NoEngine object and after a
       failed creation, and it dangles once this object is destroyed, because the destructor
       deletes the engine. */
    ruvedor::VoiceEngine *Engine() const { return m_pEngine; }
    /* Answers whether calls have something behind them, which isn't the same as Engine() being
       non-null: a double counts as having an engine even though its pointer may be null. A real
       object whose creation failed gives false. Use this test, not the pointer, before a call
       sequence that doubles must be able to run. */
    bool HasEngine() const { return m_pEngine != nullptr || m_bDouble; }

/* The groups are: interface pointer, operation name, parameters, engine arguments, recorded
   arguments. The last two may differ. SetLocalReceiver hands the engine a trailing nullptr that
   isn't recorded, and Init records nothing though the engine gets a nullptr. Enums are recorded as
   int, callback pointers as a null test, observers and raw data not at all. GetJitterBuffer
   records just c, because init and max are outputs and hold no answer yet. When a parameter is
   added, both later groups need a look, since tests compare the recorded text. */
#define MVCW_VOE_CALL MME_ROAD_CALL
/* Takes one group more than the call form: the values handed out. For GetOutputMute the fifth
   group is the input c and the sixth the output on; for GetRxAgcConfig the sixth names two fields
   of the structure instead of the structure itself. Use this form when the outputs are plain
   values that can be listed. */
#define MVCW_VOE_GET MME_ROAD_GET
/* A VoEFile call under the engine operation's name or another: the
 * adapter's integer file format is the engine's enum, and the engine takes
 * its recording codec by pointer. */
#define MVCW_VOE_FILE_AS(Name, params, call, text)                                                                \
    int Name params                                                                                               \
    {                                                                                                             \
        int r = -1;                                                                                               \
        if (Doubled() && Intercept(#Name, Args text, &r))                                                         \
            return r;                                                                                             \
        return m_pFile ? m_pFile->call : -1;                                                                      \
    }
/* The usual file call, where the engine operation has the method's own name: Name and argv are
   joined into the call expression, so StopPlayingFile with (c) becomes
   m_pFile->StopPlayingFile(c). The longer form above is for names that differ, such as
   RegisterFileObserver, which calls RegisterObserver, and the two Stream methods, which call
   overloads of the plain operations. The text group must keep its parentheses even for one value,
   because it is pasted directly behind Args to form the call. */
#define MVCW_VOE_FILE(Name, params, argv, text) MVCW_VOE_FILE_AS(Name, params, Name argv, text)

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

    MVCW_VOE_CALL(m_pBase, SetSpkAgcGain, (int g), (g), (g))
    MVCW_VOE_CALL(m_pBase, RegisterGeneralProcessObserver, (int c, int p1, int p2, int p3, bool f1, bool f2, bool f3),
                  (c, p1, p2, p3, f1, f2, f3), (c, p1, p2, p3, f1, f2, f3))
    MVCW_VOE_CALL(m_pBase, DeRegisterGeneralProcessObserver, (int c, bool tx, bool out), (c, tx, out), (c, tx, out))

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
    /* Returns 0 when ci was filled. This and NumOfCodecs go round Intercept, so a double with its
       own list overrides both, and the two must agree: FindCodec asks for the indices 0 up to the
       count less one. Without an engine the count is 0 and this gives -1, so a lookup simply finds
       nothing. */
    virtual int GetCodec(int i, ruvedor::CodecInst &ci) { return m_pCodec ? m_pCodec->GetCodec(i, ci) : -1; }
    /* The first engine codec of that name (and clock rate unless -1). */
    bool FindCodec(const char *pcName, int iRate, ruvedor::CodecInst &ci);

    /* VoEVolumeControl */
    MVCW_VOE_CALL(m_pVolume, SetOutputMute, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pVolume, SetInputMute, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pVolume, SetChannelOutputVolumeScaling, (int c, float f), (c, f), (c, f))
    MVCW_VOE_CALL(m_pVolume, SetChannelInputVolumeScaling, (int c, float f), (c, f), (c, f))
    MVCW_VOE_CALL(m_pVolume, SetHowlSuppress, (bool on), (on), (on))
    MVCW_VOE_GET(m_pVolume, GetOutputMute, (int c, bool &on), (c, on), (c), (on))
    MVCW_VOE_GET(m_pVolume, GetSpeechOutputLevelFullRange, (int c, unsigned &lv), (c, lv), (c), (lv))
    MVCW_VOE_GET(m_pVolume, GetSpeechInputLevelFullRange, (unsigned &lv), (lv), (), (lv))
    MVCW_VOE_GET(m_pVolume, GetSpeechInputPitch, (unsigned &p), (p), (), (p))
    MVCW_VOE_GET(m_pVolume, GetChannelOutputVolumeScaling, (int c, float &f), (c, f), (c), (f))
    MVCW_VOE_GET(m_pVolume, GetChannelInputVolumeScaling, (int c, float &f), (c, f), (c), (f))

    /* VoEDtmf */
    MVCW_VOE_CALL(m_pDtmf, SendTelephoneEvent, (int c, int ev, bool oob, int ms, int att), (c, ev, oob, ms, att),
                  (c, ev, oob, ms, att))
    MVCW_VOE_CALL(m_pDtmf, SetSendTelephoneEventPayloadType, (int c, unsigned char pt), (c, pt), (c, pt))
    MVCW_VOE_CALL(m_pDtmf, RegisterTelephoneEventDetection,
                  (int c, ruvedor::TelephoneEventDetectionMethods m, ruvedor::VoETelephoneEventObserver &o), (c, m, o),
                  (c, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pDtmf, DeRegisterTelephoneEventDetection, (int c), (c), (c))
    MVCW_VOE_CALL(m_pDtmf, SetDtmfFeedbackStatus, (bool on, bool direct), (on, direct), (on, direct))
    MVCW_VOE_CALL(m_pDtmf, StartPlayingDtmfTone, (int ev, int att), (ev, att), (ev, att))
    MVCW_VOE_CALL(m_pDtmf, StopPlayingDtmfTone, (), (), ())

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
    MVCW_VOE_CALL(m_pRtp, StartRTPDump, (int c, const char *file, ruvedor::RTPDirections d), (c, file, d),
                  (c, file, static_cast<int>(d)))
    MVCW_VOE_CALL(m_pRtp, StopRTPDump, (int c, ruvedor::RTPDirections d), (c, d), (c, static_cast<int>(d)))
    MVCW_VOE_CALL(m_pRtp, SetAudioPlayMark, (int c, bool on, void *marks, unsigned n), (c, on, marks, n), (c, on, n))
    MVCW_VOE_CALL(m_pRtp, SetPttHeaderExtension, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pRtp, SetPttParams,
                  (int c, unsigned type, unsigned squ, unsigned id, unsigned pm, unsigned ptts, unsigned sct, bool ext,
                   unsigned data, unsigned spare),
                  (c, type, squ, id, pm, ptts, sct, ext, data, spare), (c, type, squ, id, pm, ptts, sct, ext, data, spare))
    MVCW_VOE_CALL(m_pRtp, SetRTCPName, (int c, const unsigned char *name, unsigned char len), (c, name, len),
                  (c, len))

    /* VoEAudioProcessing */
    MVCW_VOE_CALL(m_pApm, SetConfStatus, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_CALL(m_pApm, GetConfStatus, (int c, bool &on), (c, on), (c))
    MVCW_VOE_CALL(m_pApm, SetRxAgcStatus, (int c, bool on, ruvedor::AgcModes m), (c, on, m),
                  (c, on, static_cast<int>(m)))
    MVCW_VOE_GET(m_pApm, GetRxAgcConfig, (int c, ruvedor::AgcConfig &cfg), (c, cfg), (c),
                 (cfg.targetLeveldBOv, cfg.digitalCompressionGaindB))
    MVCW_VOE_CALL(m_pApm, SetRxAgcConfig, (int c, ruvedor::AgcConfig cfg), (c, cfg),
                  (c, cfg.targetLeveldBOv, cfg.digitalCompressionGaindB))
    MVCW_VOE_CALL(m_pApm, SetRxNsStatus, (int c, bool on, ruvedor::NsModes m), (c, on, m),
                  (c, on, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pApm, SetAgcStatus, (bool on, ruvedor::AgcModes m), (on, m), (on, static_cast<int>(m)))
    MVCW_VOE_GET(m_pApm, GetAgcConfig, (ruvedor::AgcConfig & cfg), (cfg), (),
                 (cfg.targetLeveldBOv, cfg.digitalCompressionGaindB))
    MVCW_VOE_CALL(m_pApm, SetAgcConfig, (ruvedor::AgcConfig cfg), (cfg),
                  (cfg.targetLeveldBOv, cfg.digitalCompressionGaindB))
    MVCW_VOE_CALL(m_pApm, SetEcStatus, (bool on, ruvedor::EcModes m), (on, m), (on, static_cast<int>(m)))
    MVCW_VOE_CALL(m_pApm, SetEcInitSuppMode, (int m), (m), (m))
    MVCW_VOE_CALL(m_pApm, SetEcSelfCancellationMode, (int m), (m), (m))
    MVCW_VOE_CALL(m_pApm, SetEcSingletalkSuppMode, (int m), (m), (m))
    MVCW_VOE_CALL(m_pApm, SetEcNlpSuppLevel, (int l), (l), (l))
    MVCW_VOE_GET(m_pApm, GetEcDelayMetrics, (int &median, int &sd), (median, sd), (), (median, sd))
    MVCW_VOE_CALL(m_pApm, SetNsStatus, (bool on, ruvedor::NsModes m), (on, m), (on, static_cast<int>(m)))
    MVCW_VOE_GET(m_pApm, GetNoiseLevel, (float &noise, float &snr), (noise, snr), (), (noise, snr))
    MVCW_VOE_CALL(m_pApm, SetExtApmStatus, (bool on), (on), (on))
    MVCW_VOE_CALL(m_pApm, StartAecRecording, (ruvedor::OutStream & o), (o), ())
    MVCW_VOE_CALL(m_pApm, StopAecRecording, (), (), ())
    int SetDelayOffsetMs(int ms)
    {
        /* Gives Intercept a place to write the double's answer. The value isn't passed on to the
           caller. */
        int r = 0;
        /* The engine is reached when no double has answered and the interface exists. For a real
           object Doubled() is false, Intercept isn't called, the negated bracket is true and
           m_pApm alone decides. For a double that answers, the bracket is true, its negation
           false, and the engine call is skipped. */
        if (!(Doubled() && Intercept("SetDelayOffsetMs", Args(ms), &r)) && m_pApm)
            m_pApm->SetDelayOffsetMs(ms);
        /* The result is 0 on every path, also with a null m_pApm, where the file and statistics
           methods would give -1. A caller can't tell from it whether the offset was taken. */
        return 0;
    }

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
    MVCW_VOE_CALL(m_pHw, EnableBuiltInAEC, (bool on), (on), (on))
    MVCW_VOE_CALL(m_pHw, SetAGC, (bool on), (on), (on))

    /* VoEExternalMedia */
    MVCW_VOE_CALL(m_pExt, RegisterExternalMediaProcessing,
                  (int c, ruvedor::ProcessingTypes t, ruvedor::VoEMediaProcess & p), (c, t, p),
                  (c, static_cast<int>(t)))
    MVCW_VOE_CALL(m_pExt, DeRegisterExternalMediaProcessing, (int c, ruvedor::ProcessingTypes t), (c, t),
                  (c, static_cast<int>(t)))
    MVCW_VOE_CALL(m_pExt, RegisterAPMDataOutput, (void *cookie, ruvedor::APMDataOutputCallback cb), (cookie, cb),
                  (cb != nullptr))
    MVCW_VOE_CALL(m_pExt, DeRegisterAPMDataOutput, (), (), ())

    /* VoEFile */
    MVCW_VOE_FILE(IsPlayingFileLocally, (int c), (c), (c))
    MVCW_VOE_FILE(StartPlayingFileLocally,
                  (int c, const char *file, bool loop, int fmt, float vol, int start, int stop),
                  (c, file, loop, static_cast<ruvedor::FileFormats>(fmt), vol, start, stop), (c, file, loop, fmt, vol, start, stop))
    MVCW_VOE_FILE_AS(StartPlayingFileLocallyStream, (int c, void *in, int fmt, float vol, int start, int stop),
                  StartPlayingFileLocally(c, static_cast<ruvedor::InStream *>(in), static_cast<ruvedor::FileFormats>(fmt), vol, start, stop),
                  (c, in != nullptr, fmt, vol, start, stop))
    MVCW_VOE_FILE(StopPlayingFileLocally, (int c), (c), (c))
    MVCW_VOE_FILE(PausePlayingFileLocally, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_FILE(SetLocalFilePlayoutSpeed, (int c, float f), (c, f), (c, f))
    MVCW_VOE_FILE(SetLocalFilePlayoutVolume, (int c, float f), (c, f), (c, f))
    MVCW_VOE_GET(m_pFileMs, GetPlaybackPosition, (int c, unsigned &ms), (c, ms), (c), (ms))
    MVCW_VOE_GET(m_pFileMs, GetFileDuration, (const char *file, unsigned &ms, int fmt), (file, ms, fmt), (file, fmt),
                 (ms))
    /* The observer's reports come on engine threads with no lock held. */
    MVCW_VOE_FILE_AS(RegisterFileObserver, (int c, ruvedor::VoEFileObserver *o), RegisterObserver(c, o), (c))
    MVCW_VOE_FILE(StartPlayingFileAsMicrophone,
                  (int c, const char *file, bool loop, bool mix, int fmt, float vol, int start, int stop),
                  (c, file, loop, mix, static_cast<ruvedor::FileFormats>(fmt), vol, start, stop), (c, file, loop, mix, fmt, vol, start, stop))
    MVCW_VOE_FILE(StopPlayingFileAsMicrophone, (int c), (c), (c))
    MVCW_VOE_FILE(SuspendPlayingFileAsMicrophone, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_FILE(SetFileAsMicrophonePlayoutSpeed, (int c, float f), (c, f), (c, f))
    MVCW_VOE_FILE(StopSendingFile, (int c), (c), (c))
    MVCW_VOE_FILE(StartSendingFile, (int c, const char *file, bool loop, int fmt), (c, file, loop, static_cast<ruvedor::FileFormats>(fmt)),
                  (c, file, loop, fmt))
    MVCW_VOE_GET(m_pFileMs, GetSndSendPlayPosition, (int c, unsigned &ms), (c, ms), (c), (ms))
    MVCW_VOE_FILE(StartPlayingFile, (int c, const char *file, bool loop, bool mix, int fmt, float vol),
                  (c, file, loop, mix, static_cast<ruvedor::FileFormats>(fmt), vol), (c, file, loop, mix, fmt, vol))
    MVCW_VOE_FILE(StopPlayingFile, (int c), (c), (c))
    MVCW_VOE_FILE(PausePlayingFile, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_FILE(SetPlayingFileSpeed, (int c, float f), (c, f), (c, f))
    MVCW_VOE_GET(m_pFileMs, GetPlayingFilePosition, (int c, unsigned &ms), (c, ms), (c), (ms))
    MVCW_VOE_FILE(StartPlayingRtpFile, (int c, const char *file), (c, file), (c, file))
    MVCW_VOE_FILE(StopPlayingRtpFile, (int c), (c), (c))
    MVCW_VOE_FILE(PausePlayingRtpFile, (int c, bool on), (c, on), (c, on))
    MVCW_VOE_FILE(StartRecordingPlayout, (int c, const char *file, const ruvedor::CodecInst &ci, int max),
                  (c, file, const_cast<ruvedor::CodecInst *>(&ci), max), (c, file, Cdc(ci), max))
    MVCW_VOE_FILE(StopRecordingPlayout, (int c), (c), (c))
    MVCW_VOE_FILE(StartRecordingMicrophone, (const char *file, const ruvedor::CodecInst &ci, int max),
                  (file, const_cast<ruvedor::CodecInst *>(&ci), max), (file, Cdc(ci), max))
    MVCW_VOE_FILE_AS(StartRecordingMicrophoneStream, (ruvedor::OutStream * o), StartRecordingMicrophone(o, nullptr),
                  (o != nullptr))
    MVCW_VOE_FILE(StopRecordingMicrophone, (), (), ())
    MVCW_VOE_FILE(StartRecordingCall, (int c, const char *file, const ruvedor::CodecInst &ci, int max),
                  (c, file, const_cast<ruvedor::CodecInst *>(&ci), max), (c, file, Cdc(ci), max))
    MVCW_VOE_FILE(StopRecordingCall, (int c), (c), (c))
    MVCW_VOE_FILE(ConvertPCMToWAV, (const char *src, const char *dst), (src, dst), (src, dst))
    MVCW_VOE_FILE(ConvertWAVToPCM, (const char *src, const char *dst), (src, dst), (src, dst))
    MVCW_VOE_FILE(ConvertPCMToCompressed, (const char *src, const char *dst, const ruvedor::CodecInst &ci),
                  (src, dst, const_cast<ruvedor::CodecInst *>(&ci)), (src, dst, ci.plname))
    MVCW_VOE_FILE(ConvertWAVToCompressed, (const char *src, const char *dst, const ruvedor::CodecInst &ci),
                  (src, dst, const_cast<ruvedor::CodecInst *>(&ci)), (src, dst, ci.plname))
    MVCW_VOE_FILE(ConvertCompressedToPCM, (const char *src, const char *dst), (src, dst), (src, dst))
    MVCW_VOE_FILE(ConvertCompressedToWAV, (const char *src, const char *dst), (src, dst), (src, dst))

    /* Statistics getters: virtual, so a double can fill what they hand out. */
#define MVCW_VOE_STAT(iface, Name, params, argv, text)                                                            \
    virtual int Name params                                                                                       \
    {                                                                                                             \
        int r = -1;                                                                                               \
        if (Doubled() && Intercept(#Name, Args text, &r))                                                         \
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
    MVCW_VOE_STAT(m_pApm, GetExtApmStatus, (bool &on), (on), ())
    MVCW_VOE_STAT(m_pApm, GetNsStatus, (bool &on, ruvedor::NsModes &m), (on, m), ())
    MVCW_VOE_STAT(m_pVolume, GetSystemInputMute, (bool &on), (on), ())
    MVCW_VOE_STAT(m_pVolume, GetSystemOutputMute, (bool &on), (on), ())
    MVCW_VOE_STAT(m_pHw, GetCurrentRecordingDevice, (char *id), (id), ())
    MVCW_VOE_STAT(m_pHw, GetCurrentPlayoutDevice, (char *id), (id), ())
    MVCW_VOE_STAT(m_pHw, GetNumOfRecordingDevices, (int &n), (n), ())
    MVCW_VOE_STAT(m_pHw, GetNumOfPlayoutDevices, (int &n), (n), ())
    MVCW_VOE_STAT(m_pHw, GetRecordingDeviceName, (int i, char *name, char *id), (i, name, id), (i))
    MVCW_VOE_STAT(m_pHw, GetPlayoutDeviceName, (int i, char *name, char *id), (i, name, id), (i))
#undef MVCW_VOE_STAT
#undef MVCW_VOE_CALL
#undef MVCW_VOE_GET
#undef MVCW_VOE_FILE
#undef MVCW_VOE_FILE_AS

    static std::string Cdc(const ruvedor::CodecInst &ci);

private:
    /* Owned by this object. The sub-interfaces below are fetched from it, so they are released
       before it is deleted, and a null here means they are null too. It isn't reassigned after
       construction. */
    ruvedor::VoiceEngine *m_pEngine = nullptr;
    /* Carries the channel life cycle, ports, start and stop, trace and the general observer. Like
       its neighbours it holds one reference, given back by one Release in the destructor. */
    ruvedor::VoEBase *m_pBase = nullptr;
    /* Besides the codec settings it supplies the list behind NumOfCodecs and GetCodec, and so what
       FindCodec can find. */
    ruvedor::VoECodec *m_pCodec = nullptr;
    ruvedor::VoEVolumeControl *m_pVolume = nullptr;
    ruvedor::VoEDtmf *m_pDtmf = nullptr;
    /* Used for RTP, RTCP, retransmission, error correction and dump calls, and also for several
       statistics getters, so a null pointer here makes those getters give -1 as well. */
    ruvedor::VoERTP_RTCP *m_pRtp = nullptr;
    ruvedor::VoEAudioProcessing *m_pApm = nullptr;
    ruvedor::VoENetwork *m_pNet = nullptr;
    ruvedor::VoEEncryption *m_pEnc = nullptr;
    ruvedor::VoEHardware *m_pHw = nullptr;
    ruvedor::VoEExternalMedia *m_pExt = nullptr;
    /* Holds the reference that is released. FileMs keeps a second, unowned copy of the same
       pointer, so whoever changes this member has to change that copy too. */
    ruvedor::VoEFile *m_pFile = nullptr;
    /* The file positions and durations in the adapter's unsigned form. */
    struct FileMs {
        /* Borrowed from m_pFile at the end of the constructor and not released here. While it is
           null the methods below answer -1. */
        ruvedor::VoEFile *f = nullptr;
        /* This and the next two differ just in the engine member they name; the conversion from
           the engine's int to the adapter's unsigned is in ms_. */
        int GetPlaybackPosition(int c, unsigned &ms) { return ms_(&ruvedor::VoEFile::GetPlaybackPosition, c, ms); }
        int GetSndSendPlayPosition(int c, unsigned &ms) { return ms_(&ruvedor::VoEFile::GetSndSendPlayPosition, c, ms); }
        int GetPlayingFilePosition(int c, unsigned &ms) { return ms_(&ruvedor::VoEFile::GetPlayingFilePosition, c, ms); }
        /* Has its own body because the engine call takes a file name and a format, which doesn't
           fit the member pointer type ms_ accepts. The format arrives as an int and is cast to the
           engine's enum here. */
        int GetFileDuration(const char *file, unsigned &ms, int fmt)
        {
            /* The engine writes through an int reference, which can't bind to the caller's
               unsigned, so the value passes through this local. */
            int v = 0;
            /* A missing interface is folded into the same -1 that other calls give, so the caller
               needs one test for both. */
            const int r = f ? f->GetFileDuration(file, v, static_cast<ruvedor::FileFormats>(fmt)) : -1;
            /* The output is written on success alone. With r 0 and v 2500 the caller's ms becomes
               2500; with r -1 it keeps what it held before the call. */
            if (r == 0)
                ms = static_cast<unsigned>(v);
            /* The engine's code is returned unchanged, not reduced to 0 or -1. */
            return r;
        }
        /* Common path of the three position getters. It accepts an engine member that takes a
           channel and an int reference, so a new getter of that shape needs one line above and no
           conversion of its own. */
        int ms_(int (ruvedor::VoEFile::*get)(int, int &), int c, unsigned &ms)
        {
            int v = 0;
            /* The null test must come before the member call, since calling through a null object
               pointer is undefined. */
            const int r = f ? (f->*get)(c, v) : -1;
            /* Same rule as for the duration: a failed query leaves ms alone, so a caller that
               wants a default sets it beforehand. */
            if (r == 0)
                ms = static_cast<unsigned>(v);
            /* Passes the engine's code through, so the recording macro sees the same result as for
               a direct interface call. */
            return r;
        }
    } m_fileMs;
    /* The getter macro takes an interface pointer, so the adapter struct is offered as one. This
       pointer isn't null even without an engine; the missing engine shows in m_fileMs.f instead.
       It points into this same object, which works because the object can't be copied or assigned. */
    FileMs *m_pFileMs = &m_fileMs;
    /* Stands after m_fileMs, but the place has no effect on teardown: the destructor body releases
       the interfaces by hand, and raw pointers have no destruction of their own. */
    ruvedor::VoENetEqStats *m_pNetEq = nullptr;
};

#endif
