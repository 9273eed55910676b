// The hardware-codec session interface the media framework's H.264 and H.265
// classes drive: a compression session with a pool of NV12 source buffers, and
// a decompression session fed length-prefixed samples. Implementations live
// outside libwexo.so (the libx264/libx265/libavcodec one in this folder); the
// application, tools and tests install one with zez::ios::ZezVt_SetSessions.
//
// Header only, so the framework needs no link to an implementation.
// Threads: calls come from the codec's caller; outputs arrive on a session's
// own worker thread. invalidate() returns once no further output can arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace wexo::hwcodec {

constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kCodecH264 = fourcc("avc1");
constexpr uint32_t kCodecH265 = fourcc("hvc1");
constexpr uint32_t kPixel420f = fourcc("420f"); // NV12, full range
constexpr uint32_t kPixel420v = fourcc("420v"); // NV12, video range

// Status codes of the platform interface.
constexpr int32_t kErrInvalidSession = -12903;
constexpr int32_t kErrParameter = -12902;
constexpr int32_t kErrAllocation = -12904;
constexpr int32_t kErrBadData = -12909;
constexpr int32_t kErrPropertyNotSupported = -12900;

// Property names of a session.
inline constexpr const char *kPropRealTime = "RealTime";
inline constexpr const char *kPropProfileLevel = "ProfileLevel";
inline constexpr const char *kPropAverageBitRate = "AverageBitRate";
inline constexpr const char *kPropDataRateLimits = "DataRateLimits"; // {bytes, seconds}
inline constexpr const char *kPropAllowTemporalCompression = "AllowTemporalCompression";
inline constexpr const char *kPropAllowFrameReordering = "AllowFrameReordering";
inline constexpr const char *kPropMaxKeyFrameInterval = "MaxKeyFrameInterval";
inline constexpr const char *kPropMaxKeyFrameIntervalDuration = "MaxKeyFrameIntervalDuration";
inline constexpr const char *kPropExpectedFrameRate = "ExpectedFrameRate";

using PropertyValue = std::variant<int64_t, double, std::string, std::vector<double>>;

// One NV12 picture: a luma and an interleaved chroma plane, each at its own
// bytes per row; the chroma plane may or may not follow the luma directly.
struct PixelBuffer {
    uint32_t format = 0;
    int width = 0, height = 0;
    uint8_t *plane[2] = {nullptr, nullptr};
    int bytesPerRow[2] = {0, 0};
    int planeWidth[2] = {0, 0};
    int planeHeight[2] = {0, 0};
    std::vector<uint8_t> storage;
};

// Parameter sets of a stream (H.264: SPS, PPS; H.265: VPS, SPS, PPS) and the
// size of the length field in front of each unit of a sample.
struct FormatDescription {
    uint32_t codec = 0;
    std::vector<std::vector<uint8_t>> parameterSets;
    int nalLengthSize = 4;
    bool operator==(const FormatDescription &) const = default;
};

// A coded picture as the compression session hands it out.
struct EncodedSample {
    bool hasAttachments = true;
    bool notSync = false; // a delta frame
    bool hasFormat = true;
    FormatDescription format;
    std::vector<uint8_t> data; // units, each behind a big-endian length field
};

class CompressionSession {
public:
    // (frame tag, status, dropped, sample or null)
    using Output = std::function<void(uintptr_t, int32_t, bool, const EncodedSample *)>;
    virtual ~CompressionSession() = default;
    virtual int32_t setProperty(const char *key, const PropertyValue &value) = 0;
    // Null when the session has no pool.
    virtual bool hasPixelBufferPool() = 0;
    virtual int32_t createPixelBuffer(std::shared_ptr<PixelBuffer> &out) = 0;
    virtual int32_t encodeFrame(std::shared_ptr<PixelBuffer> buffer, int64_t ptsMs, bool forceKeyFrame,
                                uintptr_t tag) = 0;
    virtual void invalidate() = 0;
};

// A decoded picture, valid during the output call.
struct DecodedImage {
    uint32_t format = 0;
    int width = 0, height = 0;
    const uint8_t *plane[2] = {nullptr, nullptr};
    int bytesPerRow[2] = {0, 0};
};

class DecompressionSession {
public:
    // (frame tag, status, image or null)
    using Output = std::function<void(uintptr_t, int32_t, const DecodedImage *)>;
    virtual ~DecompressionSession() = default;
    virtual int32_t setProperty(const char *key, const PropertyValue &value) = 0;
    // Queues one sample (units behind 4-byte lengths) for decoding.
    virtual int32_t decodeFrame(const uint8_t *data, size_t size, uintptr_t tag) = 0;
    virtual void waitForAsynchronousFrames() = 0;
    virtual void invalidate() = 0;
};

class Sessions {
public:
    virtual ~Sessions() = default;
    // Names of the encoders on offer (each holds its codec's four characters).
    virtual std::vector<std::string> encoderList() = 0;
    // sourcePixelFormat: the pool's buffers' format.
    virtual int32_t createCompressionSession(int width, int height, uint32_t codec, uint32_t sourcePixelFormat,
                                             CompressionSession::Output output,
                                             std::unique_ptr<CompressionSession> &out) = 0;
    virtual int32_t createFormatDescription(uint32_t codec, const std::vector<std::vector<uint8_t>> &sets,
                                            int nalLengthSize, FormatDescription &out) = 0;
    virtual int32_t createDecompressionSession(const FormatDescription &format, uint32_t pixelFormat,
                                               DecompressionSession::Output output,
                                               std::unique_ptr<DecompressionSession> &out) = 0;
};

} // namespace wexo::hwcodec
