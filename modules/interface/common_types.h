// Codec descriptions shared by the engine's modules: the video codec settings,
// beside the audio codec record (CodecInst, in module_common_types.h). Copied
// whole between modules, so field order and widths are fixed.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

enum VideoCodecType : uint32_t {
    kVideoCodecH263Basic = 0,
    kVideoCodecH263 = 1,
    kVideoCodecH264 = 2,
    kVideoCodecH264SVC = 3,
    kVideoCodecVP8 = 4,
    kVideoCodecH265 = 5,
    kVideoCodecVP9 = 6,
    kVideoCodecAV1 = 7,
    kVideoCodecMJPEG = 8,
    kVideoCodecI420 = 9,
    kVideoCodecRED = 10,
    kVideoCodecULPFEC = 11,
    kVideoCodecNone = 12
};

enum { kMaxSimulcastStreams = 4, kMaxSpatialLayers = 4 };

struct VideoCodecLayer {
    uint32_t width;
    uint32_t height;
    float frameRate;
    uint32_t bitRate;          // bit/s
};

// Settings of H.264, H.264 SVC, H.265 and AV1.
struct VideoCodecH264 {
    uint32_t profile;
    uint32_t level;
    uint32_t h264Reserved;
    uint8_t errorConcealment;
    uint8_t sliceLimit;
    uint8_t rpsi;
    uint8_t dropFrame;
    uint8_t constParameterSets;
    uint8_t svcEnabled;
    uint8_t temporalLayers;
    uint8_t spatialLayers;
    VideoCodecLayer layers[kMaxSpatialLayers];
};

struct VideoCodecVP8 {
    uint8_t pictureLossIndicationOn;
    uint8_t feedbackModeOn;
    uint32_t complexity;
    uint32_t resilience;
    uint8_t numberOfTemporalLayers;
};

union VideoCodecUnion {
    VideoCodecH264 H264;
    VideoCodecVP8 VP8;
    uint8_t flags[2];
};

// One simulcast stream; the RTP module reads only maxBitrate (bit/s).
struct SimulcastStream {
    uint16_t width;
    uint16_t height;
    uint8_t numberOfTemporalLayers;
    uint32_t maxBitrate;
    uint32_t qpMax;
};

struct VideoCodec {
    VideoCodecType codecType;
    char payloadName[32];
    uint8_t payloadType;
    uint16_t width;
    uint16_t height;
    uint32_t startBitrateKbps;
    uint32_t maxBitrateKbps;
    uint32_t minBitrateKbps;
    uint8_t maxFramerate;
    VideoCodecUnion codecSpecific;
    uint32_t qpMax;
    uint32_t qpMin;
    uint8_t aspectRatioAttr;
    uint8_t numberOfSimulcastStreams;
    SimulcastStream simulcastStreams[kMaxSimulcastStreams];
    uint32_t mode;
    uint8_t localDecode;
    char encoderImpl[32];
    uint8_t encoderPresetFlag;
    char encoderPreset[32];
};

} // namespace ruvedor
