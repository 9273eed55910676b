#include "video_engine/vie_base_impl.h"

#include "modules/utility/interface/video_coder_for_zez.h"

#include <atomic>

#include "modules/audio_processing/apm/external_apm.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

namespace {

void RealApiLine(int trace_id, const char* text) { Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s", text); }

const ViETraceOps kRealTraceOps = {Trace::CreateTrace, Trace::ReturnTrace, Trace::LevelFilter,
                                   Trace::SetLevelFilter, RealApiLine};
std::atomic<const ViETraceOps*> g_trace_ops{&kRealTraceOps};

const ViEReleaseTexts kBaseReleaseTexts = {"ViEBase::Release()", "ViEBase release too many times",
                                           "ViEBase reference count: %d", true};

} // namespace

void ViEBaseImpl::SetTraceOpsForTesting(const ViETraceOps* ops) { g_trace_ops = ops ? ops : &kRealTraceOps; }

ViEBaseImpl::ViEBaseImpl()
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(shared_data_.instance_id()), "ViEBaseImpl::ViEBaseImpl() Ctor");
}

ViEBaseImpl::~ViEBaseImpl()
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(shared_data_.instance_id()), "ViEBaseImpl::~ViEBaseImpl() Dtor");
    if (trace_filter_ != 0)
        g_trace_ops.load()->return_trace();
}

int ViEBaseImpl::Release() { return ref_count_.Release(shared_data_, kBaseReleaseTexts); }

int ViEBaseImpl::Init()
{
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(shared_data_.instance_id()), "Init");
    const int result = shared_data_.SetInitialized();
    if (result == 0)
        RegisterZezCodec();  // once per process
    return result;
}

int ViEBaseImpl::NoChannels(const char* op, int video_channel)
{
    Trace::Add(kTraceError, kTraceVideo, ViEId(shared_data_.instance_id()), "%s(%d): not supported", op,
               video_channel);
    return -1;
}

int ViEBaseImpl::SetVoiceEngine(VoiceEngine*) { return NoChannels(__func__, -1); }
int ViEBaseImpl::CreateChannel(int&) { return NoChannels(__func__, -1); }
int ViEBaseImpl::CreateChannel(int&, int original_channel) { return NoChannels(__func__, original_channel); }
int ViEBaseImpl::CreateReceiveChannel(int&, int original_channel) { return NoChannels(__func__, original_channel); }
int ViEBaseImpl::DeleteChannel(int video_channel) { return NoChannels(__func__, video_channel); }
int ViEBaseImpl::ConnectOtherChannel(int source_channel, int, int) { return NoChannels(__func__, source_channel); }
int ViEBaseImpl::DisconnectOtherChannel(int source_channel, int) { return NoChannels(__func__, source_channel); }
int ViEBaseImpl::ConnectAudioChannel(int video_channel, int) { return NoChannels(__func__, video_channel); }
int ViEBaseImpl::DisconnectAudioChannel(int video_channel) { return NoChannels(__func__, video_channel); }
int ViEBaseImpl::StartSend(int video_channel) { return NoChannels(__func__, video_channel); }
int ViEBaseImpl::StopSend(int video_channel) { return NoChannels(__func__, video_channel); }
int ViEBaseImpl::StartReceive(int video_channel) { return NoChannels(__func__, video_channel); }
int ViEBaseImpl::StopReceive(int video_channel, bool) { return NoChannels(__func__, video_channel); }

int ViEBaseImpl::RegisterObserver(ViEBaseObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(shared_data_.instance_id()), "%s", __func__);
    if (shared_data_.vie_performance_monitor()->ViEBaseObserverRegistered()) {
        shared_data_.SetLastError(kViEBaseObserverAlreadyRegistered);
        return -1;
    }
    return shared_data_.vie_performance_monitor()->Init(&observer);
}

int ViEBaseImpl::DeregisterObserver()
{
    const int trace_id = ViEId(shared_data_.instance_id());
    Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s", __func__);
    if (!shared_data_.vie_performance_monitor()->ViEBaseObserverRegistered()) {
        shared_data_.SetLastError(kViEBaseObserverNotRegistered);
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s No observer registered.", __func__);
        return -1;
    }
    shared_data_.vie_performance_monitor()->Terminate();
    return 0;
}

int ViEBaseImpl::LastError() { return shared_data_.LastErrorInternal(); }

int ViEBaseImpl::SetTraceFilter(unsigned int filter)
{
    const ViETraceOps& ops = *g_trace_ops.load();
    const int trace_id = ViEId(shared_data_.instance_id());
    char line[64];
    uint32_t current = 0;
    ops.level_filter(current);
    if (filter == 0 && current != 0) {
        // Written while tracing is still on.
        snprintf(line, sizeof(line), "SetTraceFilter(filter = 0x%x)", 0u);
        ops.api_line(trace_id, line);
    }
    if (filter != 0 && trace_filter_ == 0)
        ops.create_trace();
    else if (filter == 0 && trace_filter_ != 0)
        ops.return_trace();
    trace_filter_ = filter;
    const int32_t error = ops.set_level_filter(filter);
    snprintf(line, sizeof(line), "SetTraceFilter(filter = 0x%x)", filter);
    ops.api_line(trace_id, line);
    if (error != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "SetTraceFilter error: %d", error);
        return -1;
    }
    return 0;
}

int ViEBaseImpl::SetTraceFile(const char* file_nameUTF8, int add_file_counter, int max_file_counter,
                              int max_file_size_kb)
{
    if (Trace::SetTraceFile(file_nameUTF8, add_file_counter, max_file_counter, max_file_size_kb) == -1)
        return -1;
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(shared_data_.instance_id()),
               "SetTraceFileName(file_nameUTF8 = %s, add_file_counter = %d, max_file_counter = %d",
               file_nameUTF8 ? file_nameUTF8 : "", add_file_counter, max_file_counter);
    return 0;
}

int ViEBaseImpl::SetTraceCallback(TraceCallback* callback)
{
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(shared_data_.instance_id()), "SetTraceCallback(TraceCallback = 0x%p)",
               static_cast<void*>(callback));
    return Trace::SetTraceCallback(callback);
}

int ViEBaseImpl::SetLibDir(const char* dir) { return apm::SetSharedLibDir(dir) ? 0 : -1; }

} // namespace ruvedor
