// The element ring buffer as the transport's statistics use it: the newest
// element in place, windows copied without consuming.
#include "modules/audio_processing/utility/ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace plon_ring_buffer_test {

using namespace ruvedor;

// One step on a buffer of four int32 elements; writes carry 1, 2, 3, ... in turn.
struct Step {
    // The fields of a step depend on its operation: Tail ignores n, and Move accepts a negative n
    // to step back.
    enum Op { Write, Move, Copy, Tail } op;
    int n;        // elements to write, move or copy
    int expect;   // count written, moved or copied; for Tail the slot (-1: null)
    int readable;
};

struct Case {
    const char *what;
    std::vector<Step> steps;
};

class PlonRingBuffer : public ::testing::TestWithParam<Case> {};

TEST_P(PlonRingBuffer, Steps)
{
    void *b = nullptr;
    ASSERT_EQ(RuveDor_CreateBuffer(&b, 4, sizeof(int32_t)), 0);
    ASSERT_EQ(RuveDor_InitBuffer(b), 0);
    // The data area's first slot: where the first element ever written goes.
    int32_t one = 0;
    // One element is written only to learn the address of the first slot, since the tail of a
    // buffer with one element is that slot. The second initialisation empties the buffer, so that
    // the table starts from the beginning.
    ASSERT_EQ(RuveDor_WriteBuffer(b, &one, 1), 1u);
    auto *slot0 = static_cast<int32_t *>(RuveDor_BufferGetTail(b));
    ASSERT_EQ(RuveDor_InitBuffer(b), 0);
    int32_t next = 1;
    size_t i = 0;
    for (const Step &s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        switch (s.op) {
        case Step::Write: {
            std::vector<int32_t> v(size_t(s.n));
            for (size_t k = 0; k < v.size(); ++k)
                v[k] = next + int32_t(k);
            const int written = int(RuveDor_WriteBuffer(b, v.data(), v.size()));
            EXPECT_EQ(written, s.expect);
            // Only accepted elements use up numbers. A write of 6 into the empty buffer stores 1
            // to 4 and leaves next at 5, so the values stay consecutive and the newest one is
            // always next - 1.
            next += written;
            break;
        }
        case Step::Move: EXPECT_EQ(RuveDor_MoveReadPtr(b, s.n), s.expect); break;
        case Step::Copy: {
            std::vector<int32_t> out(size_t(s.n), -7);
            const int got = int(RuveDor_BufferCopyData(b, out.data(), out.size()));
            EXPECT_EQ(got, s.expect);
            // The comparison is between neighbours because the first value depends on how far the
            // read position has moved.
            for (int k = 1; k < got; ++k)
                EXPECT_EQ(out[size_t(k)], out[size_t(k - 1)] + 1) << "copied in order";
            break;
        }
        case Step::Tail: {
            auto *tail = static_cast<int32_t *>(RuveDor_BufferGetTail(b));
            if (s.expect < 0) {
                EXPECT_EQ(tail, nullptr);
            } else {
                ASSERT_NE(tail, nullptr);
                // The pointer difference counts elements, so it is the slot index. In the first
                // case 5 and 6 go to slots 0 and 1 after the wrap, and the tail is slot 1.
                EXPECT_EQ(tail - slot0, s.expect);
                EXPECT_EQ(*tail, next - 1) << "the newest element";
            }
            break;
        }
        }
        // Checked after every step, so a copy or tail query that consumed elements would fail
        // here.
        EXPECT_EQ(int(RuveDor_available_read(b)), s.readable);
    }
    EXPECT_EQ(RuveDor_FreeBuffer(b), 0);
}

// In the case of moving back, a full buffer has no free element and -1 moves by 0. After one
// element is read, -1 succeeds and fills the buffer again, so -9 moves by 0. The text of each case
// becomes part of the test's name, so it must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlonRingBuffer,
    ::testing::Values(
        Case{"WriteCutMoveWrapTail",
             {{Step::Write, 6, 4, 4}, {Step::Tail, 0, 3, 4}, {Step::Move, 2, 2, 2}, {Step::Write, 2, 2, 4},
              {Step::Tail, 0, 1, 4}, {Step::Copy, 4, 4, 4}}},
        Case{"CopyTakesWhatIsThereAndLeavesIt", {{Step::Write, 3, 3, 3}, {Step::Copy, 10, 3, 3}, {Step::Tail, 0, 2, 3}}},
        Case{"BackOnlyOverFreeElements",
             {{Step::Write, 4, 4, 4}, {Step::Move, -1, 0, 4}, {Step::Move, 1, 1, 3}, {Step::Move, -1, -1, 4},
              {Step::Move, -9, 0, 4}}},
        Case{"EmptyHasNoTail",
             {{Step::Tail, 0, -1, 0}, {Step::Write, 1, 1, 1}, {Step::Move, 1, 1, 0}, {Step::Tail, 0, -1, 0}}},
        Case{"TailFollowsTheWrap",
             {{Step::Write, 4, 4, 4}, {Step::Move, 4, 4, 0}, {Step::Tail, 0, -1, 0}, {Step::Write, 1, 1, 1},
              {Step::Tail, 0, 0, 1}, {Step::Move, 1, 1, 0}, {Step::Write, 3, 3, 3}, {Step::Tail, 0, 3, 3}}}),
    [](const auto &info) { return std::string(info.param.what); });

// Calls that return a status answer -1, those that return a count answer 0, and the tail is null.
TEST(PlonRingBuffer, NullHandlesGiveTheFailureValues)
{
    int32_t x = 0;
    EXPECT_EQ(RuveDor_CreateBuffer(nullptr, 4, 4), -1);
    EXPECT_EQ(RuveDor_InitBuffer(nullptr), -1);
    EXPECT_EQ(RuveDor_FreeBuffer(nullptr), -1);
    EXPECT_EQ(RuveDor_WriteBuffer(nullptr, &x, 1), 0u);
    EXPECT_EQ(RuveDor_MoveReadPtr(nullptr, 1), 0);
    EXPECT_EQ(RuveDor_available_read(nullptr), 0u);
    EXPECT_EQ(RuveDor_BufferCopyData(nullptr, &x, 1), 0u);
    EXPECT_EQ(RuveDor_BufferGetTail(nullptr), nullptr);
    void *b = nullptr;
    // With a valid handle the data pointer is the only thing missing, so these zeros come from its
    // own check.
    ASSERT_EQ(RuveDor_CreateBuffer(&b, 4, 4), 0);
    RuveDor_InitBuffer(b);
    EXPECT_EQ(RuveDor_WriteBuffer(b, nullptr, 1), 0u);
    EXPECT_EQ(RuveDor_BufferCopyData(b, nullptr, 1), 0u);
    RuveDor_FreeBuffer(b);
}

} // namespace plon_ring_buffer_test
