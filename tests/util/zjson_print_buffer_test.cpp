// JSON printing's per-thread output buffer: kept between large prints, let
// go once prints are small again (the allocator's in-use count shows it).
#include <gtest/gtest.h>
#include <malloc.h>
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define WEXO_SANITIZER_ALLOCATOR 1
#endif
#endif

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
    // The sanitizers replace the C library's allocator (mallinfo2 then reads 0).
    const auto heapBytes = []() -> size_t {
#ifdef WEXO_SANITIZER_ALLOCATOR
        return __sanitizer_get_current_allocated_bytes();
#else
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
#endif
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
