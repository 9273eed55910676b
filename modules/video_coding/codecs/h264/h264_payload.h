// RTP payloads of one H.264 picture (RFC 6184, packetization mode 1) back
// into NAL units: single NAL units (types 1..23), STAP-A aggregates (24) and
// FU-A fragments (28). Every unit of every aggregate is kept. Fragments are
// bounded by the image; a fragment, size field or FU that does not fit makes
// the whole picture fail. No state beyond one call; not thread-safe per walker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

// Receives each rebuilt NAL unit; last is set on the final unit of the last
// fragment. Answers 0 to go on, anything else stops the walk with a failure.
class H264NalSink {
public:
    virtual ~H264NalSink() {}
    virtual int OnNalUnit(const uint8_t* data, size_t length, bool last) = 0;
};

enum H264WalkResult { kH264WalkOk = 0, kH264WalkMalformed = -1, kH264WalkSinkFailed = -2 };

class H264PayloadWalker {
public:
    // Walks the fragments of an image of length bytes in order. fuBuffer_
    // is reused between calls.
    H264WalkResult Walk(const uint8_t* buffer, uint32_t length, const RTPFragmentationHeader& fragmentation,
                        H264NalSink& sink);

private:
    int FlushFu(const uint8_t* buffer, const RTPFragmentationHeader& f, int start, int end, bool last,
                H264NalSink& sink);
    std::vector<uint8_t> fuBuffer_;
};

// Temporal id of a picture from the first unit longer than 3 bytes that tells
// it (types 5, 7, 8, 15: 0; 20, 21: from the SVC extension header; an FU-A
// only at its start fragment). -1 when no unit tells.
int H264PictureTemporalId(const uint8_t* buffer, uint32_t length, const RTPFragmentationHeader* fragmentation);

inline constexpr uint8_t kAnnexBStartCode[4] = {0, 0, 0, 1};

inline uint16_t ReadBe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Appends one fragment (payload type 0, no time difference) behind the
// image's bytes, growing the image buffer (new[]) and the header as needed.
// False when the picture would pass 4 GB or 65535 fragments.
bool AppendImageFragment(EncodedImage& image, RTPFragmentationHeader& f, const uint8_t* data, size_t length,
                         uint16_t layer);

// Bytes of an Annex-B start code at data (3 or 4), or 0.
size_t H264StartCodeLength(const uint8_t* data, size_t length);

} // namespace ruvedor
