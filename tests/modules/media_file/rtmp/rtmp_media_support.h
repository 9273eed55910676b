// Media helpers of the RTMP tests against real peers (ffmpeg, nginx): an
// ffmpeg-made clip, publishing it through RtmpStream, reading ADTS frames
// and decoded frame checksums.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "modules/media_file/source/rtmp_stream.h"
#include "tests/support/test_support.h"

namespace wexo::test {

std::string ReadFile(const std::string& path);
// Decoded frame checksums of one stream kind ("v" or "a") of a file, by ffmpeg.
std::string FrameMd5(const std::string& file, const char* kind);
// ADTS frames with their headers, up to the first broken one.
std::vector<std::string> AdtsFrames(const std::string& data);
// Connects until the peer listens, within 15 s.
bool ConnectWithin(ruvedor::RtmpStream& stream, const std::string& url, bool publish);

// A 2 s clip: 320x240 H.264 at 25 fps (50 access units, no B frames) and 48 kHz stereo AAC.
struct RtmpClip {
    std::string h264, aac;
    explicit RtmpClip(const TempDir& dir);
};

// nginx with its rtmp module in the foreground as the test's child, from a
// generated configuration in its own folder: "live" (live on, record all
// into rec/) and "vod" (files in vod/), on 127.0.0.1:port and, with ipv6,
// on [::1]:port too. Stopped on destruction.
struct Nginx {
    TempDir dir;
    uint16_t port = 0;
    pid_t pid = -1;
    // `server` adds directives to the rtmp server block.
    explicit Nginx(bool ipv6 = false, const std::string& server = "");
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    std::string Url(const std::string& rest) const;
    // Waits (with a deadline) until nginx's error log holds `text`.
    bool LogHas(const std::string& text, int timeoutMs = 10000) const;
};

// A program run in the background (through /bin/sh -c, in its own process
// group); Wait collects its status, the destructor ends what is left.
struct Background {
    pid_t pid = -1;
    explicit Background(const std::string& command);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // Exit status, or -1 when it did not end within the time.
    int Wait(int timeoutMs);
};

// Plays a stream to its end (a read failing, or `frames` pictures):
// the ADTS frames and the pictures as Annex-B.
struct PlayedMedia {
    std::string adts, annexb;
    int pictures = 0;
};
PlayedMedia PlayAll(ruvedor::RtmpStream& stream, int frames = -1);

// Metadata, then the clip's NAL units and ADTS frames interleaved by timestamp.
bool PublishClip(ruvedor::RtmpStream& stream, const RtmpClip& clip);

} // namespace wexo::test
