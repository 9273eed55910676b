/*
 * Reads IVF data either from a file, copying each frame out, or from memory, giving only offsets
 * into the caller's bytes. In both cases the file header must be read first, then frames follow in
 * stored order.
 */
#include "modules/video_coding/codecs/av1/ivf_reader.h"

#include <cstring>

namespace ruvedor {

namespace {

uint32_t Le32(const uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, since 0x80 or more would run into the
    // sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p)
{
    return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

bool IsIvfHeader(const uint8_t* h)
{
    return std::memcmp(h, "DKIF", 4) == 0;
}

} // namespace

bool IvfReader::ReadFileHeader()
{
    uint8_t h[kHeaderBytes];
    if (!file_ || std::fread(h, 1, sizeof(h), file_) != sizeof(h) || !IsIvfHeader(h))
        return false;
    fourcc_ = Le32(h + 8);
    width_ = static_cast<uint16_t>(h[12] | h[13] << 8);
    height_ = static_cast<uint16_t>(h[14] | h[15] << 8);
    return true;
}

IvfReader::Result IvfReader::ReadFrame(std::vector<uint8_t>& bytes, uint64_t& timeStamp, uint32_t& size)
{
    uint8_t h[kFrameHeaderBytes];
    size_t got = std::fread(h, 1, sizeof(h), file_);
    // Nothing left at a frame boundary is the normal end; a partly read header is an error.
    if (got == 0 && std::feof(file_))
        return kEnd;
    if (got != sizeof(h))
        return kBadHeader;
    size = Le32(h);
    timeStamp = Le64(h + 4);
    // Checked before any memory is taken for the frame.
    if (size > kMaxFrameBytes)
        return kBadFrameSize;
    // Read in steps, so that a header claiming far more than the file holds
    // costs no more memory than the file gives.
    bytes.clear();
    uint32_t left = size;
    while (left > 0) {
        const uint32_t step = left < (1u << 20) ? left : (1u << 20);
        const size_t at = bytes.size();
        bytes.resize(at + step);
        if (std::fread(bytes.data() + at, 1, step, file_) != step)
            return kShortFrame;
        left -= step;
    }
    return kFrame;
}

bool IvfMemoryReader::ReadFileHeader()
{
    if (length_ < IvfReader::kHeaderBytes || !IsIvfHeader(data_))
        return false;
    pos_ = IvfReader::kHeaderBytes;
    return true;
}

bool IvfMemoryReader::NextFrame(size_t& offset, uint32_t& size, uint64_t& timeStamp)
{
    // ReadFileHeader and the size check below keep pos_ within length_, so this subtraction cannot
    // wrap.
    if (length_ - pos_ < IvfReader::kFrameHeaderBytes)
        return false;
    const uint8_t* h = data_ + pos_;
    size = Le32(h);
    timeStamp = Le64(h + 4);
    if (size > IvfReader::kMaxFrameBytes || size > length_ - pos_ - IvfReader::kFrameHeaderBytes)
        return false;
    offset = pos_ + IvfReader::kFrameHeaderBytes;
    // Moved only on success, so a call that failed gives the same answer when repeated.
    pos_ = offset + size;
    return true;
}

} // namespace ruvedor
