/*
 * Checks the ring buffer's reads, writes and read-position moves against ramps of numbers, where a
 * value shows which element was delivered. The cases follow data through wrap-around, a full
 * buffer, stepping back to re-read, and null arguments. Results come back as the count actually
 * handled, so a short transfer shows in the return value.
 */
#include "modules/audio_processing/utility/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace ruvedor;

namespace {

// Owns a buffer of 16-bit elements; capacities and counts in these tests are in elements, not
// bytes.
struct Buffer {
  explicit Buffer(size_t capacity) {
    EXPECT_EQ(RuveDor_CreateBuffer(&handle, capacity, sizeof(int16_t)), 0);
    EXPECT_EQ(RuveDor_InitBuffer(handle), 0);
  }
  ~Buffer() { RuveDor_FreeBuffer(handle); }
  void* handle = nullptr;
};

std::vector<int16_t> Ramp(int from, int count) {
  std::vector<int16_t> v(count);
  std::iota(v.begin(), v.end(), (int16_t)from);
  return v;
}

}  // namespace

TEST(RingBuffer, FramesWrapAroundTheEndAndAreCopiedOut) {
  Buffer b(144);
  const auto first = Ramp(0, 80);
  EXPECT_EQ(RuveDor_WriteBuffer(b.handle, first.data(), 80), 80u);
  std::vector<int16_t> scratch(80, -1);
  void* ptr = nullptr;
  EXPECT_EQ(RuveDor_ReadBuffer(b.handle, &ptr, scratch.data(), 64), 64u);
  EXPECT_NE(ptr, scratch.data());  // contiguous: a pointer into the buffer, nothing copied
  EXPECT_EQ(static_cast<int16_t*>(ptr)[63], 63);
  EXPECT_EQ(scratch[0], -1);
  // 80 written less 64 read leaves 16, so the request for 64 is cut short.
  EXPECT_EQ(RuveDor_ReadBuffer(b.handle, &ptr, scratch.data(), 64), 16u);
  EXPECT_EQ(static_cast<int16_t*>(ptr)[0], 64);

  const auto second = Ramp(1000, 80);
  // Writing resumes at element 80 of 144, so 64 values fit before the end and the other 16 go to
  // the start.
  EXPECT_EQ(RuveDor_WriteBuffer(b.handle, second.data(), 80), 80u);
  EXPECT_EQ(RuveDor_ReadBuffer(b.handle, &ptr, scratch.data(), 70), 70u);
  ASSERT_EQ(ptr, scratch.data());  // 64 up to the end of the area, 6 from its start
  for (int i = 0; i < 70; ++i) ASSERT_EQ(scratch[i], 1000 + i);
  EXPECT_EQ(RuveDor_available_read(b.handle), 10u);
  // 80 - 70 = 10 stay readable, and 144 - 10 = 134 can be written: the full capacity is usable,
  // with no slot held back.
  EXPECT_EQ(RuveDor_available_write(b.handle), 134u);
}

TEST(RingBuffer, OverfullWritesAreCutAndNothingIsOverwritten) {
  Buffer b(100);
  const auto data = Ramp(0, 100);
  EXPECT_EQ(RuveDor_WriteBuffer(b.handle, data.data(), 70), 70u);
  // Only 100 - 70 = 30 places are left, so the first 30 values of the ramp are taken.
  EXPECT_EQ(RuveDor_WriteBuffer(b.handle, data.data(), 100), 30u);
  EXPECT_EQ(RuveDor_WriteBuffer(b.handle, data.data(), 1), 0u);
  std::vector<int16_t> out(100);
  EXPECT_EQ(RuveDor_BufferCopyData(b.handle, out.data(), 100), 100u);
  EXPECT_EQ(out[69], 69);
  // The second write began again at the ramp's 0, right after the 69 that ended the first.
  EXPECT_EQ(out[70], 0);
  EXPECT_EQ(RuveDor_available_read(b.handle), 100u);  // copying does not consume
}

TEST(RingBuffer, ReadPositionStepsBackAndIsClamped) {
  Buffer b(448);
  // Stepping back in a freshly initialised buffer exposes its zeroed contents as if they had been
  // written.
  EXPECT_EQ(RuveDor_MoveReadPtr(b.handle, -64), -64);
  EXPECT_EQ(RuveDor_available_read(b.handle), 64u);  // 64 zero elements readable
  std::vector<int16_t> out(64, 5);
  EXPECT_EQ(RuveDor_BufferCopyData(b.handle, out.data(), 64), 64u);
  for (int16_t v : out) ASSERT_EQ(v, 0);

  Buffer c(448);
  const auto data = Ramp(0, 100);
  RuveDor_WriteBuffer(c.handle, data.data(), 100);
  // With 100 of 448 readable, the position can go back by at most 348; after that the whole buffer
  // is readable and a forward move stops at 448.
  EXPECT_EQ(RuveDor_MoveReadPtr(c.handle, -500), -348);
  EXPECT_EQ(RuveDor_available_read(c.handle), 448u);
  EXPECT_EQ(RuveDor_MoveReadPtr(c.handle, 1000), 448);
  EXPECT_EQ(RuveDor_available_read(c.handle), 0u);

  // Step back to re-read: read 128, then move back 64 so blocks overlap by half.
  Buffer d(256);
  const auto ramp = Ramp(0, 256);
  RuveDor_WriteBuffer(d.handle, ramp.data(), 256);
  void* ptr = nullptr;
  std::vector<int16_t> tmp(128);
  RuveDor_ReadBuffer(d.handle, &ptr, tmp.data(), 128);
  EXPECT_EQ(RuveDor_MoveReadPtr(d.handle, -64), -64);
  RuveDor_ReadBuffer(d.handle, &ptr, tmp.data(), 128);
  // The first read ended at 128 and the move put the position at 64, so the second block starts
  // with the value 64.
  EXPECT_EQ(static_cast<int16_t*>(ptr)[0], 64);
}

TEST(RingBuffer, NullArgumentsAreRefused) {
  void* h = nullptr;
  EXPECT_EQ(RuveDor_CreateBuffer(nullptr, 10, 2), -1);
  EXPECT_EQ(RuveDor_CreateBuffer(&h, 0, 2), -1);
  // Capacity times element size would overflow size_t, so creation must fail rather than allocate
  // a wrapped, smaller size.
  EXPECT_EQ(RuveDor_CreateBuffer(&h, SIZE_MAX, 4), -1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(RuveDor_InitBuffer(nullptr), -1);
  EXPECT_EQ(RuveDor_FreeBuffer(nullptr), -1);
  EXPECT_EQ(RuveDor_WriteBuffer(nullptr, "x", 1), 0u);
  EXPECT_EQ(RuveDor_MoveReadPtr(nullptr, 3), 0);
  EXPECT_EQ(RuveDor_available_read(nullptr), 0u);
  Buffer b(8);
  int16_t x[4] = {};
  void* ptr = nullptr;
  EXPECT_EQ(RuveDor_WriteBuffer(b.handle, nullptr, 4), 0u);
  RuveDor_WriteBuffer(b.handle, x, 4);
  EXPECT_EQ(RuveDor_ReadBuffer(b.handle, nullptr, x, 4), 0u);
  EXPECT_EQ(RuveDor_ReadBuffer(b.handle, &ptr, nullptr, 4), 0u);
  // The refused reads consumed nothing: the four elements written above are still there.
  EXPECT_EQ(RuveDor_available_read(b.handle), 4u);
}
