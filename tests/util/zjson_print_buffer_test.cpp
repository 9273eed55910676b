// JSON printing's per-thread output buffer: kept between large prints, let
// go once prints are small again (the C library's in-use count shows it).
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "tests/zos/zos_mem_fixture.h"
#include "util/zjson.h"
#include "zos/zos_mem.h"

namespace {

class ZjsonPrintBuffer : public zostest::MemEnv {};

std::string print(ZJSON* j)
{
    char* s = Zjson_PrintSysStr(j, ZJSON_PRINT_COMPACT);
    std::string out = s != nullptr ? s : "<null>";
    Zos_SysStrFree(s);
    return out;
}

// The thread's print buffer follows its recent outputs: a large print's
// buffer is kept for the next large print and let go once prints are small.
TEST_F(ZjsonPrintBuffer, KeptBufferFollowsRecentOutputs)
{
    std::string t = "[";
    for (int i = 0; i < 1500; ++i) {
        t += (i != 0 ? ",\"" : "\"") + std::string(1000, char('a' + i % 26)) + "\"";
    }
    t += "]";
    ZJSON* big = Zjson_Parse(nullptr, t.data(), uint32_t(t.size()));
    ZJSON* small = Zjson_Parse(nullptr, "[1,2,3]", 7);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    const auto heapBytes = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    for (int i = 0; i < 40; ++i) {
        print(small); // whatever earlier prints left
    }
    const size_t base = heapBytes();
    EXPECT_TRUE(print(big) == t);
    EXPECT_GE(heapBytes(), base + t.size()) << "kept for the next large print";
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(print(small), "[1,2,3]");
    }
    EXPECT_LT(heapBytes(), base + t.size() / 4) << "let go after small prints";
    Zjson_Delete(small);
    Zjson_Delete(big);
}

} // namespace
