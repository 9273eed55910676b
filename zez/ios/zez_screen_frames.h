// What the in-app screen capture and both ends of the screen-share link share:
// packing a locked NV12 pixel buffer into one block, the screen error event,
// and the link's packet heads (a JSON object of decimal-digit strings, then
// CR LF, then "size" payload bytes) with the bounds the host enforces.
#pragma once

#include "platform/screen/screen_buffers.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zez::ios {

// Copies an NV12 buffer's planes into dst (width x height luma, then
// height/2 rows of width CbCr bytes): one block when the chroma plane directly
// follows a packed luma plane, two blocks when both planes are packed, else row
// by row, each plane at its own row length. Width and height must be even.
void packNV12(const wexo::platform::ScreenPixelBuffer &pb, uint8_t *dst);

// Posts the screen error notification on the main queue: "ZezVideoErrorOccurred"
// with {"VideoError": "{\"type\":\"Screen\",\"detail\":<detail>}"}.
void postScreenError(const std::string &detail);

namespace screenlink {

constexpr size_t kMaxHead = 8192;       // head bytes up to and including CR LF
constexpr int kMaxSide = 4096;
constexpr int kMinRate = 8000, kMaxRate = 48000;
constexpr long kVideoTag = 110, kAudioTag = 210;

struct VideoHead {
    long long size = -1, width = -1, height = -1, orient = -1;
    std::string token;
};
struct AudioHead {
    long long size = -1, sampleRate = -1, channels = -1;
    std::string token;
};

enum class HeadResult {
    Ok,       // usable
    NotJson,  // not a JSON object of strings (or numbers)
    Invalid,  // a JSON head whose numbers are out of bounds but whose payload can be skipped
    Oversize, // no "size" of digits, or one no payload may have: the stream cannot be followed
};

// Parses a head (the bytes read up to and including CR LF) and checks it:
// video needs even width and height in 2..4096, "size" = w x h x 3/2 and an
// orientation of 0, 90, 180 or 270; audio needs "sampleRate" in 8000..48000,
// "channels" 1, and an even "size" of 2 bytes to 1 s of samples.
HeadResult parseVideoHead(const char *data, size_t len, VideoHead &out);
HeadResult parseAudioHead(const char *data, size_t len, AudioHead &out);

// The largest payload either kind may announce.
constexpr long long kMaxVideoPayload = 1LL * kMaxSide * kMaxSide * 3 / 2;
constexpr long long kMaxAudioPayload = 2LL * kMaxRate;

// Head texts as the extension writes them (pretty-printed, no CR).
std::string videoHeadText(int size, int width, int height, int orient, const std::string &token);
std::string audioHeadText(int size, int sampleRate, const std::string &token);

// Compares two tokens in time independent of where they differ.
bool sameToken(const std::string &a, const std::string &b);

} // namespace screenlink
} // namespace zez::ios
