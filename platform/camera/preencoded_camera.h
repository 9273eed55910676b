// A camera whose sensor delivers its video already encoded, as some cameras
// of the media framework do: it replays an H.264 Annex B stream (a file or
// bytes) picture by picture, each picture as its NAL units ("pieces", start
// codes and access-unit delimiters left out) with the framework's flag word:
//   bits 0-15   the piece's level word (bit 0: a non-reference picture),
//   bit 16      the piece ends the picture (bit 17 is set with it: the
//               framework's "next piece starts a new picture"),
//   bits 18-23  a six-bit value, here the picture's nal_ref_idc,
//   bit 24      the picture is a key frame (holds an IDR slice).
// A sink that sets bit 25 in a piece's flags asks for a key frame: unless the
// picture being delivered is one, the next picture is the next IDR picture of
// the stream. The stream repeats at its end; time stamps keep rising.
//
// The camera's device id names the codec it delivers ("qx_H264_0"), which is
// how the capture module's device information tells a pre-encoding camera.
//
// Outside input: the stream is bounded (kMaxStreamBytes, kMaxPieces per
// picture, kMaxPictures) and a stream that breaks a bound or holds no picture
// is refused with a reason.
//
// Threads: the caller serialises every call; pieces reach the sink on the
// caller's thread, from within deliverNext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wexo::platform {

class PreEncodedCamera {
public:
    static constexpr const char *kCodec = "H264";
    static constexpr uint64_t kLevelMask = 0xFFFF;
    static constexpr uint64_t kEndOfPicture = 1ull << 16;
    static constexpr uint64_t kNewPicture = 1ull << 17;
    static constexpr int kValueShift = 18;
    static constexpr uint64_t kKeyFrame = 1ull << 24;
    static constexpr uint64_t kKeyRequest = 1ull << 25;

    static constexpr size_t kMaxStreamBytes = 64u << 20;
    static constexpr size_t kMaxPieces = 1024;
    static constexpr size_t kMaxPictures = 1u << 20;

    struct Piece {
        uint8_t *data;
        uint32_t length;
        uint64_t flags;      // the sink may set kKeyRequest
        uint32_t stampMs;    // capture time of the picture, the same for all its pieces
        uint32_t picture;    // index of the picture in the stream
    };
    using Sink = std::function<void(Piece &)>;

    // "qx_<codec>_<index>".
    static std::string deviceId(int index = 0);

    // false (with a reason in *error) for an unreadable or refused stream; the
    // camera then keeps the stream it had.
    bool load(const std::string &path, std::string *error = nullptr);
    bool setStream(std::vector<uint8_t> stream, std::string *error = nullptr);

    size_t pictures() const { return pictures_.size(); }
    bool isKey(size_t picture) const { return picture < pictures_.size() && pictures_[picture].key; }
    // The picture deliverNext sends next.
    size_t position() const { return position_; }
    // Time stamps step by 1000 / fps ms (1..120; others are ignored).
    void setFrameRate(int fps);

    // Hands the next picture's pieces to the sink; false without a stream.
    bool deliverNext(const Sink &sink);

private:
    struct Unit {
        size_t offset, length;
    };
    struct Picture {
        size_t first, count;
        bool key;
        int refIdc;
    };

    std::vector<uint8_t> stream_;
    std::vector<Unit> units_;
    std::vector<Picture> pictures_;
    size_t position_ = 0;
    uint64_t delivered_ = 0;
    int fps_ = 30;
};

} // namespace wexo::platform
