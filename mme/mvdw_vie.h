/* The video adapter's road to the video engine: one object that holds the
 * engine and its ten sub-interfaces and makes every engine call the adapter
 * makes, each under the name of the engine operation. A test double derives
 * from it and answers in Intercept (recording the call and its arguments as
 * text), so the adapter's call sequences can be checked step by step and any
 * step made to fail; the real object passes every call to the engine.
 *
 * Threads: the calls run on the caller's thread; the adapter makes them
 * under the video layer's lock, on the "MVD" task or on engine threads. */
#ifndef WEXO_MME_MVDW_VIE_H
#define WEXO_MME_MVDW_VIE_H

#include <stdint.h>

#include <string>

#include "mme/mme_road.h"
#include "mme/mvd.h"
#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_render/main/interface/video_render.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_encryption.h"
#include "video_engine/include/vie_external_codec.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/include/vie_layout.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/include/vie_rtp_rtcp.h"

/* Passes the adapter's video calls to the engine's sub-interfaces, or to a test double that
   answers in their place. Create fills the pointers and Destroy releases them; in between, each
   wrapper first offers the call to Intercept if the object is a double and otherwise uses its
   sub-interface. Most wrappers come from two macros, while those that shape their result, share an
   operation name with another interface or return text are written out by hand. Since
   sub-interfaces can be null one by one, the hand-written wrappers test their pointer before using
   it. */
class MvdwVie : public MmeRoad {
public:
    /* No engine until Create. */
    MvdwVie() = default;
    /* Releases whatever Create made, leaving the trace callback alone. In a destructor, virtual
       calls resolve to this class and its bases, so a derived Destroy or Intercept no longer runs
       here; a derived class that wants its own teardown recorded must call Destroy itself
       beforehand. After an explicit Destroy the pointers are null and the engine part does
       nothing. */
    virtual ~MvdwVie() { Destroy(false); }
    /* The object owns the engine and the interface references. A copy would hold the same pointers
       and release them a second time, so copying is ruled out here and in the assignment below. */
    MvdwVie(const MvdwVie &) = delete;
    MvdwVie &operator=(const MvdwVie &) = delete;

    /* The engine (with the build tag), then the ten sub-interfaces, whose
     * results are kept unchecked; false when the engine cannot be made. A
     * double answers "Create" instead. */
    virtual bool Create(const char *pcTag);
    /* Releases the sub-interfaces in the reverse order, clears the trace
     * callback when asked, deletes the engine. */
    virtual void Destroy(bool bClearTrace);

    /* Null before Create, after Destroy, and on a double that answered "Create" itself. Use
       HasEngine to ask whether the adapter can go on, since that also holds for a double. */
    ruvedor::VideoEngine *Engine() const { return m_pEngine; }
    /* Every sub-interface is there (a double answers "Complete"). */
    bool Complete()
    {
        /* Starts at 0, so a double that takes the call without setting a result counts as
           complete; it reports a missing interface by giving a value other than 0. */
        int r = 0;
        if (Doubled() && Intercept("Complete", Args(), &r))
            return r == 0;
        /* The engine pointer is not part of the test. The sub-interfaces are filled only after
           Create has the engine, and Destroy sets them back to null, so having all of them implies
           an engine. Create returns true even if some are absent, which makes this the check for a
           usable set. */
        return m_pBase && m_pCodec && m_pExtCodec && m_pCapture && m_pEncryption && m_pFile && m_pImage &&
               m_pNetwork && m_pRender && m_pRtp;
    }
    /* True for a double from the start, even before Create, because a double has no real engine
       pointer to show. Code that needs the engine object itself must test Engine instead. */
    bool HasEngine() const { return m_pEngine != nullptr || m_bDouble; }

/* One entry makes one wrapper. The arguments are the sub-interface pointer, the engine operation's
   name, the parameter list, the arguments handed to the engine, and the arguments recorded as
   text. The last two lists differ on purpose: objects passed by reference are left out of the
   text, many pointers become a set-or-null flag, and enumerations are recorded as ints. When
   adding an entry, keep the recorded list to values that print the same on each run, or call
   sequences cannot be compared. */
#define MVDW_VIE_CALL MME_ROAD_CALL
/* The form for operations that hand values back. It takes a sixth list naming the outputs a double
   fills in, such as (bs, ps, br, pr) for the data counters. That list holds variables, not
   addresses: GetEstimatedReceiveBandwidth passes &bw to the engine but lists bw, and
   GetEncodeSpeed lists *fps, so its pointer must be valid. Both names are undefined again near the
   end of the class, so they cannot be used by files that include this header. */
#define MVDW_VIE_GET MME_ROAD_GET

    /* Engine set-up and streams. */
    MVDW_VIE_CALL(m_pBase, LastError, (), (), ())
    MVDW_VIE_CALL(m_pBase, Init, (), (), ())
    MVDW_VIE_CALL(m_pBase, SetVoiceEngine, (ruvedor::VoiceEngine * v), (v), (v != nullptr))
    MVDW_VIE_CALL(m_pBase, SetTraceFilter, (unsigned f), (f), (f))
    MVDW_VIE_CALL(m_pBase, SetTraceFile, (const char *name, int next, int count, int size), (name, next, count, size),
                  (name, next, count, size))
    MVDW_VIE_CALL(m_pBase, SetLibDir, (const char *dir), (dir), (dir))
    MVDW_VIE_CALL(m_pFile, SetRecordObserver, (ruvedor::ViEFileObserver * o), (o), (o != nullptr))
    /* The engine's codec list; a double answers with its own list. */
    virtual int NumberOfCodecs() { return m_pCodec ? m_pCodec->NumberOfCodecs() : 0; }
    /* Without a codec interface the count is 0 and this getter returns -1, so a loop over the
       codecs simply runs zero times. The two are virtual rather than sent through Intercept
       because the answer is a filled record, not a number; a double that overrides one should
       override the other to match. */
    virtual int GetCodec(unsigned char i, ruvedor::VideoCodec &c) { return m_pCodec ? m_pCodec->GetCodec(i, c) : -1; }
    /* The new channel (0 or more) or the engine's negative result. */
    int CreateChannel()
    {
        /* The engine gives its status and the new channel separately, and the wrapper folds them
           into one int. Both start at -1, so no path can return an uninitialised value as a
           channel. */
        int r = -1, ch = -1;
        /* A double gives the folded value directly: 0 or more for the new channel, negative for a
           failure. Its result is returned as it is, without the sign handling below. */
        if (Doubled() && Intercept("CreateChannel", Args(), &r))
            return r;
        if (!m_pBase)
            return -1;
        r = m_pBase->CreateChannel(ch);
        /* Forces a failure below zero, since a positive status would look like a channel number.
           Status 0 with channel 3 returns 3, status -1 returns -1, and status 5 returns -5.
           Callers can therefore test for a negative value alone. */
        return r == 0 ? ch : (r < 0 ? r : -r);
    }
    /* Makes a receive channel tied to the existing channel orig, with the same result rule as
       CreateChannel. The engine takes the new channel's output first and orig second, and both are
       ints, so swapping them would still compile. */
    int CreateReceiveChannel(int orig)
    {
        int r = -1, ch = -1;
        /* The original channel is part of the recorded text, so a test can see which channel the
           new one was based on. */
        if (Doubled() && Intercept("CreateReceiveChannel", Args(orig), &r))
            return r;
        if (!m_pBase)
            return -1;
        r = m_pBase->CreateReceiveChannel(ch, orig);
        /* Same folding as in CreateChannel: a positive status is negated so that it cannot pass
           for a channel. */
        return r == 0 ? ch : (r < 0 ? r : -r);
    }
    /* Several of these calls add or convert something on the way. SetSendDestination supplies two
       trailing zeros that callers do not see. The SetLimit form with a pointer reads l[0] to l[6],
       so the array must hold at least seven values and must not be null. ConnectOtherChannel takes
       the source channel first and DisconnectOtherChannel keeps that order, whereas the audio pair
       starts with the video channel. SetSendCodec records the sizes and the three bit rates,
       SetReceiveCodec just the payload name and number. */
    MVDW_VIE_CALL(m_pBase, DeleteChannel, (int c), (c), (c))
    MVDW_VIE_CALL(m_pBase, StartSend, (int c), (c), (c))
    MVDW_VIE_CALL(m_pBase, StopSend, (int c), (c), (c))
    MVDW_VIE_CALL(m_pBase, StartReceive, (int c), (c), (c))
    MVDW_VIE_CALL(m_pBase, StopReceive, (int c, bool decodingOnly), (c, decodingOnly), (c, decodingOnly))
    MVDW_VIE_CALL(m_pBase, ConnectOtherChannel, (int src, int c, int type), (src, c, type), (src, c, type))
    MVDW_VIE_CALL(m_pBase, DisconnectOtherChannel, (int src, int c), (src, c), (src, c))
    MVDW_VIE_CALL(m_pBase, ConnectAudioChannel, (int c, int voice), (c, voice), (c, voice))
    MVDW_VIE_CALL(m_pBase, DisconnectAudioChannel, (int c), (c), (c))
    MVDW_VIE_CALL(m_pNetwork, RegisterObserver, (int c, ruvedor::ViENetworkObserver & o), (c, o), (c))
    MVDW_VIE_CALL(m_pNetwork, SetPacketTimeoutNotification, (int c, bool on, int rtp, int rtcp), (c, on, rtp, rtcp),
                  (c, on, rtp, rtcp))
    MVDW_VIE_CALL(m_pNetwork, SetMTU, (int c, unsigned mtu), (c, mtu), (c, mtu))
    MVDW_VIE_CALL(m_pNetwork, RegisterSendTransport, (int c, ruvedor::Transport & t), (c, t), (c))
    MVDW_VIE_CALL(m_pNetwork, DeregisterSendTransport, (int c), (c), (c))
    MVDW_VIE_CALL(m_pNetwork, EnableIPv6, (int c), (c), (c))
    MVDW_VIE_CALL(m_pNetwork, SetLocalReceiver, (int c, uint16_t rtp, uint16_t rtcp, const char *ip),
                  (c, rtp, rtcp, ip), (c, rtp, rtcp, ip))
    MVDW_VIE_CALL(m_pNetwork, SetSendDestination, (int c, const char *ip, uint16_t rtp, uint16_t rtcp),
                  (c, ip, rtp, rtcp, 0, 0), (c, ip, rtp, rtcp, 0, 0))
    MVDW_VIE_CALL(m_pNetwork, SetLimit, (int c, const uint32_t *l),
                  (c, int(l[0]), int(l[1]), int(l[2]), int(l[3]), int(l[4]), int(l[5]), int(l[6])),
                  (c, l[0], l[1], l[2], l[3], l[4], l[5], l[6]))
    MVDW_VIE_CALL(m_pCodec, SetReceiveCodec, (int c, const ruvedor::VideoCodec &v), (c, v),
                  (c, v.payloadName, int(v.payloadType)))
    MVDW_VIE_CALL(m_pCodec, SetSendCodec, (int c, const ruvedor::VideoCodec &v, bool apply), (c, v, apply),
                  (c, v.payloadName, int(v.payloadType), v.width, v.height, v.minBitrateKbps, v.startBitrateKbps,
                   v.maxBitrateKbps, unsigned(v.maxFramerate), int(v.mode), apply))
    /* The codec's own transport road (the EN form's encoded frames). */
    int CodecRegisterSendTransport(int c, ruvedor::Transport &t)
    {
        /* Stays at -1 unless a double sets it, so a double that takes the call without giving a
           result reports a failure, unlike Complete, where the start value is 0. */
        int r = -1;
        /* Recorded under the engine's own operation name, which the network interface uses too.
           The extra "codec" in the text is what tells the two apart, so tests match on it. */
        if (Doubled() && Intercept("RegisterSendTransport", Args(c, "codec"), &r))
            return r;
        return m_pCodec ? m_pCodec->RegisterSendTransport(c, t) : -1;
    }
    /* Observers, transports and decode hooks are passed by reference, and the text holds just the
       channel; a double can check that something was registered, but not which object. In the
       group below, several RTP calls take plain ints and cast them to the engine's enumerations
       without a range check, so callers must pass valid values. These int forms stand beside enum
       overloads further down: an int argument picks the one, an enum value the other. The int form
       of SetLocalSSRC also fixes the stream index at 0. */
    MVDW_VIE_CALL(m_pCodec, RegisterDecoderObserver, (int c, ruvedor::ViEDecoderObserver & o), (c, o), (c))
    MVDW_VIE_CALL(m_pCodec, DeregisterDecoderObserver, (int c), (c), (c))
    MVDW_VIE_CALL(m_pCodec, RegisterEncoderObserver, (int c, ruvedor::ViEEncoderObserver & o), (c, o), (c))
    MVDW_VIE_CALL(m_pCodec, DeregisterEncoderObserver, (int c), (c), (c))
    MVDW_VIE_CALL(m_pCodec, RegisterDecodeProcess, (int c, ruvedor::ViEDecodeProcess & p, bool pre), (c, p, pre),
                  (c, pre))
    MVDW_VIE_CALL(m_pCodec, DeregisterDecodeProcess, (int c), (c), (c))
    MVDW_VIE_CALL(m_pCodec, SetEncoderLayout, (int c, ruvedor::ViELayout * l), (c, l), (c, l != nullptr))
    MVDW_VIE_CALL(m_pCodec, EnhanceBrightness, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, EnhanceContrast, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, EnableBrSaveMode, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, EnableAdaptiveAspect, (int c, bool on, float ratio), (c, on, ratio), (c, on, ratio))
    MVDW_VIE_CALL(m_pCodec, EnableRotation, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, SetKeyFrameRequestCallbackStatus, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pRtp, SetRTPKeepAliveStatus, (int c, bool on, int pt, unsigned interval), (c, on, pt, interval),
                  (c, on, pt, interval))
    MVDW_VIE_CALL(m_pRtp, RegisterRTPObserver, (int c, ruvedor::ViERTPObserver & o), (c, o), (c))
    MVDW_VIE_CALL(m_pRtp, DeregisterRTPObserver, (int c), (c), (c))
    MVDW_VIE_CALL(m_pRtp, RegisterRTCPObserver, (int c, ruvedor::ViERTCPObserver & o), (c, o), (c))
    MVDW_VIE_CALL(m_pRtp, DeregisterRTCPObserver, (int c), (c), (c))
    MVDW_VIE_CALL(m_pRtp, SetRTCPStatus, (int c, int mode), (c, ruvedor::ViERTCPMode(mode)), (c, mode))
    MVDW_VIE_CALL(m_pRtp, SetKeyFrameRequestMethod, (int c, int m), (c, ruvedor::ViEKeyFrameRequestMethod(m)), (c, m))
    MVDW_VIE_CALL(m_pRtp, SetTMMBRStatus, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pRtp, SetNACKStatus, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pRtp, SetFECStatus, (int c, bool on, unsigned char red, unsigned char fec), (c, on, red, fec),
                  (c, on, red, fec))
    MVDW_VIE_CALL(m_pRtp, SetHybridNACKFECStatus, (int c, bool on, unsigned char red, unsigned char fec, int lo, int hi),
                  (c, on, red, fec, lo, hi), (c, on, red, fec, lo, hi))
    MVDW_VIE_CALL(m_pRtp, SetRTXSendStatus, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pRtp, SetRTXReceiveStatus, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pRtp, SetLocalSSRC, (int c, unsigned ssrc, int kind),
                  (c, ssrc, ruvedor::ViEStreamType(kind), 0), (c, ssrc, kind, 0))
    MVDW_VIE_CALL(m_pRtp, EnableRtcpMux, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pRtp, RegisterSendRtpHeaderExtension, (int c, int type, unsigned char id),
                  (c, ruvedor::ViERTPExtensionType(type), id), (c, type, id))
    MVDW_VIE_CALL(m_pRtp, RegisterReceiveRtpHeaderExtension, (int c, int type, unsigned char id),
                  (c, ruvedor::ViERTPExtensionType(type), id), (c, type, id))
    MVDW_VIE_CALL(m_pRtp, DeregisterSendRtpHeaderExtension, (int c, int type),
                  (c, ruvedor::ViERTPExtensionType(type)), (c, type))
    MVDW_VIE_CALL(m_pRtp, DeregisterReceiveRtpHeaderExtension, (int c, int type),
                  (c, ruvedor::ViERTPExtensionType(type)), (c, type))
    MVDW_VIE_GET(m_pRtp, GetTotalDataCounters, (int c, unsigned &bs, unsigned &ps, unsigned &br, unsigned &pr),
                 (c, bs, ps, br, pr), (c), (bs, ps, br, pr))
    MVDW_VIE_GET(m_pRtp, SetRTCPRefTmmbrToLog, (int c, int &v), (c, &v), (c), (v))
    MVDW_VIE_CALL(m_pRender, AddRenderer, (int c, void *w, unsigned z, float l, float t, float rt, float b),
                  (c, w, z, l, t, rt, b), (c, reinterpret_cast<uintptr_t>(w), z, l, t, rt, b))
    MVDW_VIE_CALL(m_pRender, RemoveRenderer, (int c), (c), (c))
    MVDW_VIE_CALL(m_pRender, StartRender, (int c), (c), (c))
    MVDW_VIE_CALL(m_pRender, StopRender, (int c), (c), (c))
    MVDW_VIE_CALL(m_pRender, RegisterRenderObserver, (int c, ruvedor::ViERenderObserver & o), (c, o), (c))
    MVDW_VIE_CALL(m_pRender, SetRenderUniqueId, (int c, const char *name), (c, name), (c, name))
    MVDW_VIE_CALL(m_pFile, SendFileOnChannel, (int file, int c, int kind), (file, c, kind), (file, c, kind))
    MVDW_VIE_CALL(m_pFile, StopSendFileOnChannel, (int c, int file), (c, file), (c, file))
    MVDW_VIE_CALL(m_pFile, StopRecordOutgoingVideo, (int c), (c), (c))
    MVDW_VIE_CALL(m_pFile, StopRecordIncomingVideo, (int c), (c), (c))
    MVDW_VIE_CALL(m_pFile, StopPlayFile, (int file), (file), (file))
    MVDW_VIE_CALL(m_pCapture, ConnectCaptureDevice, (int cap, int c, int kind), (cap, c, kind), (cap, c, kind))
    MVDW_VIE_CALL(m_pCapture, DisconnectCaptureDevice, (int c, int cap), (c, cap), (c, cap))
    int CaptureDeregisterObserver(int cap)
    {
        /* Named apart because other sub-interfaces have observer calls of their own. The "capture"
           text marks the call for a double, which is told only the engine's operation name. */
        int r = -1;
        if (Doubled() && Intercept("DeregisterObserver", Args(cap, "capture"), &r))
            return r;
        /* A missing capture interface gives -1, the same value as a plain failure, so callers
           cannot tell the two apart from the result. */
        return m_pCapture ? m_pCapture->DeregisterObserver(cap) : -1;
    }
    /* These take a capture device id, while the colour enhancement and encryption calls below take
       a channel. Both are plain ints, so the compiler does not catch a mix-up; the parameter names
       cap and c are the guide. The encryption object is passed by reference and left out of the
       text. */
    MVDW_VIE_CALL(m_pCapture, StopCapture, (int cap), (cap), (cap))
    MVDW_VIE_CALL(m_pCapture, ReleaseCaptureDevice, (int cap), (cap), (cap))
    MVDW_VIE_CALL(m_pImage, DeregisterCaptureEffectFilter, (int cap), (cap), (cap))
    MVDW_VIE_CALL(m_pImage, EnableColorEnhancement, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pEncryption, RegisterExternalEncryption, (int c, ruvedor::Encryption & e), (c, e), (c))
    MVDW_VIE_CALL(m_pEncryption, DeregisterExternalEncryption, (int c), (c), (c))

    /* Transport, protection and enhancement settings. */
    MVDW_VIE_CALL(m_pCodec, SetRtpExtApplicationPackets,
                  (int c, uint8_t sub, uint8_t *data, uint8_t len, uint8_t extra, bool sent),
                  (c, sub, data, len, extra, sent), (c, sub, Hex(data, len), extra, sent))
    MVDW_VIE_CALL(m_pCodec, AntiLoss, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, RUdpSetParm, (int c, bool on, unsigned v), (c, on, v), (c, on, v))
    MVDW_VIE_CALL(m_pCodec, EnableResolutionControl, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, EnableResolutionControl, (int c, bool on, unsigned short mode), (c, on, mode),
                  (c, on, mode))
    MVDW_VIE_CALL(m_pCodec, EnableCpuControl, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, SetCpuControlTarget, (int c, unsigned short all, unsigned short proc), (c, all, proc),
                  (c, all, proc))
    MVDW_VIE_CALL(m_pCodec, EnableFrameDropper, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, PreferSpatialOverTemporal, (int c, bool on), (c, on), (c, on))
    /* The codec getters: a double fills the record in OutCodec. */
    int GetSendCodec(int c, ruvedor::VideoCodec &vc)
    {
        /* Two steps for a double: Intercept records the call and sets the result, then OutCodec
           fills the record. OutCodec runs even when the result is a failure, and its own return
           value is ignored, so the caller must go by the returned int. */
        int r = -1;
        if (Doubled() && Intercept("GetSendCodec", Args(c), &r)) {
            OutCodec("GetSendCodec", c, &vc);
            return r;
        }
        /* Without a codec interface vc is left as the caller passed it, so it must not be read
           after -1. */
        return m_pCodec ? m_pCodec->GetSendCodec(c, vc) : -1;
    }
    /* The default leaves the record untouched and returns false. A double that answers
       GetSendCodec with 0 needs to override this, or its caller goes on with whatever the record
       held before. The name and channel are passed so that one override can serve several getters
       or channels. */
    virtual bool OutCodec(const char *pcName, int iArg, ruvedor::VideoCodec *pstCodec)
    {
        (void)pcName, (void)iArg, (void)pstCodec;
        return false;
    }
    /* Raw payloads in this group are recorded through Hex, which keeps the text printable and
       shows their length, as with the RTCP packet and the RTCP name. SendUDPPacket and
       ReceivedRTPPacket record just the length, so a test cannot compare their contents.
       SendUDPPacket also uses the plain call form although sent is an output: a caller running on
       a double should set sent beforehand. The signed char payload types are cast to int so that
       they are recorded as numbers rather than as characters. */
    MVDW_VIE_CALL(m_pRtp, SendApplicationDefinedRTPExtension,
                  (int c, uint8_t sub, const uint8_t *data, uint8_t len, uint8_t extra), (c, sub, data, len, extra),
                  (c, sub, Hex(data, len), extra))
    MVDW_VIE_CALL(m_pRtp, RegisterSendRtpHeaderExtension, (int c, ruvedor::ViERTPExtensionType t, uint8_t id),
                  (c, t, id), (c, int(t), id))
    MVDW_VIE_CALL(m_pRtp, RegisterReceiveRtpHeaderExtension, (int c, ruvedor::ViERTPExtensionType t, uint8_t id),
                  (c, t, id), (c, int(t), id))
    MVDW_VIE_CALL(m_pRtp, DeregisterSendRtpHeaderExtension, (int c, ruvedor::ViERTPExtensionType t), (c, t),
                  (c, int(t)))
    MVDW_VIE_CALL(m_pRtp, DeregisterReceiveRtpHeaderExtension, (int c, ruvedor::ViERTPExtensionType t), (c, t),
                  (c, int(t)))
    MVDW_VIE_CALL(m_pRtp, SetLocalSSRC, (int c, unsigned ssrc, ruvedor::ViEStreamType k, uint8_t idx),
                  (c, ssrc, k, idx), (c, ssrc, int(k), idx))
    MVDW_VIE_CALL(m_pRtp, SetRTCPStatus, (int c, ruvedor::ViERTCPMode m), (c, m), (c, int(m)))
    MVDW_VIE_GET(m_pRtp, GetSentRTCPStatistics,
                 (int c, unsigned short &fl, unsigned &cl, unsigned &lp, unsigned &em, unsigned &jit, int &rtt),
                 (c, fl, cl, lp, em, jit, rtt), (c), (fl, cl, lp, em, jit, rtt))
    MVDW_VIE_GET(m_pRtp, GetReceivedRTCPStatistics,
                 (int c, unsigned short &fl, unsigned &cl, unsigned &lp, unsigned &em, unsigned &jit, int &rtt),
                 (c, fl, cl, lp, em, jit, rtt), (c), (fl, cl, lp, em, jit, rtt))
    MVDW_VIE_GET(m_pRtp, GetEstimatedReceiveBandwidth, (int c, unsigned &bw), (c, &bw), (c), (bw))
    MVDW_VIE_GET(m_pRtp, GetRTPStatistics, (int c, unsigned &bs, unsigned &ps, unsigned &br, unsigned &pr),
                 (c, bs, ps, br, pr), (c), (bs, ps, br, pr))
    MVDW_VIE_CALL(m_pRtp, SendApplicationDefinedRTCPPacket,
                  (int c, uint8_t sub, unsigned name, const char *data, unsigned short len), (c, sub, name, data, len),
                  (c, sub, name, Hex(reinterpret_cast<const uint8_t *>(data), len)))
    MVDW_VIE_CALL(m_pRtp, SetRTCPCName, (int c, const char *name), (c, name), (c, name))
    MVDW_VIE_CALL(m_pRtp, SetRTCPName, (int c, const uint8_t *name, uint8_t len), (c, name, len),
                  (c, Hex(name, len)))
    MVDW_VIE_CALL(m_pRtp, SetKeyFrameRequestMethod, (int c, ruvedor::ViEKeyFrameRequestMethod m), (c, m), (c, int(m)))
    MVDW_VIE_CALL(m_pRtp, SetRTXSendPayloadType, (int c, signed char rtx, signed char apt), (c, rtx, apt),
                  (c, int(rtx), int(apt)))
    MVDW_VIE_CALL(m_pRtp, SetRTXReceivePayloadType, (int c, signed char rtx, signed char apt), (c, rtx, apt),
                  (c, int(rtx), int(apt)))
    MVDW_VIE_CALL(m_pRtp, SetFECFixedProtection, (int c, bool on, uint8_t v), (c, on, v), (c, on, v))
    MVDW_VIE_CALL(m_pNetwork, SetLimit, (int c, int a, int b, int d, int e, int f, int g, int h),
                  (c, a, b, d, e, f, g, h), (c, a, b, d, e, f, g, h))
    MVDW_VIE_CALL(m_pNetwork, SendUDPPacket,
                  (int c, const void *data, unsigned len, int &sent, bool rtcp, uint16_t port, const char *ip),
                  (c, data, len, sent, rtcp, port, ip), (c, len, rtcp, port, ip))
    MVDW_VIE_CALL(m_pCodec, SendKeyFrame, (int c), (c), (c))
    MVDW_VIE_CALL(m_pNetwork, ReceivedRTPPacket, (int c, const void *data, int len), (c, data, len), (c, len))
    MVDW_VIE_CALL(m_pCapture, SetCaptureAdaptiveAspect, (bool on), (on), (on))
    /* Bytes as lower-case hex, for the recorded text. */
    static std::string Hex(const uint8_t *p, unsigned n)
    {
        /* Two digits per byte, with no separator and no prefix: the bytes 0x2F and 0x05 become
           "2f05". The fixed width keeps the text unambiguous, since its length is twice the byte
           count. */
        static const char kDigits[] = "0123456789abcdef";
        std::string t;
        /* The test on p sits in the loop condition, so a null pointer gives an empty text whatever
           n says. This lets callers record a cleared payload without a check of their own.
           Otherwise p must have n readable bytes. */
        for (unsigned i = 0; p && i < n; i++) {
            /* The upper four bits come first, then the lower four. For 0xA7 the shift gives 10,
               which is 'a', and the mask gives 7. Both indexes stay within 0 to 15 because the
               bytes are unsigned. */
            t += kDigits[p[i] >> 4];
            t += kDigits[p[i] & 15];
        }
        return t;
    }

    /* Capture table and file play. */
    MVDW_VIE_GET(m_pFile, StartPlayFile, (const char *file, int &id, bool loop, ruvedor::FileFormats format),
                 (file, id, loop, format), (file, loop, static_cast<int>(format)), (id))
    MVDW_VIE_GET(m_pFile, StartPlayFileLocally,
                 (const char *file, int &id, bool audio, bool loop, bool status, ruvedor::FileFormats format),
                 (file, id, audio, loop, status, format), (file, audio, loop, status, static_cast<int>(format)),
                 (id))
    MVDW_VIE_CALL(m_pFile, SetPlayStatus, (int id, bool on), (id, on), (id, on))
    MVDW_VIE_CALL(m_pFile, Proceed, (int id, int count), (id, count), (id, count))
    MVDW_VIE_CALL(m_pFile, SeekAvi, (int id, uint32_t ms), (id, ms), (id, ms))
    MVDW_VIE_CALL(m_pFile, RegisterObserver, (int id, ruvedor::ViEFileObserver &obs), (id, obs), (id))
    MVDW_VIE_CALL(m_pFile, StartPlayFileAsMicrophone, (int id, int voice, bool mix, float scale),
                  (id, voice, mix, scale), (id, voice, mix, scale))
    MVDW_VIE_CALL(m_pFile, StopPlayFileAsMicrophone, (int id, int voice), (id, voice), (id, voice))
    MVDW_VIE_CALL(m_pFile, StartPlayAudioLocally, (int id, int voice, float scale), (id, voice, scale),
                  (id, voice, scale))
    MVDW_VIE_CALL(m_pFile, StopPlayAudioLocally, (int id, int voice), (id, voice), (id, voice))
    MVDW_VIE_CALL(m_pFile, StartPlayingRtpFile, (int channel, const char *file), (channel, file), (channel, file))
    MVDW_VIE_CALL(m_pFile, StopPlayingRtpFile, (int channel), (channel), (channel))
    MVDW_VIE_CALL(m_pFile, PausePlayingRtpFile, (int channel, bool pause), (channel, pause), (channel, pause))
    /* A double gives the codec's size, frame rate and payload type, then
     * the two counts; the payload name stays empty. */
    MVDW_VIE_GET(m_pFile, GetFileInformation,
                 (const char *file, ruvedor::VideoCodec &video, ruvedor::CodecInst &audio, unsigned &frames,
                  unsigned &keyInterval, ruvedor::FileFormats format),
                 (file, video, audio, frames, keyInterval, format), (file, static_cast<int>(format)),
                 (video.width, video.height, video.maxFramerate, video.payloadType, frames, keyInterval))
    MVDW_VIE_GET(m_pFile, GetFileDuration, (const char *file, unsigned &ms, ruvedor::FileFormats format),
                 (file, ms, format), (file, static_cast<int>(format)), (ms))
    MVDW_VIE_GET(m_pCapture, AllocateCaptureDevice, (const char *name, unsigned len, int &id), (name, len, id),
                 (name, len), (id))
    MVDW_VIE_CALL(m_pCapture, StartCapture, (int id), (id), (id))

    /* Engine notifications. */
    /* The running encoder's implementation name; a double answers with
     * TextOut. Null when there is none. */
    const char *GetEncodeType(int c)
    {
        /* Intercept needs somewhere to put its int, but the value is not used: the answer is a
           text, so a double's result comes from TextOut. Setting a failure code here therefore has
           no effect on what the caller sees. */
        int r = -1;
        if (Doubled() && Intercept("GetEncodeType", Args(c), &r))
            return TextOut("GetEncodeType");
        /* The text is passed through as the engine gives it, without a copy, so the wrapper adds
           nothing to how long it stays valid. Callers must allow for null. */
        return m_pCodec ? m_pCodec->GetEncodeType(c) : nullptr;
    }
    /* The default answers null, which callers of GetEncodeType read as no name. An override
       returns a bare pointer, so the text behind it has to outlive the call; a literal or a member
       of the double will do, a local string will not. */
    virtual const char *TextOut(const char *pcName)
    {
        (void)pcName;
        return nullptr;
    }
    /* Goes through the RTP interface with a channel, as distinct from SendKeyFrame above, which
       goes through the codec interface. In SetClipping, just below, x, y and z work both ways:
       their values on entry are recorded, and a double may then write new ones into the same
       variables. */
    MVDW_VIE_CALL(m_pRtp, RequestKeyFrame, (int c), (c), (c))
    MVDW_VIE_GET(m_pCapture, SetClipping, (int id, float &x, float &y, float &z, bool mark), (id, x, y, z, mark),
                 (id, x, y, z, mark), (x, y, z))

    /* Packet hooks. */

    /* Stream codecs. */
    MVDW_VIE_GET(m_pCodec, IsCodecSupported,
                 (ruvedor::VideoCodecType type, const char *enc, const char *dec, bool &bEnc, bool &bDec),
                 (type, enc, dec, bEnc, bDec), (static_cast<int>(type), enc, dec), (bEnc, bDec))
    MVDW_VIE_GET(m_pCodec, GetEncodeSpeed, (ruvedor::VideoCodecType type, const char *impl, const char *path, int *fps),
                 (type, impl, path, fps), (static_cast<int>(type), impl, path), (*fps))
    MVDW_VIE_CALL(m_pCodec, SetEncoderCapacityProbe, (int channel, bool on), (channel, on), (channel, on))
    MVDW_VIE_CALL(m_pExtCodec, DeRegisterExternalSendCodec, (int channel, unsigned char pt), (channel, pt),
                  (channel, pt))
    MVDW_VIE_CALL(m_pExtCodec, DeRegisterExternalReceiveCodec, (int channel, unsigned char pt), (channel, pt),
                  (channel, pt))
    MVDW_VIE_CALL(m_pExtCodec, RegisterExternalSendCodec, (int channel, unsigned char pt, const char *name),
                  (channel, pt, name), (channel, pt, name))
    MVDW_VIE_CALL(m_pExtCodec, RegisterExternalReceiveCodec,
                  (int channel, unsigned int pt, const char *name, bool internal, int delay),
                  (channel, pt, name, internal, delay), (channel, pt, name, internal, delay))

    /* Capture attach, relay, send modes, layouts and lip sync. */
    /* ViECapture's RegisterObserver, named apart from ViEFile's for an
     * adapter that is both observers. */
    int RegisterCaptureObserver(int id, ruvedor::ViECaptureObserver &obs)
    {
        /* Starts as a failure, as in the other hand-written calls. A double that does not take the
           call leads on to the engine pointer, which gives -1 when it is null. */
        int r = -1;
        /* No "capture" mark is added here, in contrast to CaptureDeregisterObserver. The file
           interface's RegisterObserver also records a name and one id, so a test has to tell the
           two apart by the id or by the place in the sequence. */
        if (Doubled() && Intercept("RegisterObserver", Args(id), &r))
            return r;
        return m_pCapture ? m_pCapture->RegisterObserver(id, obs) : -1;
    }
    /* The effect filters below attach at different points and are keyed differently: the send and
       render filters by channel, the capture filters by capture device. Each registration has its
       own deregistration with the same key, so code that registers one must keep that key for the
       teardown. The filter object is passed by reference and not recorded. The watermark calls
       pass rows of ints whose order is the engine's, so the recorded text is the easiest place to
       see a shifted argument. */
    MVDW_VIE_CALL(m_pCodec, PublishEncodingFrame, (int channel, const char *name), (channel, name), (channel, name))
    MVDW_VIE_CALL(m_pImage, RegisterSendEffectFilter, (int channel, ruvedor::ViEEffectFilter &f), (channel, f),
                  (channel))
    MVDW_VIE_CALL(m_pImage, DeregisterSendEffectFilter, (int channel), (channel), (channel))
    MVDW_VIE_CALL(m_pImage, RegisterRenderEffectFilter, (int channel, ruvedor::ViEEffectFilter &f), (channel, f),
                  (channel))
    MVDW_VIE_CALL(m_pImage, DeregisterRenderEffectFilter, (int channel), (channel), (channel))
    MVDW_VIE_CALL(m_pCodec, SetEncoderMergeType_i,
                  (int channel, unsigned char mode, unsigned char scs, int src, bool perRow, int height),
                  (channel, mode, scs, src, perRow, height), (channel, mode, scs, src, perRow, height))

    /* Encoder controls, watermarks and frame filters. */
    MVDW_VIE_CALL(m_pCodec, SetEncoderSendLevel, (int c, bool key, unsigned level), (c, key, level), (c, key, level))
    MVDW_VIE_CALL(m_pCodec, SetRecordBlackFrame, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pCodec, SetBlackScreen, (int c, int v), (c, v), (c, v))
    MVDW_VIE_CALL(m_pCodec, LoadWatermarkLibraries, (int c, const char *dir), (c, dir), (c, dir))
    MVDW_VIE_CALL(m_pCodec, SetWatermarkState, (int c, int state), (c, state), (c, state))
    MVDW_VIE_CALL(m_pCodec, SetTextWatermarkStyle,
                  (int c, const char *font, int a, int b, int d, int e, int f, int g, int h, int i),
                  (c, font, a, b, d, e, f, g, h, i), (c, font, a, b, d, e, f, g, h, i))
    MVDW_VIE_CALL(m_pCodec, SetTextWatermarkEvent, (int c, int index, int state, const char *text),
                  (c, index, state, text), (c, index, state, text))
    MVDW_VIE_CALL(m_pCodec, SetTimestampWatermark,
                  (int c, int state, const char *font, int a, int b, int d, int e, int f, int g, int h, int i),
                  (c, state, font, a, b, d, e, f, g, h, i), (c, state, font, a, b, d, e, f, g, h, i))
    MVDW_VIE_CALL(m_pCodec, SetOnePictureWatermark,
                  (int c, int index, int state, const char *url, int a, int b, int d, int e),
                  (c, index, state, url, a, b, d, e), (c, index, state, url, a, b, d, e))
    MVDW_VIE_CALL(m_pRtp, SetExternalEstimatedRtt, (int c, int rtt), (c, rtt), (c, rtt))
    MVDW_VIE_CALL(m_pRtp, ResetSsrcOnSeqWrap, (int c, bool on), (c, on), (c, on))
    MVDW_VIE_CALL(m_pImage, RegisterCaptureEffectFilter, (int cap, ruvedor::ViEEffectFilter &f), (cap, f), (cap))

    /* File recording. */
    MVDW_VIE_CALL(m_pImage, RegisterCapturingRecordEffectFilter, (int cap, ruvedor::ViEEffectFilter &f), (cap, f),
                  (cap))
    MVDW_VIE_CALL(m_pImage, DeregisterCapturingRecordEffectFilter, (int cap), (cap), (cap))
    MVDW_VIE_CALL(m_pImage, RegisterIncomingRecordEffectFilter, (int c, ruvedor::ViEEffectFilter &f), (c, f), (c))
    MVDW_VIE_CALL(m_pImage, DeregisterIncomingRecordEffectFilter, (int c), (c), (c))
    MVDW_VIE_CALL(m_pImage, RegisterOutgoingRecordEffectFilter, (int c, ruvedor::ViEEffectFilter &f), (c, f), (c))
    MVDW_VIE_CALL(m_pImage, DeregisterOutgoingRecordEffectFilter, (int c), (c), (c))
    MVDW_VIE_CALL(m_pFile, SetRecordFileMaxSize, (int a, int b), (a, b), (a, b))
    MVDW_VIE_CALL(m_pFile, SetRecordFileSplitInterval, (int ms, int b), (ms, b), (ms, b))
    MVDW_VIE_CALL(m_pFile, SetRecordInterval, (int a, int b), (a, b), (a, b))
    MVDW_VIE_CALL(m_pFile, SetEncrypt, (int a, int b), (a, b), (a, b))
    /* The recorders: the text names the codec, size, rates and the options. */
    MVDW_VIE_CALL(m_pFile, StartRecordCapturingVideo,
                  (int cap, const char *file, ruvedor::AudioSource src, const ruvedor::CodecInst &ac,
                   const ruvedor::VideoCodec &vc, ruvedor::FileFormats fmt, ruvedor::VideoFillMode fill),
                  (cap, file, src, ac, vc, fmt, fill), (cap, file, int(src), ac.plname, RecText(vc), int(fmt), int(fill)))
    MVDW_VIE_CALL(m_pFile, StartRecordOutgoingVideo,
                  (int c, const char *file, ruvedor::AudioSource src, const ruvedor::CodecInst &ac,
                   const ruvedor::VideoCodec &vc, ruvedor::FileFormats fmt, ruvedor::VideoFillMode fill),
                  (c, file, src, ac, vc, fmt, fill), (c, file, int(src), ac.plname, RecText(vc), int(fmt), int(fill)))
    MVDW_VIE_CALL(m_pFile, StartRecordIncomingVideo,
                  (int c, const char *file, ruvedor::AudioSource src, const ruvedor::CodecInst &ac,
                   const ruvedor::VideoCodec &vc, ruvedor::FileFormats fmt, ruvedor::VideoFillMode fill),
                  (c, file, src, ac, vc, fmt, fill), (c, file, int(src), ac.plname, RecText(vc), int(fmt), int(fill)))
    MVDW_VIE_CALL(m_pFile, SetCapturingRecordPause, (int cap, bool p), (cap, p), (cap, p))
    MVDW_VIE_CALL(m_pFile, SetOutgoingRecordPause, (int c, bool p), (c, p), (c, p))
    MVDW_VIE_CALL(m_pFile, SetIncomingRecordPause, (int c, bool p), (c, p), (c, p))
    MVDW_VIE_CALL(m_pFile, StopRecordCapturingVideo, (int cap), (cap), (cap))
    MVDW_VIE_CALL(m_pRtp, StartRTPDump, (int c, const char *file, ruvedor::RTPDirections d), (c, file, d),
                  (c, file, int(d)))
    MVDW_VIE_CALL(m_pRtp, StopRTPDump, (int c, ruvedor::RTPDirections d), (c, d), (c, int(d)))
    /* StartCapture with the capability a recording or self-help capture asks. */
    int StartCaptureCap(int id, unsigned w, unsigned h, unsigned fps)
    {
        /* Separate from StartCapture with a bare id, which leaves the capability out. Both reach
           the engine operation of the same name, and a double tells them apart by the number of
           recorded values: one for the plain form, four here. */
        int r = -1;
        if (Doubled() && Intercept("StartCapture", Args(id, w, h, fps), &r))
            return r;
        /* The structure is local and the engine receives it for the duration of this call. Each
           field the wrapper relies on is set explicitly; a caller controls just the size and the
           frame rate, so a capture that needs another raw type, delay or interlacing cannot use
           this wrapper. */
        ruvedor::CaptureCapability cap;
        cap.width = w;
        cap.height = h;
        cap.maxFPS = fps;
        cap.expectedCaptureDelay = 0;
        cap.rawType = static_cast<ruvedor::RawVideoType>(12);
        cap.codecType = ruvedor::kVideoCodecNone;
        cap.interlaced = false;
        /* Returns the engine's status unchanged, with -1 for a missing capture interface. Unlike
           the channel makers, no sign change is needed, because the device id is an input and not
           part of the result. */
        return m_pCapture ? m_pCapture->StartCapture(id, cap) : -1;
    }
    /* Flattens a codec record into one text for the three recorder starts, so their recorded lines
       share one layout. The order is name, width, height, then the start, maximum and minimum bit
       rates, which differs from SetSendCodec, where the minimum comes first. Tests compare these
       texts, so changing a field or the order here changes the expected text of all three
       recorders. */
    static std::string RecText(const ruvedor::VideoCodec &v)
    {
        /* The frame rate is widened to unsigned so that it is recorded as a number whatever small
           type the engine record uses for it. */
        return Args(v.payloadName, v.width, v.height, v.startBitrateKbps, v.maxBitrateKbps, v.minBitrateKbps,
                    unsigned(v.maxFramerate), v.qpMin, v.qpMax, v.mode, v.codecSpecific.H264.profile,
                    v.encoderImpl);
    }

    /* Snapshots, image conversion, recovery and merge. */
    MVDW_VIE_CALL(m_pFile, GetRenderSnapshot, (int c, const char *file, ruvedor::ImageFileFormat f), (c, file, f),
                  (c, file, int(f)))
    MVDW_VIE_CALL(m_pFile, GetCaptureDeviceSnapshot, (int cap, const char *file, ruvedor::ImageFileFormat f),
                  (cap, file, f), (cap, file, int(f)))
    MVDW_VIE_CALL(m_pFile, ConvertImage,
                  (const char *in, ruvedor::ImageFileFormat fi, const char *out, ruvedor::ImageFileFormat fo, int w,
                   int h),
                  (in, fi, out, fo, w, h), (in, int(fi), out, int(fo), w, h))
    MVDW_VIE_CALL(m_pFile, RecoverVideoFile, (const char *file, ruvedor::FileFormats f), (file, f), (file, int(f)))
    MVDW_VIE_GET(m_pFile, Merge, (const char **files, int n, int a, int b, const char *out, int &failed),
                 (files, n, a, b, out, failed), (n, a, b, out), (failed))
    MVDW_VIE_CALL(m_pFile, RegisterExceptionEventCallback, (void (*cb)(int, int, const char *)), (cb),
                  (cb != nullptr))
    MVDW_VIE_CALL(m_pBase, RegisterGeneralProcessObserver, (int c, int a, int b, int d, int e, int f, int g),
                  (c, a, b, d, e, f, g), (c, a, b, d, e, f, g))
    MVDW_VIE_CALL(m_pBase, DeRegisterGeneralProcessObserver, (int c, int a), (c, a), (c, a))
    /* ViECapture's observers of the media pipeline, named apart from ViEBase's. */
    int CaptureRegisterGeneralProcessObserver(int cap, int a, int b, int d)
    {
        /* ViEBase has an operation of the same name with more arguments. The recorded text ends in
           "capture", so a double can separate the two by that mark, not by counting values. */
        int r = -1;
        if (Doubled() && Intercept("RegisterGeneralProcessObserver", Args(cap, a, b, d, "capture"), &r))
            return r;
        /* The first argument is a capture device id, not a channel as in the ViEBase form, so an
           id from one must not be passed to the other. */
        return m_pCapture ? m_pCapture->RegisterGeneralProcessObserver(cap, a, b, d) : -1;
    }
    /* Takes just the device id, where the ViEBase counterpart also needs the second value given at
       registration. The "capture" mark in the text again tells the two apart. */
    int CaptureDeRegisterGeneralProcessObserver(int cap)
    {
        int r = -1;
        if (Doubled() && Intercept("DeRegisterGeneralProcessObserver", Args(cap, "capture"), &r))
            return r;
        return m_pCapture ? m_pCapture->DeRegisterGeneralProcessObserver(cap) : -1;
    }

    /* The media pipeline: the engine takes each operation's arguments as
     * they come (its operations are variadic); pointers are recorded as
     * set or null. */
#define MVDW_VIE_MEDIA(Name, params, argv, text) MVDW_VIE_CALL(m_pFile, Name, params, argv, text)
    /* In this group a handle or index returned by one call feeds the next: the first int names the
       media instance, the second the stream, process or output inside it. Because the engine side
       is variadic, the compiler checks types at these wrappers and not beyond them, so the
       parameter lists here are what keeps the argument types right. MediaAddOutput differs from
       its neighbours: its text reads fields through out, so out must not be null, whereas the
       others record their pointers as set or null. */
    MVDW_VIE_MEDIA(MediaInitiate, (const char *t, void *ctx), (t, ctx), (t, ctx != nullptr))
    MVDW_VIE_MEDIA(MediaCreate, (), (), ())
    MVDW_VIE_MEDIA(MediaDestroy, (int i), (i), (i))
    MVDW_VIE_MEDIA(MediaAddStream, (int i, int type, const char *url), (i, type, url), (i, type, url))
    MVDW_VIE_MEDIA(MediaAddProxy, (int i, const void *ctx), (i, ctx), (i, ctx != nullptr))
    MVDW_VIE_MEDIA(MediaDeleteStream, (int i, int s), (i, s), (i, s))
    MVDW_VIE_MEDIA(MediaGetMediaInfo, (int i, int s, void *ctx), (i, s, ctx), (i, s, ctx != nullptr))
    MVDW_VIE_MEDIA(MediaSetMediaInfo, (int i, int s, const void *ctx), (i, s, ctx), (i, s, ctx != nullptr))
    MVDW_VIE_MEDIA(MediaStartStream, (int i, int s), (i, s), (i, s))
    MVDW_VIE_MEDIA(MediaStartAllStream, (int i), (i), (i))
    MVDW_VIE_MEDIA(MediaAddProcess, (int i, int type, const int *ids, int n, const void *mods),
                   (i, type, ids, n, mods), (i, type, ids != nullptr, n, mods != nullptr))
    MVDW_VIE_MEDIA(MediaDeleteProcess, (int i, int p), (i, p), (i, p))
    MVDW_VIE_MEDIA(MediaStartProcess, (int i, int p), (i, p), (i, p))
    MVDW_VIE_MEDIA(MediaProcessRegisterTrack, (int i, int p, int t), (i, p, t), (i, p, t))
    MVDW_VIE_MEDIA(MediaProcessDeRegisterTrack, (int i, int p, int t), (i, p, t), (i, p, t))
    MVDW_VIE_MEDIA(MediaProcessSetLayout, (int i, int p, int n, const void *items), (i, p, n, items),
                   (i, p, n, items != nullptr))
    MVDW_VIE_MEDIA(MediaAddOutput, (int i, int n, const int *ids, const media_outstream_ctx_t *out), (i, n, ids, out),
                   (i, n, ids != nullptr, out->stVideo.dwPayload, out->stVideo.dwWidth, out->stVideo.dwHeight,
                    out->stVideo.dwStartBitrate, out->stVideo.dwMaxBitrate, out->stVideo.dwMinBitrate,
                    out->stVideo.dwMaxFrameRate, out->stVideo.dwQpMin, out->stVideo.dwQpMax))
    MVDW_VIE_MEDIA(MediaDeleteOutput, (int i, int o), (i, o), (i, o))
    MVDW_VIE_MEDIA(MediaStop, (int i), (i), (i))
#undef MVDW_VIE_MEDIA

    /* Statistics texts. */
    MVDW_VIE_GET(m_pRtp, GetEstimatedSendBandwidth, (int c, unsigned &bw), (c, &bw), (c), (bw))

#undef MVDW_VIE_CALL
#undef MVDW_VIE_GET

    ruvedor::ViEBase *Base() const { return m_pBase; }
    /* These accessors give the bare interfaces, null if Create did not get them. A call made
       through one bypasses Intercept, so a double neither records nor answers it. The object keeps
       ownership: callers must not release the pointer, nor use it after Destroy. */
    ruvedor::ViECodec *Codec() const { return m_pCodec; }
    ruvedor::ViEExternalCodec *ExternalCodec() const { return m_pExtCodec; }
    ruvedor::ViECapture *Capture() const { return m_pCapture; }
    ruvedor::ViEEncryption *Encryption() const { return m_pEncryption; }
    ruvedor::ViEFile *File() const { return m_pFile; }
    ruvedor::ViEImageProcess *ImageProcess() const { return m_pImage; }
    ruvedor::ViENetwork *Network() const { return m_pNetwork; }
    ruvedor::ViERender *Render() const { return m_pRender; }
    ruvedor::ViERTP_RTCP *RtpRtcp() const { return m_pRtp; }

private:
    /* In the order the adapter holds them. */
    ruvedor::VideoEngine *m_pEngine = nullptr;
    /* Set by Create and returned to null by Destroy, after one Release for each. On a double that
       answers "Create" they stay null, so a call it does not take ends in the null tests. The
       order of these members is not the order of creation: Create asks for the capture interface
       before the two codec ones, and Destroy reverses that order, so a new interface has to be
       added in both functions and in Complete. */
    ruvedor::ViEBase *m_pBase = nullptr;
    ruvedor::ViECodec *m_pCodec = nullptr;
    ruvedor::ViEExternalCodec *m_pExtCodec = nullptr;
    ruvedor::ViECapture *m_pCapture = nullptr;
    ruvedor::ViEEncryption *m_pEncryption = nullptr;
    ruvedor::ViEFile *m_pFile = nullptr;
    ruvedor::ViEImageProcess *m_pImage = nullptr;
    ruvedor::ViENetwork *m_pNetwork = nullptr;
    ruvedor::ViERender *m_pRender = nullptr;
    ruvedor::ViERTP_RTCP *m_pRtp = nullptr;
};

#endif
