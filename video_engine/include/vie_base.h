// The video engine and its base sub-interface.
//
// VideoEngine::Create builds one engine object that implements all ten
// sub-interfaces. Each sub-interface is taken with its GetInterface and given
// back with Release; Delete refuses while any of them is still held.
// Create and Delete come from one thread at a time; the sub-interfaces may be
// used from any thread.
#pragma once

#include <cstdint>

#include "modules/interface/media_engine_kind.h"

namespace ruvedor {

class TraceCallback;
class VoiceEngine;

// Room for the longest receive description a channel writes: seven codecs
// with their format, image and feedback lines, RED and ULPFEC, ten header
// extensions and every RTX pair the RTP module can hold (256); rounded up.
enum { kViEMaxReceiveDescriptionLength = 16384 };

class VideoEngine : public MediaEngineHandle {
public:
    // A new engine, not yet initialised (ViEBase::Init).
    static VideoEngine* Create();
    // True when the engine was deleted and the pointer nulled; false for null
    // or while a sub-interface is held (count 1 or more).
    static bool Delete(VideoEngine*& video_engine);

protected:
    VideoEngine() : MediaEngineHandle(MediaEngineKind::kVideo) {}
    ~VideoEngine() override {}
};

// CPU-load notices of the engine.
class ViEBaseObserver {
public:
    virtual void PerformanceAlarm(uint32_t cpu_load) = 0;
    virtual void CurrentCpuLoad(int load, int cores) = 0;

protected:
    virtual ~ViEBaseObserver() {}
};

class ViEBase {
public:
    // Null for a null engine; otherwise one more reference.
    static ViEBase* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

    virtual int Init() = 0;
    virtual int SetVoiceEngine(VoiceEngine* voice_engine) = 0;
    virtual int CreateChannel(int& video_channel) = 0;
    virtual int CreateChannel(int& video_channel, int original_channel) = 0;
    virtual int CreateReceiveChannel(int& video_channel, int original_channel) = 0;
    virtual int DeleteChannel(int video_channel) = 0;
    // Not supported: always -1, leaving the last error as it was.
    virtual int RegisterGeneralProcessObserver(int video_channel, int instance_id, int stream_id, int track_id,
                                               int a, int b, int c) = 0;
    // gd_local 0: the channel's observer, else its encoder's.
    virtual int DeRegisterGeneralProcessObserver(int video_channel, int gd_local) = 0;
    // video_channel's decoded pictures become a merge source of other_channel's encoder.
    virtual int ConnectOtherChannel(int video_channel, int other_channel, int merge_type) = 0;
    virtual int DisconnectOtherChannel(int video_channel, int other_channel) = 0;
    virtual int ConnectAudioChannel(int video_channel, int audio_channel) = 0;
    virtual int DisconnectAudioChannel(int video_channel) = 0;
    virtual int StartSend(int video_channel) = 0;
    virtual int StopSend(int video_channel) = 0;
    virtual int StartReceive(int video_channel) = 0;
    virtual int StopReceive(int video_channel, bool decoding_only) = 0;
    // -1 (21010) when an observer is registered.
    virtual int RegisterObserver(ViEBaseObserver& observer) = 0;
    // -1 (21011) when none is registered.
    virtual int DeregisterObserver() = 0;
    // Writes the version text; `version` must hold at least 49 bytes.
    virtual int GetVersion(char version[1024]) = 0;
    // The last error code, cleared by reading; 0 when none.
    virtual int LastError() = 0;
    virtual int SetTraceFilter(unsigned int filter) = 0;
    virtual int SetTraceFile(const char* file_nameUTF8, int add_file_counter, int max_file_counter,
                             int max_file_size_kb) = 0;
    virtual int SetTraceCallback(TraceCallback* callback) = 0;
    // The channel's receive description (an SDP media section, LF lines) into
    // `description`, which must hold kViEMaxReceiveDescriptionLength + 1
    // bytes; its length, or -1. Codecs named in `text` ("H265,H264") come
    // first, in its order.
    virtual int GetReceiveDescription(int video_channel, char* description, const char* text) = 0;
    // Sets up sending from the first video section of the peer's description:
    // destination, RTCP, feedback, header extensions, SSRCs, FEC and RTX, and
    // the first offered codec that the channel can send. -1 (21005 when no
    // codec could be used), keeping what was applied before the failure.
    virtual int SetSendDescription(int video_channel, const char* sdp) = 0;
    // An absolute directory for optional libraries; null empties it. -1 (and
    // an empty directory) for a relative or too long path.
    virtual int SetLibDir(const char* dir) = 0;

protected:
    ViEBase() {}
    virtual ~ViEBase() {}
};

} // namespace ruvedor
