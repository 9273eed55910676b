// The engine's RTMP media stream: one object per RTMP URL. Publishes H.264
// NAL units and AAC ADTS frames as FLV-formatted RTMP messages with stream
// metadata, or plays a live stream back as ADTS frames and access units of
// length-prefixed NAL units. On request ("filepath" URL option) it keeps a
// local FLV copy of every media message sent or received.
//
// URL options after the URL proper (blank-separated name=value, or a query
// string): "delay", "waitfor", "filepath" here, the rest go to the client.
// "filepath" names a file inside the local-copy folder only
// (SetLocalCopyFolder; no ".." and no symbolic links).
//
// Threads: sends hold one lock, so audio and video may come from two threads,
// each medium from one. Stop may be called from another thread while the
// stream blocks in the network; the socket is shut down at once and closed
// by Close or the destructor. The reading side takes no lock and runs on one
// thread. The client's log level and callback are process-wide.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/media_file/rtmp/rtmp.h"

namespace ruvedor {

class CriticalSectionWrapper;

class RtmpStream {
public:
    enum { MAX_SPS_SIZE = 50, MAX_PPS_SIZE = 50 };

    RtmpStream();
    ~RtmpStream();
    RtmpStream(const RtmpStream&) = delete;
    RtmpStream& operator=(const RtmpStream&) = delete;

    // Folder that local copies must lie in; process-wide. The default is the
    // SDK data folder ($XDG_DATA_HOME/wexo, else ~/.local/share/wexo).
    static void SetLocalCopyFolder(const char* folder);
    static std::string LocalCopyFolder();

    // Whether a "302" redirect from a rejected connect is followed (once, to
    // rtmp or rtmpt only); process-wide, on by default.
    static void SetFollowRedirects(bool follow);

    // The URL for traces: user information and everything after the
    // application (stream key, options, query) become "***".
    static const char* MaskedUrl(const char* url, char* out, size_t size);

    bool Connect(const char* url, bool publish);
    bool SetOpt(const AVal* name, const AVal* value);
    static bool CustomOpt(void* stream, const AVal* name, const AVal* value);

    bool BeginPublishingInternal(int width, int height, float framerate, unsigned videodatarate,
                                 int audiosamplerate, int audiosamplesize, int audiochannels,
                                 unsigned audiodatarate);
    bool SendAVCPacket(const uint8_t* nal, uint32_t length, uint32_t timestamp, bool last);
    bool SendAACPacket(const uint8_t* adts, uint32_t length, uint32_t timestamp);

    // Reading side.
    bool BeginPlayingInternal(CodecInst& audio, VideoCodec* video);
    int ReadAudio(uint8_t* buffer, uint32_t size, int& delta, uint32_t& timestamp);
    int ReadVideo(uint8_t* buffer, uint32_t size, int& delta, uint32_t& timestamp);

    void Stop();
    bool Close();

    // What the stream holds, for the file utility and tests.
    int waitfor() const { return m_waitfor; }
    int delay() const { return m_delay; }
    const char* filepath() const { return m_filepath; }
    RtmpConnection* connection() { return m_rtmp; }
    // True once a network send failed while publishing (traced once).
    bool networkLost() const { return m_networkLost; }
    // While playing: true once the server said the stream ended. Reads that
    // fail before it lost the connection (the server went or went silent).
    bool playEnded() const;

    // Message body to FLV stream conversions, exposed for tests.
    int ReadAudioPacket(const RTMPPacket* packet, uint8_t* out, uint32_t size, const uint8_t* adtsTemplate);
    int ReadVideoPacket(const RTMPPacket* packet, uint8_t* out, uint32_t size, int* count);
    bool SetupAudioCodec(const RTMPPacket* packet, CodecInst& codec);

private:
    bool SendAVCDataPacket(const uint8_t* nal, uint32_t length, uint32_t timestamp, bool key, bool last);
    bool SendAACDataPacket(const uint8_t* adts, uint32_t length, uint32_t timestamp);
    bool SendPacket(unsigned type, const uint8_t* body, uint32_t length, uint32_t timestamp);
    bool WriteTag(unsigned type, const uint8_t* data, uint32_t length, uint32_t timestamp);
    void DropConnection();
    bool OpenLocalCopy();

    bool ReadMedia(RTMPPacket* packet, int type);
    int ReadNaluList(uint8_t* out, uint32_t size, bool& picture, uint32_t& timestamp);
    void WriteToFile(const RTMPPacket* packet);
    bool HandleMetaData(RTMPPacket* packet, CodecInst& audio, VideoCodec* video, bool& metaDone, int& audioCount);
    void FreeQueues();

    RtmpConnection* m_rtmp = nullptr;
    FILE* m_file = nullptr;
    uint32_t m_videoTs = 0;
    uint32_t m_audioTs = 0;
    uint8_t m_sps[MAX_SPS_SIZE];
    uint32_t m_spsLen = 0;
    uint8_t m_pps[MAX_PPS_SIZE];
    uint32_t m_ppsLen = 0;
    uint32_t m_aacFrames = 0;
    uint8_t* m_aacBuf = nullptr;
    uint32_t m_aacBufSize = 0;
    uint8_t* m_avcBuf = nullptr;
    uint32_t m_avcBufSize = 0;
    uint32_t m_avcLen = 0;
    CriticalSectionWrapper* m_lock;
    char m_filepath[1024];
    char m_url[1024];
    int m_waitfor = 30;
    int m_delay = 0;
    bool m_networkLost = false;

    // Reading side.
    bool m_hasAudioQueue = false;
    bool m_hasVideoQueue = false;
    std::deque<RTMPPacket> audioPackets;
    std::deque<RTMPPacket> videoPackets;
    uint8_t m_adtsHeader[7];
    bool m_aacHeaderSeen = false;
    int m_metaFps = 0;   // frame rate the metadata gave, 0 when none
};

} // namespace ruvedor
