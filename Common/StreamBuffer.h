// Bodies shared by Stream and String: up to 16 views on reference-counted, append-only data blocks.
// Internal to the Common library (and its white-box tests).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

DataBlk* blkAlloc(int n, int headRoom, int tailRoom);
inline void blkRef(DataBlk* d) { d->ref.fetch_add(1, std::memory_order_relaxed); }
void blkFree(DataBlk* d);
// A count of 1 seen with acquire is the caller's own reference: nobody else can add one, so
// the block goes without the atomic decrement.
inline void blkRelease(DataBlk* d)
{
    if (d->ref.load(std::memory_order_acquire) == 1 || d->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) blkFree(d);
}

// Big-endian bytes of an integer at p.
template <class V>
inline void sbStoreBE(unsigned char* p, V v)
{
    using U = std::make_unsigned_t<V>;
    U u = static_cast<U>(v);
    for (int i = static_cast<int>(sizeof(V)) - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(u & 0xFF);
        u = static_cast<U>(u >> 8);
    }
}

// Slots outside a body's first..last are never read, so a new body leaves them as they are.
struct StreamBlk {
    DataBlk* blk;
    int head;
    int tail;
    int len() const { return tail - head; }
    unsigned char* ptr() const { return blk->data() + head; }
};

constexpr int kSlots = 16;
constexpr int kShareMin = 128; // pieces above this size are shared, others copied

class StreamBuffer {
public:
    StreamBuffer() : first(-1), last(-1), size(0), ref(1) {}
    enum EmptyTag { kEmpty };
    constexpr explicit StreamBuffer(EmptyTag) : first(-1), last(-1), size(0), ref(65536), v{} {}
    int first;  // slot of the first view in use, -1 when empty
    int last;   // slot of the last view in use
    int size;
    std::atomic<int> ref;
    StreamBlk v[kSlots];

    int count() const { return first < 0 ? 0 : last - first + 1; }
    bool isEmpty() const { return first < 0; }

    // Bodies come and go with every string: kept on a short per-thread list.
    static void* operator new(std::size_t n);
    static void operator delete(void* p);
};

// A body of one view on a new block of n bytes with the given room around them.
StreamBuffer* singleBlockBody(int n, int headRoom, int tailRoom, DataBlk*& d);

// The shared empty body (never freed, never written).
extern StreamBuffer g_emptyBuffer;
inline StreamBuffer* emptyBuffer() { return &g_emptyBuffer; }
inline StreamBuffer* sbRef(StreamBuffer* b) { b->ref.fetch_add(1, std::memory_order_relaxed); return b; }
void sbFree(StreamBuffer* b);
// Drops one reference on a body; the last one frees it (the same shortcut as blkRelease).
inline void sbUnuse(StreamBuffer* b)
{
    if (b == emptyBuffer()) return;
    if (b->ref.load(std::memory_order_acquire) == 1 || b->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) sbFree(b);
}
// A private body: b itself when only the caller holds it, else a clone (one reference on b dropped).
StreamBuffer* sbWrite(StreamBuffer* b);
// A new private body cloning b's views (b untouched).
StreamBuffer* sbClone(const StreamBuffer* b);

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

// Changing operations take a private body and return the body to use from then on.
StreamBuffer* sbGetTailBuf(StreamBuffer* b, unsigned char*& p, int n);
StreamBuffer* sbGetHeadBuf(StreamBuffer* b, unsigned char*& p, int n);
StreamBuffer* sbPutTail(StreamBuffer* b, const StreamBuffer* o, int offset, int& len);
StreamBuffer* sbPutHead(StreamBuffer* b, const StreamBuffer* o);
StreamBuffer* sbPutBytesTail(StreamBuffer* b, const unsigned char* p, int n);
StreamBuffer* sbPutBytesHead(StreamBuffer* b, const unsigned char* p, int n);
StreamBuffer* sbPutBlk(StreamBuffer* b, const StreamBlk& view, int offInView, int n);
// Merge does not change b; it returns b (terminated when asked) or a new body, dropping b's reference.
StreamBuffer* sbMerge(StreamBuffer* b, bool terminate);
void sbCutTail(StreamBuffer* b, int n);
void sbCutHead(StreamBuffer* b, int n);
int sbTrimTail(StreamBuffer* b); // returns bytes removed
int sbTrimHead(StreamBuffer* b);

// Reading operations.
bool sbByte(const StreamBuffer* b, int pos, unsigned char& c);
void sbCopyOut(const StreamBuffer* b, int pos, unsigned char* dst, int n);
int sbCmp(const StreamBuffer* a, const StreamBuffer* b);
int sbCmpBytes(const StreamBuffer* a, const unsigned char* p, int n);
bool sbSubequ(const StreamBuffer* b, int pos, const unsigned char* p, int n);
int sbFind(const StreamBuffer* b, const unsigned char* p, int n, int from);
int sbRfind(const StreamBuffer* b, const unsigned char* p, int n, int from);
int sbFindFirstOf(const StreamBuffer* b, const unsigned char* set, int n, int from);
int sbFindLastOf(const StreamBuffer* b, const unsigned char* set, int n, int from);
// Slot and offset of byte pos (pos == size gives the end of the last view); false when outside.
bool sbLocate(const StreamBuffer* b, int pos, int& idx, int& off);

} // namespace Common
