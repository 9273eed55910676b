/*
 * Implements a first-in, first-out store of equal-sized elements over one allocated block. Writes
 * advance write_index and reads advance read_index, both ending in RingBuffer state from which
 * Readable() derives the fill level. Every read goes through RuveDor_MoveReadPtr, which clamps the
 * move and keeps the wrap flag right. Either index may rest at capacity, one past the last slot,
 * until a later move carries it round.
 */
#include "modules/audio_processing/utility/ring_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ruvedor {
namespace {

// Tells full from empty when both indices are equal. With capacity 4 and both at 2, kSameWrap
// means 0 readable and kDiffWrap means 4 - 2 + 2 = 4.
enum Wrap : int32_t { kSameWrap = 0, kDiffWrap = 1 };

struct RingBuffer {
  size_t read_index;
  size_t write_index;
  size_t capacity;
  size_t item_size;
  Wrap wrapped;
  char* data;
};

size_t Readable(const RingBuffer* b) {
  return b->wrapped == kSameWrap ? b->write_index - b->read_index
                                 : b->capacity - b->read_index + b->write_index;
}

// Copies `n` readable elements from the read position into `out`, in order.
void CopyOut(const RingBuffer* b, char* out, size_t n) {
  // The run is split at the end of the block; the second copy continues from slot 0.
  const size_t first = b->read_index + n <= b->capacity ? n : b->capacity - b->read_index;
  std::memcpy(out, b->data + b->read_index * b->item_size, first * b->item_size);
  if (n > first) std::memcpy(out + first * b->item_size, b->data, (n - first) * b->item_size);
}

}  // namespace

extern "C" {

int RuveDor_CreateBuffer(void** handle, size_t capacity, size_t item_size) {
  if (handle == nullptr) return -1;
  *handle = nullptr;
  // The division check keeps capacity * item_size from overflowing, a product that later byte
  // offsets and the memset in Init rely on.
  if (capacity == 0 || item_size == 0 || capacity > SIZE_MAX / item_size) return -1;
  auto* b = static_cast<RingBuffer*>(std::calloc(1, sizeof(RingBuffer)));
  if (b == nullptr) return -1;
  b->data = static_cast<char*>(std::calloc(capacity, item_size));
  if (b->data == nullptr) {
    std::free(b);
    return -1;
  }
  b->capacity = capacity;
  b->item_size = item_size;
  *handle = b;
  return 0;
}

int RuveDor_InitBuffer(void* handle) {
  auto* b = static_cast<RingBuffer*>(handle);
  if (b == nullptr) return -1;
  b->read_index = b->write_index = 0;
  b->wrapped = kSameWrap;
  std::memset(b->data, 0, b->capacity * b->item_size);
  return 0;
}

int RuveDor_FreeBuffer(void* handle) {
  auto* b = static_cast<RingBuffer*>(handle);
  if (b == nullptr) return -1;
  std::free(b->data);
  std::free(b);
  return 0;
}

size_t RuveDor_available_read(const void* handle) {
  const auto* b = static_cast<const RingBuffer*>(handle);
  return b == nullptr ? 0 : Readable(b);
}

size_t RuveDor_available_write(const void* handle) {
  const auto* b = static_cast<const RingBuffer*>(handle);
  return b == nullptr ? 0 : b->capacity - Readable(b);
}

size_t RuveDor_WriteBuffer(void* handle, const void* data, size_t n) {
  auto* b = static_cast<RingBuffer*>(handle);
  if (b == nullptr || data == nullptr) return 0;
  const size_t free_count = b->capacity - Readable(b);
  const size_t count = n < free_count ? n : free_count;
  const char* src = static_cast<const char*>(data);
  size_t rest = count;
  const size_t margin = b->capacity - b->write_index;
  // An exact fit does not wrap: write_index stops at capacity, and the next non-empty write finds
  // a margin of 0 and wraps then.
  if (count > margin) {
    std::memcpy(b->data + b->write_index * b->item_size, src, margin * b->item_size);
    src += margin * b->item_size;
    rest -= margin;
    b->write_index = 0;
    b->wrapped = kDiffWrap;
  }
  std::memcpy(b->data + b->write_index * b->item_size, src, rest * b->item_size);
  b->write_index += rest;
  return count;
}

size_t RuveDor_ReadBuffer(void* handle, void** data_ptr, void* data, size_t n) {
  auto* b = static_cast<RingBuffer*>(handle);
  if (b == nullptr || data_ptr == nullptr || data == nullptr) return 0;
  const size_t readable = Readable(b);
  const size_t count = n < readable ? n : readable;
  if (b->read_index + count <= b->capacity) {
    *data_ptr = b->data + b->read_index * b->item_size;
  } else {
    CopyOut(b, static_cast<char*>(data), count);
    *data_ptr = data;
  }
  // The position moves on even when *data_ptr points into the block, so a later write may
  // overwrite those elements; use them before writing again.
  RuveDor_MoveReadPtr(b, (int)count);
  return count;
}

int RuveDor_MoveReadPtr(void* handle, int n) {
  auto* b = static_cast<RingBuffer*>(handle);
  if (b == nullptr) return 0;
  const int64_t readable = (int64_t)Readable(b);
  const int64_t writable = (int64_t)b->capacity - readable;
  int64_t move = n;
  if (move > readable) move = readable;
  // A backward move may cover only free slots, since going further would run into unread data.
  if (move < -writable) move = -writable;
  int64_t pos = (int64_t)b->read_index + move;
  // With capacity 8, read_index 6 and write_index 3 after a wrap, 5 are readable; moving by 5
  // gives 11, which becomes 3 with kSameWrap, an empty buffer.
  if (pos > (int64_t)b->capacity) {
    pos -= (int64_t)b->capacity;
    b->wrapped = kSameWrap;
  }
  // Stepping back past slot 0 puts the reader a lap behind the writer: from 1 by -3 with capacity
  // 8 it lands on 6.
  if (pos < 0) {
    pos += (int64_t)b->capacity;
    b->wrapped = kDiffWrap;
  }
  b->read_index = (size_t)pos;
  return (int)move;
}

size_t RuveDor_BufferCopyData(void* handle, void* data, size_t n) {
  auto* b = static_cast<RingBuffer*>(handle);
  if (b == nullptr || data == nullptr) return 0;
  const size_t readable = Readable(b);
  const size_t count = n < readable ? n : readable;
  CopyOut(b, static_cast<char*>(data), count);
  return count;
}

void* RuveDor_BufferGetTail(void* handle) {
  auto* b = static_cast<RingBuffer*>(handle);
  if (b == nullptr || Readable(b) == 0) return nullptr;
  const size_t tail = b->write_index == 0 ? b->capacity - 1 : b->write_index - 1;
  return b->data + tail * b->item_size;
}

}  // extern "C"
}  // namespace ruvedor
