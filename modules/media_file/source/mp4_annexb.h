// H.264 Annex-B byte streams (start codes) into the access units that the MP4
// writer takes: NAL units each behind a 4-byte big-endian length, one access
// unit per picture, access unit delimiters dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ruvedor::mp4 {

struct AccessUnit {
    std::string bytes;   // length-prefixed NAL units
    bool key = false;    // holds an IDR slice
};

// A new access unit starts at a delimiter, at SPS, PPS or SEI after a picture's
// slices, and at a slice whose first_mb_in_slice is 0.
std::vector<AccessUnit> SplitAnnexB(const uint8_t* data, size_t length);

} // namespace ruvedor::mp4
