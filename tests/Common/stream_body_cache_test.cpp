#include "Common/Common.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <thread>
#include <vector>

using Common::String;

// Bodies and small blocks freed on a thread are kept for reuse there; when the thread ends they
// go back to the C library, also those another thread made. The C library's own count of bytes
// in use (main arena) shows what was kept.
TEST(StreamBodyCache, ThreadEndHandsKeptPiecesBack)
{
    constexpr int kCount = 500;
    auto inUse = [] { return static_cast<long long>(mallinfo2().uordblks); };
    // Strings kept alive first take what this thread's lists hold, so the batch comes from the C library.
    std::vector<String> drain;
    for (int i = 0; i < 200; ++i) drain.emplace_back(String::formatString("drain %d of a batch", i));
    std::vector<String> made;
    made.reserve(kCount);
    long long empty = inUse();
    for (int i = 0; i < kCount; ++i) made.emplace_back(String::formatString("text number %d of a batch", i));
    long long before = inUse();
    long long held = before - empty; // a body and a block per string
    std::thread t([&] { made.clear(); });
    t.join();
    long long freed = before - inUse();
    // Pieces left in the ended thread's lists would hold back 64 bodies and 64 blocks (over 30 KB).
    EXPECT_GT(freed, held - 8192) << "held " << held << ", freed " << freed;
}
