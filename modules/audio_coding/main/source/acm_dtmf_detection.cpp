#include "modules/audio_coding/main/source/acm_dtmf_detection.h"

#include <cstdlib>
#include <cstring>

namespace ruvedor {

namespace {

enum { kBlock = 102 };

// Q15 product of a 16-bit factor with a 32-bit state, with rounding.
int32_t q15(int64_t k, int32_t s)
{
    const int64_t h = static_cast<int16_t>((s >> 15) & 0xFFFF);
    const int64_t l = s & 0x7FFF;
    return static_cast<int32_t>(static_cast<uint32_t>(k * h + ((k * l + (1 << 14)) >> 15)));
}

void goertzel(int16_t c1, int16_t c2, const int16_t* x, int32_t* e1, int32_t* e2, int n)
{
    int32_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;  // s(n-1), s(n-2)
    for (int i = 0; i < n; ++i) {
        const int32_t s1 = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(q15(2 * c1, a1)) - static_cast<uint32_t>(b1));
        const int32_t s2 = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(q15(2 * c2, a2)) - static_cast<uint32_t>(b2));
        b1 = a1;
        a1 = s1;
        b2 = a2;
        a2 = s2;
    }
    const auto energy = [](int32_t c, int32_t s101, int32_t s100) {
        const int64_t A = static_cast<int16_t>(s101 >> 10), B = static_cast<int16_t>(s100 >> 10);
        const int64_t p = static_cast<int16_t>(q15(2 * c, static_cast<int32_t>(A)));
        const int64_t e = A * A + (B - p) * B;
        return static_cast<int32_t>(e > 0x7FFFFFFF ? 0x7FFFFFFF : (e < 0 ? 0 : e));
    };
    *e1 = energy(c1, a1, b1);
    *e2 = energy(c2, a2, b2);
}

int16_t eventOf(char c)
{
    if (c >= '0' && c <= '9') return static_cast<int16_t>(c - '0');
    if (c == '*') return 10;
    if (c == '#') return 11;
    if (c >= 'A' && c <= 'D') return static_cast<int16_t>(12 + c - 'A');
    return 999;
}

} // namespace

ACMDTMFDetection::ACMDTMFDetection() = default;

int16_t ACMDTMFDetection::Enable(ACMCountries)
{
    enabled_ = true;
    return 0;
}

char ACMDTMFDetection::detect(const int16_t* x)
{
    int32_t sum = 0;
    for (int i = 0; i < kBlock; ++i) sum += std::abs(x[i]);
    if (sum < 33456) return ' ';
    int m = 32;
    for (int i = 0; i < kBlock; ++i) {
        if (x[i] == 0) continue;
        uint32_t v = static_cast<uint32_t>(x[i] < 0 ? ~static_cast<int32_t>(x[i]) : x[i]);
        int norm = 0;
        while (norm < 31 && v < (1u << 30)) {
            v <<= 1;
            ++norm;
        }
        if (norm < m) m = norm;
    }
    int16_t y[kBlock];
    for (int i = 0; i < kBlock; ++i)
        y[i] = static_cast<int16_t>(m >= 16 ? static_cast<int32_t>(static_cast<uint32_t>(x[i]) << (m - 16)) : x[i] >> (16 - m));
    static const int16_t kCoef[18] = {27860, 26745, 25529, 24216, 19747, 16384, 12773, 8967, 21319,
                                      29769, 32706, 32210, 31778, 31226, -1009, -12772, -22811, -30555};
    int32_t* e = energies_;
    for (int p = 0; p < 9; ++p) goertzel(kCoef[2 * p], kCoef[2 * p + 1], y, &e[2 * p], &e[2 * p + 1], kBlock);
    int row = 0, col = 4;
    for (int i = 1; i < 4; ++i)
        if (e[i] > e[row]) row = i;
    for (int i = 5; i < 8; ++i)
        if (e[i] > e[col]) col = i;
    const int32_t R = e[row] > 0 ? e[row] : 0, C = e[col] > 0 ? e[col] : 0;
    int64_t restSum = 0;
    for (int i = 0; i < 10; ++i) restSum += e[i];
    int32_t rest = static_cast<int32_t>((restSum - R - C) >> 3);
    if (rest == 0) rest = 1;
    if (!(R / rest > 5 && C / rest > 5 && R >= (C >> 2) && C >= (R >> 1) - (R >> 3))) return ' ';
    for (int i = 0; i < 18; ++i)
        if (e[i] == 0) e[i] = 1;
    for (int i = 10; i < 18; ++i)
        if (!(R / e[i] > 15 && C / e[i] > 15)) return ' ';
    for (int i = 0; i < 10; ++i) {
        if (e[i] == R || e[i] == C) continue;
        if (!(R / e[i] >= 6 && C / e[i] >= (col == 4 ? 2 : 6))) return ' ';
    }
    static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
    return kKeys[row][col - 4];
}

int16_t ACMDTMFDetection::Detect(const int16_t* samples, uint16_t length, int32_t frequency, bool& detected,
                                 int16_t& tone)
{
    if (!enabled_ || !samples || static_cast<int32_t>(length) * 100 != frequency) return -1;
    const int32_t before = fill_;
    if (fill_ + 80 > 182) fill_ = 182 - 80;  // never past the buffer
    if (frequency == 8000) {
        std::memcpy(buffer_ + fill_, samples, 80 * sizeof(int16_t));
    } else {
        int16_t out[480];
        // A block that could not be converted is skipped, not analysed as stale data.
        if (resampler_.Resample10Msec(samples, frequency, out, 8000, 1) != 80) return 0;
        std::memcpy(buffer_ + fill_, out, 80 * sizeof(int16_t));
    }
    fill_ += 80;
    if (before >= 22) {
        const char c = detect(buffer_);
        if (c == ' ') {
            currentDigit_ = 999;
            if (repeat_ >= 3) {
                tone = 999;
                detected = true;
            }
            repeat_ = 0;
        } else {
            const int16_t code = eventOf(c);
            if (code == currentDigit_) {
                ++repeat_;
            } else {
                repeat_ = 1;
                currentDigit_ = code;
            }
        }
        std::memmove(buffer_, buffer_ + kBlock, static_cast<size_t>(fill_ - kBlock) * sizeof(int16_t));
        fill_ -= kBlock;
    }
    if (repeat_ >= 3) {
        tone = currentDigit_;
        detected = true;
    }
    return 0;
}

} // namespace ruvedor
