// L16 packing read back by sox as big-endian raw audio.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using namespace wexo::test;

namespace {

TEST(L16, Examples)
{
    const int16_t s[2] = {0x0102, static_cast<int16_t>(0xFFFE)};
    uint8_t b[4];
    EXPECT_EQ(RuveDorPcm16b_Encode(s, 2, b), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), std::string("\x01\x02\xFF\xFE", 4));
    const uint8_t five[5] = {1, 2, 0xFF, 0xFE, 9};
    int16_t out[3] = {0, 0, 77};
    int16_t type = 0;
    EXPECT_EQ(RuveDorPcm16b_DecodeW16(nullptr, five, 5, out, &type), 2);
    EXPECT_EQ(out[0], 0x0102);
    EXPECT_EQ(out[1], -2);
    EXPECT_EQ(out[2], 77);
    EXPECT_EQ(type, 1);
}

TEST(L16, SoxReadsItBitExact)
{
    std::mt19937 rng(3);
    std::vector<int16_t> s(4000);
    for (auto& v : s) v = static_cast<int16_t>(rng());
    s[0] = -32768;
    s[1] = 32767;
    std::string be(s.size() * 2, '\0');
    RuveDorPcm16b_Encode(s.data(), static_cast<int16_t>(s.size()), reinterpret_cast<uint8_t*>(be.data()));
    TempDir dir;
    writeFile(dir.file("a.l16"), be);
    // sox converts big-endian L16 to little-endian: the same numbers.
    const auto r = runOracle("sox -t raw -r 8000 -e signed -b 16 -B -c 1 " + shellQuote(dir.file("a.l16")) +
                             " -t raw -L -");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.out.size(), s.size() * 2);
    std::vector<int16_t> back(s.size());
    std::memcpy(back.data(), r.out.data(), r.out.size());
    EXPECT_EQ(back, s);
    std::vector<int16_t> decoded(s.size());
    int16_t type;
    EXPECT_EQ(RuveDorPcm16b_DecodeW16(nullptr, reinterpret_cast<const uint8_t*>(be.data()), static_cast<int16_t>(be.size()), decoded.data(), &type),
              static_cast<int16_t>(s.size()));
    EXPECT_EQ(decoded, s);
}

} // namespace
