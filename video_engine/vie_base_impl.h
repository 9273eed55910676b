// The engine's base sub-interface: initialisation, channels and their send
// and receive switches, links to voice channels and to other channels, last
// error, observer, version, trace and library-directory settings. It owns the
// engine's shared data.
//
// Threads: callers' threads; each operation keeps the channel manager's
// scoped accessor while it runs, except DeleteChannel, which ends it first,
// and SetSendDescription, which ends it before it sets the send codec.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/vie_ref_count.h"
#include "video_engine/vie_shared_data.h"

namespace ruvedor {
class ViEChannel;
class ViEChannelManagerScoped;
} // namespace ruvedor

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
    int RegisterGeneralProcessObserver(int video_channel, int instance_id, int stream_id, int track_id, int a, int b,
                                       int c) override;
    int DeRegisterGeneralProcessObserver(int video_channel, int gd_local) override;
    int ConnectOtherChannel(int video_channel, int other_channel, int merge_type) override;
    int DisconnectOtherChannel(int video_channel, int other_channel) override;
    int ConnectAudioChannel(int video_channel, int audio_channel) override;
    int DisconnectAudioChannel(int video_channel) override;
    int StartSend(int video_channel) override;
    int StopSend(int video_channel) override;
    int StartReceive(int video_channel) override;
    int StopReceive(int video_channel, bool decoding_only) override;
    int RegisterObserver(ViEBaseObserver& observer) override;
    int DeregisterObserver() override;
    int GetVersion(char version[1024]) override;
    int LastError() override;
    int SetTraceFilter(unsigned int filter) override;
    int SetTraceFile(const char* file_nameUTF8, int add_file_counter, int max_file_counter,
                     int max_file_size_kb) override;
    int SetTraceCallback(TraceCallback* callback) override;
    int GetReceiveDescription(int video_channel, char* description, const char* text) override;
    int SetSendDescription(int video_channel, const char* sdp) override;
    int SetLibDir(const char* dir) override;

    ViERefCount& ref_count() { return ref_count_; }
    ViESharedData* shared_data() { return &shared_data_; }

    // Null puts the real trace back. Not for use while engines trace.
    static void SetTraceOpsForTesting(const ViETraceOps* ops);

protected:
    ViEBaseImpl();
    ~ViEBaseImpl() override;

private:
    int TraceId(int video_channel = -1) const;
    // Records `error` and, when `text` is given, traces it as an error with
    // `op` for its first %s and `id` for its %d.
    int Fail(int error, int trace_id, const char* text = nullptr, const char* op = nullptr, int id = 0);
    // `body` (accessor, channel) under the channel manager's accessor, after
    // the entry trace; -1 (21003) for an unknown channel.
    template <typename Op>
    int OnChannel(const char* op, int video_channel, Op body);
    // Init ran and the channel exists; else false with 21000 or 21003 (traced).
    bool KnownChannel(const char* op, int video_channel);
    int CreateChannelIn(const char* op, int& video_channel, int original_channel, bool send_channel);

    ViERefCount ref_count_;
    ViESharedData shared_data_;
    uint32_t trace_filter_ = 0;   // non-zero: holds a trace reference
};

} // namespace ruvedor
