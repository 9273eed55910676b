// The engine's base sub-interface: initialisation, last error, observer,
// trace and library-directory settings. It owns the engine's shared data.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/vie_ref_count.h"
#include "video_engine/vie_shared_data.h"

namespace ruvedor {

// The process-wide trace operations SetTraceFilter uses; tests put a double
// in their place to see references and the order of lines.
struct ViETraceOps {
    void (*create_trace)();
    void (*return_trace)();
    int32_t (*level_filter)(uint32_t& filter);
    int32_t (*set_level_filter)(uint32_t filter);
    // One API-call line of the video module.
    void (*api_line)(int trace_id, const char* text);
};

class ViEBaseImpl : public ViEBase {
public:
    int Release() override;

    int Init() override;
    int SetVoiceEngine(VoiceEngine* voice_engine) override;
    int CreateChannel(int& video_channel) override;
    int CreateChannel(int& video_channel, int original_channel) override;
    int CreateReceiveChannel(int& video_channel, int original_channel) override;
    int DeleteChannel(int video_channel) override;
    int ConnectOtherChannel(int source_channel, int target_channel, int relay_type) override;
    int DisconnectOtherChannel(int source_channel, int target_channel) override;
    int ConnectAudioChannel(int video_channel, int audio_channel) override;
    int DisconnectAudioChannel(int video_channel) override;
    int StartSend(int video_channel) override;
    int StopSend(int video_channel) override;
    int StartReceive(int video_channel) override;
    int StopReceive(int video_channel, bool decoding_only) override;
    int RegisterObserver(ViEBaseObserver& observer) override;
    int DeregisterObserver() override;
    int LastError() override;
    int SetTraceFilter(unsigned int filter) override;
    int SetTraceFile(const char* file_nameUTF8, int add_file_counter, int max_file_counter,
                     int max_file_size_kb) override;
    int SetTraceCallback(TraceCallback* callback) override;
    int SetLibDir(const char* dir) override;

    ViERefCount& ref_count() { return ref_count_; }
    ViESharedData* shared_data() { return &shared_data_; }

    // Null puts the real trace back. Not for use while engines trace.
    static void SetTraceOpsForTesting(const ViETraceOps* ops);

protected:
    ViEBaseImpl();
    ~ViEBaseImpl() override;

private:
    // Channel operations, until channels are made: -1.
    int NoChannels(const char* op, int video_channel);

    ViERefCount ref_count_;
    ViESharedData shared_data_;
    uint32_t trace_filter_ = 0;   // non-zero: holds a trace reference
};

} // namespace ruvedor
