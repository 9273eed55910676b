/*
 * Creates and deletes video engines and hands out counted references to their sub-interfaces.
 * Every GetInterface goes through TakeInterface, which raises the count kept by one implementation
 * base of the engine object. Delete reads those same counts through a table and destroys the
 * engine only when none is above zero, so callers release what they took first. A plain instance
 * counter labels the trace lines of both ends.
 */
#include "video_engine/video_engine_impl.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Live engines; also the trace id of Create and Delete. Engines are created
// and deleted from one thread at a time.
int g_vie_active_instance_counter = 0;

// One more reference to the engine's sub-interface implemented by Impl.
template <class Impl>
Impl* TakeInterface(VideoEngine* video_engine)
{
    if (!video_engine)
        return nullptr;
    // Two conversions happen here: down from VideoEngine to the whole object, then up to the base
    // Impl. Each may shift the address, so the steps can't be replaced by a reinterpreting cast.
    Impl* impl = static_cast<VideoEngineImpl*>(video_engine);
    impl->ref_count()++;
    return impl;
}

// The held sub-interfaces in the order Delete names them.
struct HeldInterface {
    // Used directly as the format string of a trace line, so it must hold exactly one "%d" and no
    // other placeholder.
    const char* trace;   // "%d" takes the count
    int (*count)(VideoEngineImpl&);
};

template <class Impl>
int CountOf(VideoEngineImpl& engine)
{
    // The cast picks the base whose count is read, as the engine object combines the bases of all
    // sub-interfaces.
    return static_cast<Impl&>(engine).ref_count().GetCount();
}

const HeldInterface kHeldInterfaces[] = {
    {"ViEBase ref count: %d", CountOf<ViEBaseImpl>},
    {"ViECapture ref count: %d", CountOf<ViECaptureImpl>},
    {"ViECodec ref count: %d", CountOf<ViECodecImpl>},
    {"ViEEncryption ref count: %d", CountOf<ViEEncryptionImpl>},
    {"ViEExternalCodec ref count: %d", CountOf<ViEExternalCodecImpl>},
    {"ViEFile ref count: %d", CountOf<ViEFileImpl>},
    {"ViEImageProcess ref count: %d", CountOf<ViEImageProcessImpl>},
    {"ViENetwork ref count: %d", CountOf<ViENetworkImpl>},
    {"ViERender ref count: %d", CountOf<ViERenderImpl>},
    {"ViERTP_RTCP ref count: %d", CountOf<ViERTP_RTCPImpl>},
};

} // namespace

VideoEngine* VideoEngine::Create()
{
    // Traced before the counter goes up, so the first engine is created under trace id 0.
    Trace::Add(kTraceApiCall, kTraceVideo, g_vie_active_instance_counter, "%s", "VideoEngine::Create");
    auto* engine = new VideoEngineImpl();
    ++g_vie_active_instance_counter;
    return engine;
}

bool VideoEngine::Delete(VideoEngine*& video_engine)
{
    if (!video_engine) {
        Trace::Add(kTraceError, kTraceVideo, g_vie_active_instance_counter, "VideoEngine::Delete - No argument");
        return false;
    }
    Trace::Add(kTraceApiCall, kTraceVideo, g_vie_active_instance_counter, "VideoEngine::Delete(vie = 0x%p)",
               static_cast<void*>(video_engine));
    auto& engine = *static_cast<VideoEngineImpl*>(video_engine);
    // The first count above zero ends the call. With ViECodec held once and ViEFile twice, only
    // the ViECodec line is traced, and engine, counter and the caller's pointer stay as they were,
    // so Delete can be tried again after the releases.
    for (const HeldInterface& held : kHeldInterfaces) {
        const int count = held.count(engine);
        if (count > 0) {
            Trace::Add(kTraceError, kTraceVideo, g_vie_active_instance_counter, held.trace, count);
            return false;
        }
    }
    delete &engine;
    video_engine = nullptr;
    // Lowered before the last trace line, which reports the engines that remain.
    --g_vie_active_instance_counter;
    Trace::Add(kTraceInfo, kTraceVideo, g_vie_active_instance_counter, "%s: instance deleted. Remaining instances: %d",
               "Delete", g_vie_active_instance_counter);
    return true;
}

ViEBase* ViEBase::GetInterface(VideoEngine* e) { return TakeInterface<ViEBaseImpl>(e); }
ViECodec* ViECodec::GetInterface(VideoEngine* e) { return TakeInterface<ViECodecImpl>(e); }
ViECapture* ViECapture::GetInterface(VideoEngine* e) { return TakeInterface<ViECaptureImpl>(e); }
ViEEncryption* ViEEncryption::GetInterface(VideoEngine* e) { return TakeInterface<ViEEncryptionImpl>(e); }
ViEFile* ViEFile::GetInterface(VideoEngine* e) { return TakeInterface<ViEFileImpl>(e); }
ViEImageProcess* ViEImageProcess::GetInterface(VideoEngine* e) { return TakeInterface<ViEImageProcessImpl>(e); }
ViENetwork* ViENetwork::GetInterface(VideoEngine* e) { return TakeInterface<ViENetworkImpl>(e); }
ViERender* ViERender::GetInterface(VideoEngine* e) { return TakeInterface<ViERenderImpl>(e); }
ViERTP_RTCP* ViERTP_RTCP::GetInterface(VideoEngine* e) { return TakeInterface<ViERTP_RTCPImpl>(e); }
ViEExternalCodec* ViEExternalCodec::GetInterface(VideoEngine* e) { return TakeInterface<ViEExternalCodecImpl>(e); }

} // namespace ruvedor
