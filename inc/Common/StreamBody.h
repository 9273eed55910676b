// Layout of the bodies Stream and String share, visible here so their small reads and writes
// within one block are inline. Everything else about bodies lives in Common/StreamBuffer.h.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace Common {

// One allocation: this header, then the data area. Bytes, once claimed by a view, never change;
// views grow by claiming unclaimed room at either end with an atomic compare-and-swap.
struct DataBlk {
    std::atomic<int> ref;       // views referring to the block
    std::atomic<int> claimHead; // first claimed byte
    std::atomic<int> claimTail; // just after the last claimed byte
    int capacity;               // largest claimed tail allowed for data (room for a terminator beyond)
    std::atomic<int> termAt;    // offset of a claimed zero terminator, -1 when none

    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

// Slots outside a body's first..last are never read, so a new body leaves them as they are.
struct StreamBlk {
    DataBlk* blk;
    int head;
    int tail;
    int len() const { return tail - head; }
    unsigned char* ptr() const { return blk->data() + head; }
};

constexpr int kBodySlots = 16;

class StreamBuffer {
public:
    StreamBuffer() : first(-1), last(-1), size(0), ref(1) {}
    enum EmptyTag { kEmpty };
    constexpr explicit StreamBuffer(EmptyTag) : first(-1), last(-1), size(0), ref(65536), v{} {}
    int first;  // slot of the first view in use, -1 when empty
    int last;   // slot of the last view in use
    int size;
    std::atomic<int> ref;
    StreamBlk v[kBodySlots];

    int count() const { return first < 0 ? 0 : last - first + 1; }
    bool isEmpty() const { return first < 0; }

    // Bodies come and go with every string: kept on a short per-thread list.
    static void* operator new(std::size_t n);
    static void operator delete(void* p);
};

// The shared empty body (never freed, never written).
extern StreamBuffer g_emptyBuffer;
inline StreamBuffer* emptyBuffer() { return &g_emptyBuffer; }

// Big-endian bytes of an integer at p.
template <class V>
inline void sbStoreBE(unsigned char* p, V v)
{
    using U = std::make_unsigned_t<V>;
    U u = static_cast<U>(v);
    if constexpr (std::endian::native == std::endian::little && sizeof(U) > 1) {
        if constexpr (sizeof(U) == 2) u = __builtin_bswap16(u);
        else if constexpr (sizeof(U) == 4) u = __builtin_bswap32(u);
        else u = __builtin_bswap64(u);
        std::memcpy(p, &u, sizeof(U));
    } else {
        for (int i = static_cast<int>(sizeof(V)) - 1; i >= 0; --i) {
            p[i] = static_cast<unsigned char>(u & 0xFF);
            u = static_cast<U>(u >> 8);
        }
    }
}

// The integer whose big-endian bytes are at p.
template <class V>
inline V sbLoadBE(const unsigned char* p)
{
    using U = std::make_unsigned_t<V>;
    U u;
    if constexpr (std::endian::native == std::endian::little && sizeof(U) > 1) {
        std::memcpy(&u, p, sizeof(U));
        if constexpr (sizeof(U) == 2) u = __builtin_bswap16(u);
        else if constexpr (sizeof(U) == 4) u = __builtin_bswap32(u);
        else u = __builtin_bswap64(u);
    } else {
        u = 0;
        for (size_t i = 0; i < sizeof(V); ++i) u = static_cast<U>((u << 8) | p[i]);
    }
    return static_cast<V>(u);
}

// The tail room of a private body's last view, claimed without a call when its
// block is referred to by that view alone; null when the general path is needed.
inline unsigned char* sbTailFast(StreamBuffer* b, int n)
{
    if (b == emptyBuffer() || b->first < 0 || b->ref.load(std::memory_order_acquire) != 1) return nullptr;
    StreamBlk& l = b->v[b->last];
    DataBlk* d = l.blk;
    if (n > d->capacity - l.tail || d->ref.load(std::memory_order_acquire) != 1 ||
        d->claimTail.load(std::memory_order_relaxed) != l.tail)
        return nullptr;
    d->claimTail.store(l.tail + n, std::memory_order_relaxed);
    unsigned char* p = d->data() + l.tail;
    l.tail += n;
    b->size += n;
    return p;
}

// The head-side twin: n bytes claimed in front of the first view, or null for the general path.
inline unsigned char* sbHeadFast(StreamBuffer* b, int n)
{
    if (b == emptyBuffer() || b->first < 0 || b->ref.load(std::memory_order_acquire) != 1) return nullptr;
    StreamBlk& f = b->v[b->first];
    DataBlk* d = f.blk;
    if (n > f.head || d->ref.load(std::memory_order_acquire) != 1 ||
        d->claimHead.load(std::memory_order_relaxed) != f.head)
        return nullptr;
    f.head -= n;
    d->claimHead.store(f.head, std::memory_order_relaxed);
    b->size += n;
    return d->data() + f.head;
}

} // namespace Common
