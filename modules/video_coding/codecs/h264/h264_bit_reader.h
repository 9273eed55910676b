#ifndef MODULES_VIDEO_CODING_CODECS_H264_H264_BIT_READER_H_
#define MODULES_VIDEO_CODING_CODECS_H264_H264_BIT_READER_H_

#include <cstddef>
#include <cstdint>

namespace ruvedor {

// Fields of an H.264/H.265 unit, most significant bit first over the bytes
// given; every read fails cleanly at the end of the unit.
class H264BitReader {
public:
    H264BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Bits(int k, uint32_t& v)
    {
        v = 0;
        for (int i = 0; i < k; ++i) {
            if (bit_ >= n_ * 8)
                return false;
            v = v << 1 | ((p_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
            ++bit_;
        }
        return true;
    }
    bool Skip(int k)
    {
        uint32_t v;
        return Bits(k, v);
    }
    // Unsigned Exp-Golomb; codes longer than 32 bits are refused.
    bool Ue(uint32_t& v)
    {
        int zeros = 0;
        uint32_t b = 0;
        while (true) {
            if (!Bits(1, b))
                return false;
            if (b)
                break;
            if (++zeros > 31)
                return false;
        }
        uint32_t rest = 0;
        if (!Bits(zeros, rest))
            return false;
        v = static_cast<uint32_t>((1ull << zeros) - 1 + rest);
        return true;
    }
    bool SkipUe()
    {
        uint32_t v;
        return Ue(v);
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t bit_ = 0;
};

} // namespace ruvedor

#endif // MODULES_VIDEO_CODING_CODECS_H264_H264_BIT_READER_H_
