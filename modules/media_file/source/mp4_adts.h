// AAC in ADTS framing into what the MP4 writer takes: raw frames, and the
// MPEG-4 ES descriptor (carrying the AudioSpecificConfig) that recorders hand
// over as the audio configuration record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ruvedor::mp4 {

struct AdtsStream {
    std::vector<std::string> frames;   // raw AAC frames, headers removed
    std::string esDescriptor;          // empty when no frame was found
    int sampleRate = 0;
    int channels = 0;
};

// Frames up to the first that does not fit or carries no sync word.
AdtsStream SplitAdts(const uint8_t* data, size_t length);

} // namespace ruvedor::mp4
