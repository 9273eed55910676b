// G.711 coded and decoded by us and by sox for every input, both laws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/g711/g711.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using namespace wexo::test;

namespace {

struct Law {
    const char* soxName;
    int16_t (*encode)(void*, const int16_t*, int16_t, uint8_t*);
    int16_t (*decode)(void*, const int16_t*, int16_t, int16_t*, int16_t*);
};

TEST(G711, EveryInputAndCodeAgreeWithSox)
{
    TempDir dir;
    std::string pcm(65536 * 2, '\0');
    for (int i = 0; i < 65536; ++i) {
        const int16_t v = static_cast<int16_t>(i - 32768);
        std::memcpy(&pcm[2 * i], &v, 2);
    }
    std::string codes(256, '\0');
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<char>(i);
    ASSERT_TRUE(writeFile(dir.file("in.raw"), pcm));
    ASSERT_TRUE(writeFile(dir.file("codes.raw"), codes));
    for (const Law& law : {Law{"u-law", RuveDorG711_EncodeU, RuveDorG711_DecodeU},
                           Law{"a-law", RuveDorG711_EncodeA, RuveDorG711_DecodeA}}) {
        SCOPED_TRACE(law.soxName);
        const std::string enc = dir.file(std::string(law.soxName) + ".raw");
        const std::string dec = dir.file(std::string(law.soxName) + ".s16");
        ASSERT_EQ(runOracle("sox -D -t raw -r 8000 -e signed -b 16 -c 1 -L " + shellQuote(dir.file("in.raw")) +
                            " -t raw -e " + law.soxName + " -b 8 " + shellQuote(enc)).exitCode, 0);
        ASSERT_EQ(runOracle("sox -D -t raw -r 8000 -e " + std::string(law.soxName) + " -b 8 -c 1 " +
                            shellQuote(dir.file("codes.raw")) + " -t raw -e signed -b 16 -L " + shellQuote(dec))
                      .exitCode, 0);
        const std::string soxEnc = readFile(enc), soxDec = readFile(dec);
        ASSERT_EQ(soxEnc.size(), 65536u);
        ASSERT_EQ(soxDec.size(), 512u);

        std::vector<uint8_t> ours(65536);
        for (int off = 0; off < 65536; off += 8192)
            ASSERT_EQ(law.encode(nullptr, reinterpret_cast<const int16_t*>(pcm.data()) + off, 8192, &ours[off]), 8192);
        int mismatches = 0;
        for (int i = 0; i < 65536; ++i)
            if (ours[i] != static_cast<uint8_t>(soxEnc[i]) && mismatches++ < 5)
                ADD_FAILURE() << "input " << (i - 32768) << ": ours " << int(ours[i]) << " sox "
                              << int(static_cast<uint8_t>(soxEnc[i]));
        EXPECT_EQ(mismatches, 0);

        std::vector<int16_t> decoded(256);
        int16_t type = 0;
        ASSERT_EQ(law.decode(nullptr, reinterpret_cast<const int16_t*>(codes.data()), 256, decoded.data(), &type), 256);
        EXPECT_EQ(type, 1);
        for (int i = 0; i < 256; ++i) {
            int16_t s;
            std::memcpy(&s, &soxDec[2 * i], 2);
            EXPECT_EQ(decoded[i], s) << "code " << i;
        }
    }
}

TEST(G711, BadArgumentsAreRefused)
{
    int16_t s[2] = {0, 0};
    uint8_t b[2];
    EXPECT_EQ(RuveDorG711_EncodeU(nullptr, s, -1, b), -1);
    EXPECT_EQ(RuveDorG711_EncodeA(nullptr, nullptr, 2, b), -1);
    EXPECT_EQ(RuveDorG711_DecodeU(nullptr, nullptr, 2, s, nullptr), -1);
    EXPECT_EQ(RuveDorG711_DecodeA(nullptr, s, -3, s, nullptr), -1);
}

} // namespace
