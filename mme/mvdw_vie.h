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

    /* Engine notifications. */
    /* The running encoder's implementation name; a double answers with
     * TextOut. Null when there is none. */
    const char *GetEncodeType(int c)
    {
        int r = -1;
        if (Doubled() && Intercept("GetEncodeType", Args(c), &r))
            return TextOut("GetEncodeType");
        return m_pCodec ? m_pCodec->GetEncodeType(c) : nullptr;
    }
    virtual const char *TextOut(const char *pcName)
    {
        (void)pcName;
        return nullptr;
    }
    MVDW_VIE_CALL(m_pRender, StopRender, (int id), (id), (id))
    MVDW_VIE_CALL(m_pRtp, RequestKeyFrame, (int c), (c), (c))
    MVDW_VIE_GET(m_pCapture, SetClipping, (int id, float &x, float &y, float &z, bool mark), (id, x, y, z, mark),
                 (id, x, y, z, mark), (x, y, z))
    MVDW_VIE_CALL(m_pRtp, SendApplicationDefinedRTPExtension,
                  (int c, unsigned char sub, const unsigned char *data, unsigned char len, unsigned char opt),
                  (c, sub, data, len, opt), (c, sub, mme_road::bytes(data, len), len, opt))
    MVDW_VIE_CALL(m_pCodec, SetRtpExtApplicationPackets,
                  (int c, unsigned char sub, unsigned char *name, unsigned char len, unsigned char value, bool sent),
                  (c, sub, name, len, value, sent), (c, sub, mme_road::bytes(name, len), len, value, sent))

    /* Packet hooks. */
    MVDW_VIE_CALL(m_pCodec, RegisterDecodeProcess, (int c, ruvedor::ViEDecodeProcess &p, bool pre), (c, p, pre),
                  (c, pre))
    MVDW_VIE_CALL(m_pCodec, DeregisterDecodeProcess, (int c), (c), (c))

    /* Stream codecs. */

    /* Capture attach, relay, send modes, layouts and lip sync. */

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
