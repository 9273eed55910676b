/*
 * Creates engines and fetches their sub-interfaces by name, through C functions that deal in
 * untyped pointers. A caller creates an engine first, then passes that pointer back together with
 * a sub-interface name; RuveDorCreate looks the name up in one table and runs the function beside
 * it. The kind tag in the engine's handle decides whether pointer and name fit, so a mismatch
 * gives null rather than a wrong cast. Engines go back through RuveDorDelete, video sub-interfaces
 * through their own Release.
 */
#include "video_engine/include/ruvedor_factory.h"

#include <cstring>

#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_encryption.h"
#include "video_engine/include/vie_external_codec.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/include/vie_rtp_rtcp.h"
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
#include "voice_engine/main/interface/voe_video_sync.h"
#include "voice_engine/main/interface/voe_volume_control.h"

namespace ruvedor {
namespace {

// The engine behind an untyped pointer when it is of the wanted kind. Both
// engine handles start with their MediaEngineHandle, so the tag is read
// before any cast to an engine class.
template <class Engine>
Engine* EngineOfKind(void* engine, MediaEngineKind kind)
{
    if (!engine)
        return nullptr;
    // A cast from void* does not adjust the address, so the pointer must be the MediaEngineHandle
    // address that NewVoiceEngine or NewVideoEngine returned. Only the later cast from handle to
    // Engine can account for where the handle sits in the object.
    auto* handle = static_cast<MediaEngineHandle*>(engine);
    if (handle->engine_kind() != kind)
        return nullptr;
    return static_cast<Engine*>(handle);
}

template <class I>
void* VoiceInterface(void* engine)
{
    VoiceEngine* voe = EngineOfKind<VoiceEngine>(engine, MediaEngineKind::kVoice);
    // The void* holds the address of an I, so the caller must cast it back to exactly that type;
    // the sub-interfaces of one engine may sit at different addresses.
    return voe ? static_cast<void*>(I::GetInterface(voe)) : nullptr;
}

template <class I>
void* VideoInterface(void* engine)
{
    VideoEngine* vie = EngineOfKind<VideoEngine>(engine, MediaEngineKind::kVideo);
    // Takes one reference, which the caller must release before VideoEngine::Delete will let the
    // engine go.
    return vie ? static_cast<void*>(I::GetInterface(vie)) : nullptr;
}

// The handle pointer, so that the kind tag sits at the address handed out.
void* NewVoiceEngine(void*) { return static_cast<MediaEngineHandle*>(VoiceEngine::Create()); }
void* NewVideoEngine(void*) { return static_cast<MediaEngineHandle*>(VideoEngine::Create()); }
// Takes no notice of the engine, so null will do for this name. The const is dropped only to fit
// the void* result; callers must treat the text as read-only.
void* BuildTag(void*) { return const_cast<char*>(VoiceEngine::GetVersion()); }

struct Entry {
    const char* name;
    // Receives the caller's pointer untested: the two creators ignore it, the sub-interface
    // functions check it for null and kind.
    void* (*create)(void* engine);
};

// First equal name decides.
const Entry kEntries[] = {
    {"VoiceEngine", NewVoiceEngine},
    {"VoEBase", VoiceInterface<VoEBase>},
    {"VoECodec", VoiceInterface<VoECodec>},
    {"VoEVolumeControl", VoiceInterface<VoEVolumeControl>},
    {"VoEDtmf", VoiceInterface<VoEDtmf>},
    {"VoERTP_RTCP", VoiceInterface<VoERTP_RTCP>},
    {"VoEAudioProcessing", VoiceInterface<VoEAudioProcessing>},
    {"VoENetwork", VoiceInterface<VoENetwork>},
    {"VoEFile", VoiceInterface<VoEFile>},
    {"VoEVideoSync", VoiceInterface<VoEVideoSync>},
    {"VoEEncryption", VoiceInterface<VoEEncryption>},
    {"VoEHardware", VoiceInterface<VoEHardware>},
    {"VoEExternalMedia", VoiceInterface<VoEExternalMedia>},
    {"VoENetEqStats", VoiceInterface<VoENetEqStats>},
    {"VideoEngine", NewVideoEngine},
    {"ViEBase", VideoInterface<ViEBase>},
    {"ViECapture", VideoInterface<ViECapture>},
    {"ViECodec", VideoInterface<ViECodec>},
    {"ViEExternalCodec", VideoInterface<ViEExternalCodec>},
    {"ViEEncryption", VideoInterface<ViEEncryption>},
    {"ViEFile", VideoInterface<ViEFile>},
    {"ViEImageProcess", VideoInterface<ViEImageProcess>},
    {"ViENetwork", VideoInterface<ViENetwork>},
    {"ViERender", VideoInterface<ViERender>},
    {"ViERTP_RTCP", VideoInterface<ViERTP_RTCP>},
    {"VERSION", BuildTag},
};

} // namespace
} // namespace ruvedor

extern "C" void* RuveDorCreate(const char* name, void* engine)
{
    if (!name || !*name)
        return nullptr;
    for (const ruvedor::Entry& entry : ruvedor::kEntries) {
        // Whole names are compared, case included: "ViEBase" finds its entry, while "viebase" runs
        // through the table and gives null.
        if (std::strcmp(entry.name, name) == 0)
            return entry.create(engine);
    }
    return nullptr;
}

// Name and kind must agree: "VoiceEngine" with a video engine's handle does nothing, and neither
// does a sub-interface name. The result of the engine's own Delete is not passed on.
extern "C" void RuveDorDelete(const char* name, void* engine)
{
    using namespace ruvedor;
    if (!name || !*name || !engine)
        return;
    // The engines' Delete clears only this local copy, never the caller's pointer.
    if (std::strcmp(name, "VoiceEngine") == 0) {
        VoiceEngine* voe = EngineOfKind<VoiceEngine>(engine, MediaEngineKind::kVoice);
        if (voe)
            VoiceEngine::Delete(voe, false);
    } else if (std::strcmp(name, "VideoEngine") == 0) {
        VideoEngine* vie = EngineOfKind<VideoEngine>(engine, MediaEngineKind::kVideo);
        if (vie)
            VideoEngine::Delete(vie);
    }
}
