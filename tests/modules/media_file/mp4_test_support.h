// Streams for the MP4 tests, made by ffmpeg once per test run: H.264 access
// units (length-prefixed NAL units, as encoders hand them to the writer) and
// AAC frames with the ES descriptor that recorders pass as configuration.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modules/media_file/source/mp4_adts.h"
#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/mp4_file.h"
#include "tests/support/test_support.h"

namespace wexo::test::mp4 {

using AccessUnit = ruvedor::mp4::AccessUnit;

struct Clip {
    std::string dir;                   // where the ffmpeg-made files live
    std::string h264Path;              // Annex-B input
    std::string aacPath;               // ADTS input
    std::vector<AccessUnit> video;     // 30 fps, 320x240
    std::vector<std::string> audio;    // raw AAC frames, 1024 samples, 32 kHz mono
    std::string esDescriptor;          // esds payload after version and flags
    std::vector<std::string> frameMd5; // decoded input frames, in order
};

// Made on first use: 90 frames (key every 15) and 3 s of audio.
const Clip& clip();

// Temporal units of an OBU stream (each starts at a temporal delimiter, OBU
// type 2); those that carry a sequence header (type 1) are the key frames.
std::vector<std::pair<std::string, bool>> temporalUnits(const std::string& s);

// Decoded-frame MD5s of a file's video as `ffmpeg -f framemd5` lists them.
std::vector<std::string> decodedFrameMd5(const std::string& path);

// Writes a recording with the given writer: audio configuration first, then
// video frames [from, to) every 1000/30 ms from time 1 interleaved with the
// audio frames due by then. Returns false when a write fails.
bool record(ruvedor::Mp4File& file, const Clip& c, size_t from, size_t to, bool withAudio,
            int64_t startMs = 1);

// Reads every video sample of a file; false when Open fails.
struct Sample {
    std::string bytes;
    int32_t durationMs = 0;
    bool key = false;
};
bool readVideo(const std::string& path, std::vector<Sample>& out, bool loop = false,
               size_t max = SIZE_MAX);
bool readAudio(const std::string& path, std::vector<std::string>& out);

// ffprobe's word on one stream ("v:0" or "a:0"): codec_name, width, height,
// nb_read_packets, duration and profile, as key=value lines.
std::string probe(const std::string& path, const std::string& stream);
std::string field(const std::string& probeText, const std::string& key);

// Codecs of the clip: H.264 320x240 at 30 fps, AAC 32 kHz mono.
ruvedor::VideoCodec H264(uint16_t w = 320, uint16_t h = 240, uint8_t fps = 30);
ruvedor::CodecInst Aac32k();
bool exists(const std::string& path);
std::string md5Hex(const std::string& s);
// The layout checker's JSON summary of a file, one Python expression of it
// (`d` is the summary) printed; the test fails when the checker does.
std::string layout(const std::string& path, bool scrambled, const std::string& expr);
// The same for a file scrambled or with a digest tail alone.
std::string layout(const std::string& path, bool scrambled, bool digest, const std::string& expr);
std::vector<std::string> slice(const std::vector<std::string>& v, size_t from, size_t to);
// The digest tail equals openssl's MD5 of every byte before it.
void expectDigestTail(const std::string& path);
// A finished recording of frames [from, to) of the clip.
std::string writeRecording(const TempDir& dir, const std::string& name, bool audio, size_t from,
                           size_t to, bool scrambled = false);

}  // namespace wexo::test::mp4
