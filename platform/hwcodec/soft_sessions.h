// Hardware-codec sessions done in software: H.264 encoding with libx264, H.265
// with libx265, decoding of both with libavcodec. The settings shape the
// buffers the way a device's would (row padding, where the chroma plane lies)
// and inject faults, so every path of the framework's codec classes runs.
//
// These encoders are GPL: this library stays outside libwexo.so; tools, tests
// and demos link it and install it with zez::ios::ZezVt_SetSessions.
// Threads: each session encodes or decodes on a worker of its own; the
// settings and records are guarded and may be read from any thread.
#pragma once

#include "platform/hwcodec/hw_session.h"

#include <map>
#include <mutex>

namespace wexo::hwcodec {

struct SoftSessionSettings {
    bool offerHevc = true;        // the encoder list holds an "hvc1" encoder
    int poolRowPadding = 0;       // extra bytes at the end of each source row
    bool poolChromaApart = false; // a gap between the source luma and chroma planes
    int decodeRowPadding = 0;     // the same for decoded pictures
    bool decodeChromaApart = false;
    uint32_t decodeFormat = 0;    // format of decoded pictures; 0: the one asked for
    int failDecodes = 0;          // the next N decodeFrame calls report an invalid session
    bool failCompressionCreate = false;
    bool noPixelBufferPool = false;
};

class SoftSessions : public Sessions {
public:
    explicit SoftSessions(SoftSessionSettings settings = {});
    ~SoftSessions() override;

    SoftSessionSettings settings() const;
    void setSettings(const SoftSessionSettings &s);

    // Properties set on the most recent compression session, by name.
    std::map<std::string, PropertyValue> lastProperties() const;
    int compressionSessionsCreated() const;
    int decompressionSessionsCreated() const;

    std::vector<std::string> encoderList() override;
    int32_t createCompressionSession(int width, int height, uint32_t codec, uint32_t sourcePixelFormat,
                                     CompressionSession::Output output,
                                     std::unique_ptr<CompressionSession> &out) override;
    int32_t createFormatDescription(uint32_t codec, const std::vector<std::vector<uint8_t>> &sets,
                                    int nalLengthSize, FormatDescription &out) override;
    int32_t createDecompressionSession(const FormatDescription &format, uint32_t pixelFormat,
                                       DecompressionSession::Output output,
                                       std::unique_ptr<DecompressionSession> &out) override;

    // For the sessions: record a property, take one injected decode failure.
    void recordProperty(const char *key, const PropertyValue &v);
    bool takeDecodeFailure();

private:
    mutable std::mutex mu_;
    SoftSessionSettings settings_;
    std::map<std::string, PropertyValue> props_;
    int compressions_ = 0, decompressions_ = 0;
};

// A fresh NV12 buffer laid out as the settings say (tests use it too).
std::shared_ptr<PixelBuffer> makeNv12Buffer(uint32_t format, int width, int height, int rowPadding, bool chromaApart);

} // namespace wexo::hwcodec
