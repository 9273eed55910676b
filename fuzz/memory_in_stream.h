// An InStream over the fuzzer's bytes; rewinding (a looping file) only when
// allowed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "system_wrappers/interface/file_wrapper.h"

namespace wexo::fuzz {

// Borrows the bytes without copying them, so they must outlive the stream.
class MemoryInStream : public ruvedor::InStream {
public:
    MemoryInStream(const uint8_t* data, size_t size, bool loop) : data_(data), size_(size), loop_(loop) {}
    int Read(void* buf, int len) override
    {
        if (len < 0)
            return -1;
        // at_ never passes size_, so the subtraction cannot wrap. With 10 bytes, at_ 8 and len 4,
        // this reads 2; the next call returns 0, the end.
        const size_t n = std::min(size_ - at_, static_cast<size_t>(len));
        std::memcpy(buf, data_ + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    int Rewind() override
    {
        if (!loop_)
            return -1;
        at_ = 0;
        return 0;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool loop_;
};

} // namespace wexo::fuzz
