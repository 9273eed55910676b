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

class MvdwVie {
public:
    /* No engine until Create. */
    MvdwVie() = default;
    virtual ~MvdwVie() { Destroy(false); }
    MvdwVie(const MvdwVie &) = delete;
    MvdwVie &operator=(const MvdwVie &) = delete;

    /* The engine (with the build tag), then the ten sub-interfaces, whose
     * results are kept unchecked; false when the engine cannot be made. A
     * double answers "Create" instead. */
    virtual bool Create(const char *pcTag);
    /* Releases the sub-interfaces in the reverse order, clears the trace
     * callback when asked, deletes the engine. */
    virtual void Destroy(bool bClearTrace);

    ruvedor::VideoEngine *Engine() const { return m_pEngine; }
    bool HasEngine() const { return m_pEngine != nullptr || m_bDouble; }

    /* A double answers a call here: true and *piResult when it takes the
     * call (the engine is then not called). Only a double is asked. */
    virtual bool Intercept(const char *pcName, const std::string &args, int *piResult)
    {
        (void)pcName, (void)args, (void)piResult;
        return false;
    }
    /* A double gives a getter's out values here, in the order of the
     * getter's out parameters: true when it sets *pdValue. */
    virtual bool OutValue(const char *pcName, int iIndex, double *pdValue)
    {
        (void)pcName, (void)iIndex, (void)pdValue;
        return false;
    }

    template <class... A> static std::string Args(const A &...a) { return mme_road::args(a...); }

#define MVDW_VIE_CALL(iface, Name, params, argv, text)                                                           \
    int Name params                                                                                               \
    {                                                                                                             \
        int r = -1;                                                                                               \
        if (Doubled() && Intercept(#Name, Args text, &r))                                                         \
            return r;                                                                                             \
        return iface ? iface->Name argv : -1;                                                                     \
    }
/* A getter: an intercepted call takes its out values from OutValue. */
#define MVDW_VIE_GET(iface, Name, params, argv, text, outs)                                                      \
    int Name params                                                                                               \
    {                                                                                                             \
        int r = -1;                                                                                               \
        if (Doubled() && Intercept(#Name, Args text, &r)) {                                                       \
            Fill(#Name, MVDW_VIE_UNPAREN outs);                                                                   \
            return r;                                                                                             \
        }                                                                                                         \
        return iface ? iface->Name argv : -1;                                                                     \
    }
#define MVDW_VIE_UNPAREN(...) __VA_ARGS__

    /* Engine set-up and streams. */
    MVDW_VIE_CALL(m_pBase, LastError, (), (), ())

    /* Transport, protection and enhancement settings. */

    /* Capture table and file play. */
    MVDW_VIE_GET(m_pFile, StartPlayFile, (const char *file, int &id, bool loop, ruvedor::FileFormats format),
                 (file, id, loop, format), (file, loop, static_cast<int>(format)), (id))
    MVDW_VIE_GET(m_pFile, StartPlayFileLocally,
                 (const char *file, int &id, bool audio, bool loop, bool status, ruvedor::FileFormats format),
                 (file, id, audio, loop, status, format), (file, audio, loop, status, static_cast<int>(format)),
                 (id))
    MVDW_VIE_CALL(m_pFile, StopPlayFile, (int id), (id), (id))
    MVDW_VIE_CALL(m_pFile, SetPlayStatus, (int id, bool on), (id, on), (id, on))
    MVDW_VIE_CALL(m_pFile, Proceed, (int id, int count), (id, count), (id, count))
    MVDW_VIE_CALL(m_pFile, SeekAvi, (int id, uint32_t ms), (id, ms), (id, ms))
    MVDW_VIE_CALL(m_pFile, RegisterObserver, (int id, ruvedor::ViEFileObserver &obs), (id, obs), (id))
    MVDW_VIE_CALL(m_pFile, StopSendFileOnChannel, (int channel, int id), (channel, id), (channel, id))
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
    MVDW_VIE_CALL(m_pRender, AddRenderer,
                  (int id, void *window, unsigned z, float left, float top, float right, float bottom),
                  (id, window, z, left, top, right, bottom),
                  (id, reinterpret_cast<uintptr_t>(window), z, left, top, right, bottom))
    MVDW_VIE_CALL(m_pRender, RemoveRenderer, (int id), (id), (id))
    MVDW_VIE_CALL(m_pRender, StartRender, (int id), (id), (id))
    MVDW_VIE_CALL(m_pRender, SetRenderUniqueId, (int id, const char *name), (id, name), (id, name))
    MVDW_VIE_GET(m_pCapture, AllocateCaptureDevice, (const char *name, unsigned len, int &id), (name, len, id),
                 (name, len), (id))
    MVDW_VIE_CALL(m_pCapture, StartCapture, (int id), (id), (id))
    MVDW_VIE_CALL(m_pCapture, StopCapture, (int id), (id), (id))
    MVDW_VIE_CALL(m_pCapture, ReleaseCaptureDevice, (int id), (id), (id))

    /* Packet hooks. */

    /* Stream codecs. */
    MVDW_VIE_CALL(m_pCodec, NumberOfCodecs, (), (), ())
    /* A double fills the record in CodecOut. */
    int GetCodec(unsigned char i, ruvedor::VideoCodec &c)
    {
        int r = -1;
        if (Doubled() && Intercept("GetCodec", Args(i), &r)) {
            CodecOut("GetCodec", i, c);
            return r;
        }
        return m_pCodec ? m_pCodec->GetCodec(i, c) : -1;
    }
    int GetSendCodec(int channel, ruvedor::VideoCodec &c)
    {
        int r = -1;
        if (Doubled() && Intercept("GetSendCodec", Args(channel), &r)) {
            CodecOut("GetSendCodec", channel, c);
            return r;
        }
        return m_pCodec ? m_pCodec->GetSendCodec(channel, c) : -1;
    }
    virtual void CodecOut(const char *pcName, int iIndex, ruvedor::VideoCodec &c)
    {
        (void)pcName, (void)iIndex, (void)c;
    }
    MVDW_VIE_CALL(m_pCodec, SetSendCodec, (int channel, const ruvedor::VideoCodec &c, bool apply),
                  (channel, c, apply), (channel, c.payloadName, c.payloadType, c.width, c.height, c.startBitrateKbps,
                                        c.maxBitrateKbps, c.minBitrateKbps, c.maxFramerate, c.mode, apply))
    MVDW_VIE_CALL(m_pCodec, SetReceiveCodec, (int channel, const ruvedor::VideoCodec &c), (channel, c),
                  (channel, c.payloadName, c.payloadType))
    MVDW_VIE_GET(m_pCodec, IsCodecSupported,
                 (ruvedor::VideoCodecType type, const char *enc, const char *dec, bool &bEnc, bool &bDec),
                 (type, enc, dec, bEnc, bDec), (static_cast<int>(type), enc, dec), (bEnc, bDec))
    MVDW_VIE_GET(m_pCodec, GetEncodeSpeed, (ruvedor::VideoCodecType type, const char *impl, const char *path, int *fps),
                 (type, impl, path, fps), (static_cast<int>(type), impl, path), (*fps))
    MVDW_VIE_CALL(m_pCodec, PreferSpatialOverTemporal, (int channel, bool on), (channel, on), (channel, on))
    MVDW_VIE_CALL(m_pCodec, EnableCpuControl, (int channel, bool on), (channel, on), (channel, on))
    MVDW_VIE_CALL(m_pCodec, SetCpuControlTarget, (int channel, unsigned short overall, unsigned short process),
                  (channel, overall, process), (channel, overall, process))
    MVDW_VIE_CALL(m_pCodec, EnableResolutionControl, (int channel, bool on), (channel, on), (channel, on))
    MVDW_VIE_CALL(m_pCodec, EnableResolutionControl, (int channel, bool on, unsigned short level),
                  (channel, on, level), (channel, on, level))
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
    MVDW_VIE_CALL(m_pCapture, ConnectCaptureDevice, (int id, int channel, int kind), (id, channel, kind),
                  (id, channel, kind))
    /* ViECapture's RegisterObserver, named apart from ViEFile's for an
     * adapter that is both observers. */
    int RegisterCaptureObserver(int id, ruvedor::ViECaptureObserver &obs)
    {
        int r = -1;
        if (Doubled() && Intercept("RegisterObserver", Args(id), &r))
            return r;
        return m_pCapture ? m_pCapture->RegisterObserver(id, obs) : -1;
    }
    MVDW_VIE_CALL(m_pCapture, DisconnectCaptureDevice, (int channel, int id), (channel, id), (channel, id))
    MVDW_VIE_CALL(m_pCapture, SetClipping, (int id, float x, float y, float scale, bool mark),
                  (id, x, y, scale, mark), (id, x, y, scale, mark))
    MVDW_VIE_CALL(m_pFile, SendFileOnChannel, (int id, int channel, int kind), (id, channel, kind),
                  (id, channel, kind))
    MVDW_VIE_CALL(m_pBase, ConnectOtherChannel, (int channel, int other, int type), (channel, other, type),
                  (channel, other, type))
    MVDW_VIE_CALL(m_pBase, DisconnectOtherChannel, (int channel, int other), (channel, other), (channel, other))
    MVDW_VIE_CALL(m_pBase, ConnectAudioChannel, (int channel, int voice), (channel, voice), (channel, voice))
    MVDW_VIE_CALL(m_pBase, DisconnectAudioChannel, (int channel), (channel), (channel))
    MVDW_VIE_CALL(m_pBase, SetVoiceEngine, (ruvedor::VoiceEngine * voe), (voe), (voe != nullptr))
    MVDW_VIE_CALL(m_pCodec, PublishEncodingFrame, (int channel, const char *name), (channel, name), (channel, name))
    MVDW_VIE_CALL(m_pImage, RegisterSendEffectFilter, (int channel, ruvedor::ViEEffectFilter &f), (channel, f),
                  (channel))
    MVDW_VIE_CALL(m_pImage, DeregisterSendEffectFilter, (int channel), (channel), (channel))
    MVDW_VIE_CALL(m_pImage, RegisterRenderEffectFilter, (int channel, ruvedor::ViEEffectFilter &f), (channel, f),
                  (channel))
    MVDW_VIE_CALL(m_pImage, DeregisterRenderEffectFilter, (int channel), (channel), (channel))

#undef MVDW_VIE_CALL
#undef MVDW_VIE_GET

    ruvedor::ViEBase *Base() const { return m_pBase; }
    ruvedor::ViECodec *Codec() const { return m_pCodec; }
    ruvedor::ViEExternalCodec *ExternalCodec() const { return m_pExtCodec; }
    ruvedor::ViECapture *Capture() const { return m_pCapture; }
    ruvedor::ViEEncryption *Encryption() const { return m_pEncryption; }
    ruvedor::ViEFile *File() const { return m_pFile; }
    ruvedor::ViEImageProcess *ImageProcess() const { return m_pImage; }
    ruvedor::ViENetwork *Network() const { return m_pNetwork; }
    ruvedor::ViERender *Render() const { return m_pRender; }
    ruvedor::ViERTP_RTCP *RtpRtcp() const { return m_pRtp; }

protected:
    template <class... T> void Fill(const char *pcName, T &...v)
    {
        int i = 0;
        (fillOne(pcName, i, v), ...);
    }
    template <class T> void fillOne(const char *pcName, int &i, T &v)
    {
        double d = 0;
        if (OutValue(pcName, i++, &d))
            v = static_cast<T>(d);
    }
    bool Doubled() const { return m_bDouble; }

    bool m_bDouble = false;

private:
    /* In the order the adapter holds them. */
    ruvedor::VideoEngine *m_pEngine = nullptr;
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
