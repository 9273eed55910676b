#include "voice_engine/main/source/voice_engine_impl.h"

#include <atomic>

#include "modules/interface/zez_log_hook.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
std::atomic<uint32_t> g_voiceEngineCounter{0};
// Engines not yet deleted: the log hook goes with the last of them.
std::atomic<int> g_liveEngines{0};
const char kBuildTag[] = "ed45f4a(241014)-7.1.44";

void DeleteEngine(VoiceEngine*& voiceEngine)
{
    delete static_cast<VoiceEngineImpl*>(voiceEngine);
    voiceEngine = nullptr;
    if (--g_liveEngines == 0)
        RuveDor_ZezLogSetCallback(nullptr);
}
} // namespace

uint32_t VoiceEngineCounter() { return g_voiceEngineCounter.load(); }

int zez_log_callback(int level, const char* text)
{
    TraceLevel traceLevel;
    switch (level) {
    case 0:
        traceLevel = kTraceDebug;
        break;
    case 1:
        traceLevel = kTraceStateInfo;
        break;
    case 2:
        traceLevel = kTraceWarning;
        break;
    default:
        traceLevel = kTraceError;
        break;
    }
    Trace::Add(traceLevel, kTraceUtility, 0, "ZEZ:%s", text ? text : "");
    return 0;
}

VoiceEngine* VoiceEngine::Create()
{
    VoiceEngineImpl* self = new VoiceEngineImpl();
    ++g_voiceEngineCounter;
    ++g_liveEngines;
    RuveDor_ZezLogSetCallback(zez_log_callback);
    return self;
}

const char* VoiceEngine::GetVersion() { return kBuildTag; }

bool VoiceEngine::Delete(VoiceEngine*& voiceEngine, bool ignoreRefCounters)
{
    if (!voiceEngine)
        return false;
    VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
    Trace::Add(kTraceApiCall, kTraceVoice, -1, "VoiceEngine::Delete(voiceEngine=0x%p, ignoreRefCounters=%d)",
               static_cast<void*>(voiceEngine), ignoreRefCounters);

    if (ignoreRefCounters) {
        Trace::Add(kTraceInfo, kTraceVoice, -1,
                   "reference counters are ignored => deleting the VoiceEngine instance...");
        DeleteEngine(voiceEngine);
        return true;
    }

    struct Row {
        const voe::RefCount& count;
        const char* message;
    };
    const Row rows[] = {
        {*static_cast<VoEBaseImpl*>(s), "VoEBase reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoECodecImpl*>(s), "VoECodec reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoEDtmfImpl*>(s), "VoEDtmf reference counter is %d =>memory will not be released properly!"},
        {*static_cast<VoEEncryptionImpl*>(s),
         "VoEEncryption reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoEExternalMediaImpl*>(s),
         "VoEExternalMedia reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoECallReportImpl*>(s),
         "VoECallReport reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoEFileImpl*>(s), "VoEFile reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoEHardwareImpl*>(s),
         "VoEHardware reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoENetEqStatsImpl*>(s),
         "VoENetEqStats reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoENetworkImpl*>(s),
         "VoENetworkImpl reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoERTP_RTCPImpl*>(s),
         "VoERTP_RTCP reference counter is %d =>memory will not be released properly!"},
        {*static_cast<VoEVideoSyncImpl*>(s),
         "VoEVideoSync reference counter is %d => memory will not be released properly!"},
        {*static_cast<VoEVolumeControlImpl*>(s),
         "VoEVolumeControl reference counter is %d =>memory will not be released properly!"},
        {*static_cast<VoEAudioProcessingImpl*>(s),
         "VoEAudioProcessing reference counter is %d => memory will not be released properly!"},
    };
    for (const Row& row : rows) {
        const int count = row.count.GetCount();
        if (count != 0) {
            Trace::Add(kTraceCritical, kTraceVoice, -1, row.message, count);
            return false;
        }
    }
    Trace::Add(kTraceInfo, kTraceVoice, -1, "all reference counters are zero => deleting the VoiceEngine instance...");
    DeleteEngine(voiceEngine);
    return true;
}

} // namespace ruvedor
