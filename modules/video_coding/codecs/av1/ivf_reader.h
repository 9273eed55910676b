// Reads an IVF file ("DKIF" header of 32 bytes, then frames of a 12-byte
// header and their bytes) one frame at a time. Every length is checked
// against the file: a frame size above kMaxFrameBytes or a frame cut short
// ends the reading with an error instead of a huge or partial read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace ruvedor {

class IvfReader {
public:
    enum { kHeaderBytes = 32, kFrameHeaderBytes = 12 };
    static constexpr uint32_t kMaxFrameBytes = 1u << 28;

    enum Result { kFrame = 0, kEnd = 1, kBadHeader = -1, kBadFrameSize = -2, kShortFrame = -3 };

    // The reader does not own the file.
    explicit IvfReader(FILE* file) : file_(file) {}

    // Reads and checks the file header; false when it is short or not "DKIF".
    bool ReadFileHeader();
    uint32_t Fourcc() const { return fourcc_; }
    uint16_t Width() const { return width_; }
    uint16_t Height() const { return height_; }

    // The next frame into bytes. kEnd at a clean end of file; kBadHeader when
    // the frame header is cut; kBadFrameSize for a size above the limit;
    // kShortFrame when the file ends inside the frame.
    Result ReadFrame(std::vector<uint8_t>& bytes, uint64_t& timeStamp, uint32_t& size);

private:
    FILE* file_;
    uint32_t fourcc_ = 0;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
};

// Parses the same layout from memory (a sample held in a buffer). Each call
// returns the next frame's offset and length, or false at the end or at the
// first length that leaves the buffer.
class IvfMemoryReader {
public:
    IvfMemoryReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    bool ReadFileHeader();
    bool NextFrame(size_t& offset, uint32_t& size, uint64_t& timeStamp);

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
};

} // namespace ruvedor
