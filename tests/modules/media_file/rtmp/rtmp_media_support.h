// Media helpers of the RTMP tests against real peers (ffmpeg, nginx): an
// ffmpeg-made clip, publishing it through RtmpStream, reading ADTS frames
// and decoded frame checksums.
#pragma once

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

// Metadata, then the clip's NAL units and ADTS frames interleaved by timestamp.
bool PublishClip(ruvedor::RtmpStream& stream, const RtmpClip& clip);

} // namespace wexo::test
