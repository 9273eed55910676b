/*
 * Keeps a byte sequence as a body of slots first..last, each a view (head, tail) onto a
 * reference-counted block that several bodies can share. Appends and prepends claim free room at
 * the block's edge through its atomic claim marks, else they open a new slot, and a body that has
 * run out of slots is copied into one block. The writers and cutters change the given body in
 * place without looking at its count, so a shared body has to go through sbWrite first. Callers
 * continue with the returned pointer, since a merge or flattening copy replaces the body. Searches
 * and comparisons walk the views in order.
 */
#include "Common/StreamBuffer.h"

#include "Common/Common.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

namespace Common {

namespace {

// Rounds up to a multiple of 256: 1 gives 256, 256 stays 256, 257 gives 512. The long long
// parameter keeps the added 255 from overflowing an int.
inline int round256(long long x) { return static_cast<int>((x + 255) & ~255LL); }

// Extends v by n bytes in place, or returns false with v unchanged. The claim mark must equal
// v.tail: if it stands further on, another view or a terminator already owns the bytes behind this
// one, and writing there would corrupt them.
bool claimTail(StreamBlk& v, int n)
{
    DataBlk* d = v.blk;
    if (n > d->capacity - v.tail) return false;
    if (d->ref.load(std::memory_order_acquire) == 1) {
        // Only this view refers to the block and its body is private: nobody can race for the room.
        if (d->claimTail.load(std::memory_order_relaxed) != v.tail) return false;
        d->claimTail.store(v.tail + n, std::memory_order_relaxed);
        v.tail += n;
        return true;
    }
    // Other views may end at this same tail. The exchange lets exactly one of them move the mark;
    // the loser sees a changed value, fails, and its caller takes a new block.
    int expect = v.tail;
    if (!d->claimTail.compare_exchange_strong(expect, v.tail + n, std::memory_order_acq_rel)) return false;
    v.tail += n;
    return true;
}

// Mirror of claimTail: v.head is also the room in front, so a prepend of n needs head >= n. With
// head 128 and n 100 the view then starts at 28.
bool claimHead(StreamBlk& v, int n)
{
    DataBlk* d = v.blk;
    if (v.head < n) return false;
    if (d->ref.load(std::memory_order_acquire) == 1) {
        // As in claimTail: the block is this view's alone.
        if (d->claimHead.load(std::memory_order_relaxed) != v.head) return false;
        d->claimHead.store(v.head - n, std::memory_order_relaxed);
        v.head -= n;
        return true;
    }
    int expect = v.head;
    if (!d->claimHead.compare_exchange_strong(expect, v.head - n, std::memory_order_acq_rel)) return false;
    v.head -= n;
    return true;
}

// A zero byte behind the last view: already claimed by an earlier call, or claimed now.
bool terminateLast(StreamBuffer* b)
{
    StreamBlk& v = b->v[b->last];
    DataBlk* d = v.blk;
    // termAt equal to the tail means the zero is already written there. Its byte was claimed, so
    // no append can have overwritten it.
    if (d->termAt.load(std::memory_order_acquire) == v.tail) return true;
    int expect = v.tail;
    // No check against capacity is needed: blkAlloc leaves 4 bytes beyond it, so the zero fits
    // even when the view ends exactly at capacity. Claiming it makes the next append go to a new
    // block instead of over the zero.
    if (!d->claimTail.compare_exchange_strong(expect, v.tail + 1, std::memory_order_acq_rel)) return false;
    d->data()[v.tail] = 0;
    // The release store comes after the byte is written, so a thread that reads termAt with
    // acquire also sees the zero.
    d->termAt.store(v.tail, std::memory_order_release);
    return true;
}

void releaseViews(StreamBuffer* b)
{
    // An empty body has first and last at -1; the i >= 0 test keeps the loop from touching slot
    // -1.
    for (int i = b->first; i >= 0 && i <= b->last; ++i) {
        blkRelease(b->v[i].blk);
        b->v[i] = StreamBlk();
    }
    b->first = b->last = -1;
    b->size = 0;
}

// Views of o covering bytes offset .. offset+len, with their blocks referenced.
int rangeViews(const StreamBuffer* o, int offset, int len, StreamBlk* out)
{
    int k = 0;
    int pos = 0;
    int end = offset + len;
    for (int i = o->first; i >= 0 && i <= o->last && pos < end; ++i) {
        const StreamBlk& s = o->v[i];
        int a = pos, z = pos + s.len();
        // pos moves to the end of this view before the skip below, so the next view's start is
        // right either way. Views of 10 and 20 bytes with offset 4 and len 12 give 6 bytes of the
        // first (head + 4) and 6 of the second (tail - 14).
        pos = z;
        if (z <= offset) continue;
        StreamBlk c = s;
        if (a < offset) c.head += offset - a;
        if (z > end) c.tail -= z - end;
        // The copied view needs its own reference; the caller either stores it in a slot or gives
        // it back with blkRelease.
        blkRef(c.blk);
        out[k++] = c;
    }
    return k;
}


// Makes free slots on both sides of a body's only view without copying bytes. Valid only when
// first == last. The block's reference moves with the view, so its count stays as it is.
void moveLoneTo4(StreamBuffer* b)
{
    StreamBlk v = b->v[b->first];
    b->v[b->first] = StreamBlk();
    b->v[4] = v;
    b->first = b->last = 4;
}

} // namespace

// Per-thread lists of freed bodies and small blocks. A call decodes and encodes dozens of
// short strings, each a body and a block; the C library's own per-thread cache keeps only a
// few pieces of each size and falls back to its locked arena beyond. Anything freed on a thread
// goes to that thread's lists; a full list and a thread's end hand pieces back to the C library.
// Sanitizer builds skip the lists so every free stays visible to them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WEXO_SB_NO_CACHE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define WEXO_SB_NO_CACHE 1
#endif
#endif

namespace {

// The link lies inside the freed memory itself, so a listed piece costs no extra storage and its
// former contents are partly overwritten.
struct FreePiece {
    FreePiece* next;
};

// Class 0: bodies; classes 1 and 2: blocks of 256 and 512 bytes.
constexpr int kPieceClasses = 3;
[[maybe_unused]] constexpr int kPieceDepth = 64;

struct PieceCache {
    FreePiece* head[kPieceClasses];
    int count[kPieceClasses];
    int state; // 0 not yet registered for thread end, 1 registered, 2 thread ending
};

#ifndef WEXO_SB_NO_CACHE
thread_local PieceCache t_pieces; // default TLS model: libwexo.so stays loadable by dlopen

// Thread-end destructor for the key's value, the ending thread's PieceCache. State 2 is set first,
// so anything freed on this thread from here on goes straight to free instead of onto a list
// nobody would empty.
void releasePieces(void* arg)
{
    PieceCache* c = static_cast<PieceCache*>(arg);
    c->state = 2;
    for (int k = 0; k < kPieceClasses; ++k) {
        while (FreePiece* f = c->head[k]) {
            c->head[k] = f->next;
            std::free(f);
        }
        c->count[k] = 0;
    }
}

// The static initialiser runs once even when several threads arrive together, so all threads share
// one key.
pthread_key_t piecesKey()
{
    static pthread_key_t key = [] {
        pthread_key_t k;
        if (pthread_key_create(&k, releasePieces) != 0) assertFatal("pthread_key_create", __FILE__, __LINE__);
        return k;
    }();
    return key;
}
#endif

// Pops a kept piece, or mallocs one and throws bad_alloc on failure. A hit ignores bytes, so
// pieces of one class must all have the same size. The contents are indeterminate; callers
// construct their object in place.
inline void* takePiece([[maybe_unused]] int cls, std::size_t bytes)
{
#ifndef WEXO_SB_NO_CACHE
    PieceCache& c = t_pieces;
    if (FreePiece* f = c.head[cls]) {
        c.head[cls] = f->next;
        --c.count[cls];
        return f;
    }
#endif
    void* mem = std::malloc(bytes);
    if (!mem) throw std::bad_alloc();
    return mem;
}

// Keeps at most kPieceDepth pieces of a class per thread, so class 2 holds no more than 64 * 512
// bytes, 32 KiB. The piece may have been allocated on another thread: the lists belong to
// whichever thread frees.
inline void givePiece([[maybe_unused]] int cls, void* p)
{
#ifndef WEXO_SB_NO_CACHE
    PieceCache& c = t_pieces;
    if (c.count[cls] < kPieceDepth && c.state != 2) {
        if (c.state == 0) {
            // Registered on the first piece kept, so the thread's end hands them back.
            c.state = 1;
            pthread_setspecific(piecesKey(), &c);
        }
        FreePiece* f = static_cast<FreePiece*>(p);
        f->next = c.head[cls];
        c.head[cls] = f;
        ++c.count[cls];
        return;
    }
#endif
    // Reached when the list is full, the thread is ending, or the lists are compiled out.
    std::free(p);
}

// The list class of a block of `total` bytes (a multiple of 256), or -1 when not kept.
inline int blkClass(long long total) { return total <= 512 ? static_cast<int>(total >> 8) : -1; }

} // namespace

void* StreamBuffer::operator new(std::size_t n)
{
    return takePiece(0, n);
}

void StreamBuffer::operator delete(void* p)
{
    if (p) givePiece(0, p);
}

// Lays out header, headRoom, n bytes, tailRoom and 4 spare bytes, rounded up to 256. The rounding
// surplus ends up in capacity as extra tail room. The claim marks enclose the n bytes, which the
// caller fills in, and the count starts at 1 for the caller's view.
DataBlk* blkAlloc(int n, int headRoom, int tailRoom)
{
    // Summed in 64 bits so that large arguments reach the INT_MAX check below as their true total
    // instead of wrapping.
    long long total = static_cast<long long>(n) + headRoom + tailRoom + static_cast<long long>(sizeof(DataBlk)) + 4;
    total = (total + 255) & ~255LL;
    if (n < 0 || total > INT_MAX) assertFatal("n >= 0 && total <= INT_MAX", __FILE__, __LINE__);
    int cls = blkClass(total);
    void* mem = cls > 0 ? takePiece(cls, static_cast<size_t>(total)) : std::malloc(static_cast<size_t>(total));
    if (!mem) throw std::bad_alloc();
    DataBlk* d = new (mem) DataBlk;
    d->ref.store(1, std::memory_order_relaxed);
    d->claimHead.store(headRoom, std::memory_order_relaxed);
    d->claimTail.store(headRoom + n, std::memory_order_relaxed);
    d->capacity = static_cast<int>(total) - static_cast<int>(sizeof(DataBlk)) - 4;
    d->termAt.store(-1, std::memory_order_relaxed);
    return d;
}

// Builds a body with one view in slot 4, leaving slots free on both sides, and hands the block
// back through d so the caller can fill its n bytes from headRoom on.
StreamBuffer* singleBlockBody(int n, int headRoom, int tailRoom, DataBlk*& d)
{
    StreamBuffer* nb = new StreamBuffer();
    d = blkAlloc(n, headRoom, tailRoom);
    nb->v[4] = StreamBlk{d, headRoom, headRoom + n};
    nb->first = nb->last = 4;
    nb->size = n;
    return nb;
}

void blkFree(DataBlk* d)
{
    // Reverses blkAlloc's capacity formula to recover the total, so capacity must never change
    // during a block's life. Read before the destructor ends the object.
    int cls = blkClass(static_cast<long long>(d->capacity) + static_cast<long long>(sizeof(DataBlk)) + 4);
    d->~DataBlk();
    if (cls > 0) givePiece(cls, d);
    else std::free(d);
}

// Never freed: strings and streams may outlive static destruction.
constinit StreamBuffer g_emptyBuffer(StreamBuffer::kEmpty);

void sbFree(StreamBuffer* b)
{
    releaseViews(b);
    delete b;
}

// Copies the views, not the bytes: both bodies then refer to the same blocks, and later appends
// from either side compete through the claim marks.
StreamBuffer* sbClone(const StreamBuffer* b)
{
    StreamBuffer* nb = new StreamBuffer();
    int n = b->count();
    if (n == 0) return nb;
    // A quarter of the free slots goes in front and the rest behind, which favours appends: with 8
    // free slots, 2 in front and 6 behind.
    int start = (kSlots - n) / 4;
    for (int i = 0; i < n; ++i) {
        nb->v[start + i] = b->v[b->first + i];
        blkRef(nb->v[start + i].blk);
    }
    nb->first = start;
    nb->last = start + n - 1;
    nb->size = b->size;
    return nb;
}

// Returns a body the caller may change: b itself when its count is 1, otherwise a clone. The
// shared empty body is cloned whatever its count, since writing to it would change every empty
// value.
StreamBuffer* sbWrite(StreamBuffer* b)
{
    if (b != emptyBuffer() && b->ref.load(std::memory_order_acquire) == 1) return b;
    // Clone before letting go of b, so the blocks have gained the clone's references before b can
    // give up its own.
    StreamBuffer* nb = sbClone(b);
    sbUnuse(b);
    return nb;
}

// Adds n bytes to the end and points p at them; the caller must write them, as they already count
// in size. For n <= 0, p stays null. A full slot array is merged and the loop tries again with one
// view in slot 4.
StreamBuffer* sbGetTailBuf(StreamBuffer* b, unsigned char*& p, int n)
{
    p = nullptr;
    if (n <= 0) return b;
    for (;;) {
        if (b->isEmpty()) {
            DataBlk* d = blkAlloc(n, 64, 64);
            b->v[4] = StreamBlk{d, 64, 64 + n};
            b->first = b->last = 4;
            b->size = n;
            p = d->data() + 64;
            return b;
        }
        StreamBlk& l = b->v[b->last];
        if (claimTail(l, n)) {
            p = l.blk->data() + l.tail - n;
            b->size += n;
            return b;
        }
        if (b->last == kSlots - 1) {
            if (b->first == b->last) {
                moveLoneTo4(b);
            } else {
                b = sbMerge(b, false);
                continue;
            }
        }
        // Tail room grows with the body, so a long run of small appends needs few blocks: at size
        // 1000 the new block gets 1024 spare bytes. No head room, as the previous view lies in
        // front.
        DataBlk* d = blkAlloc(n, 0, round256(b->size));
        b->last += 1;
        b->v[b->last] = StreamBlk{d, 0, n};
        b->size += n;
        p = d->data();
        return b;
    }
}

// As sbGetTailBuf, but at the front. New blocks get 128 bytes of head room, so several short
// prepends in a row fit into one block.
StreamBuffer* sbGetHeadBuf(StreamBuffer* b, unsigned char*& p, int n)
{
    p = nullptr;
    if (n <= 0) return b;
    for (;;) {
        if (b->isEmpty()) {
            DataBlk* d = blkAlloc(n, 128, 64);
            b->v[4] = StreamBlk{d, 128, 128 + n};
            b->first = b->last = 4;
            b->size = n;
            p = d->data() + 128;
            return b;
        }
        StreamBlk& f = b->v[b->first];
        if (claimHead(f, n)) {
            p = f.blk->data() + f.head;
            b->size += n;
            return b;
        }
        if (b->first == 0) {
            if (b->first == b->last) {
                moveLoneTo4(b);
            } else {
                b = sbMerge(b, false);
                continue;
            }
        }
        DataBlk* d = blkAlloc(n, 128, 0);
        b->first -= 1;
        b->v[b->first] = StreamBlk{d, 128, 128 + n};
        b->size += n;
        p = d->data() + 128;
        return b;
    }
}

StreamBuffer* sbPutBytesTail(StreamBuffer* b, const unsigned char* src, int n)
{
    if (n <= 0 || !src) return b;
    unsigned char* p;
    b = sbGetTailBuf(b, p, n);
    std::memcpy(p, src, static_cast<size_t>(n));
    return b;
}

StreamBuffer* sbPutBytesHead(StreamBuffer* b, const unsigned char* src, int n)
{
    if (n <= 0 || !src) return b;
    unsigned char* p;
    b = sbGetHeadBuf(b, p, n);
    std::memcpy(p, src, static_cast<size_t>(n));
    return b;
}

// Appends part of o. A negative or too large len means up to the end of o, and len returns the
// count really added: size 100, offset 90, len 50 gives 10. Runs up to kShareMin are copied;
// longer ones share o's blocks.
StreamBuffer* sbPutTail(StreamBuffer* b, const StreamBuffer* o, int offset, int& len)
{
    if (offset < 0) offset = 0;
    if (offset >= o->size) { len = 0; return b; }
    if (len < 0 || len > o->size - offset) len = o->size - offset;
    if (len == 0) return b;
    if (len <= kShareMin) {
        unsigned char* p;
        b = sbGetTailBuf(b, p, len);
        sbCopyOut(o, offset, p, len);
        return b;
    }
    StreamBlk views[kSlots];
    int k = rangeViews(o, offset, len, views);
    int start;
    if (b->isEmpty()) start = (kSlots - k) / 4;
    else if (b->last + k <= kSlots - 1) start = b->last + 1;
    else {
        // The copy path below reads the bodies directly, so the references rangeViews took have to
        // be given back or the blocks would never be freed.
        for (int i = 0; i < k; ++i) blkRelease(views[i].blk);
        DataBlk* d;
        StreamBuffer* nb = singleBlockBody(b->size + len, 64, round256(b->size), d);
        sbCopyOut(b, 0, d->data() + 64, b->size);
        sbCopyOut(o, offset, d->data() + 64 + b->size, len);
        // b goes only after both copies, because its bytes are still the source until then.
        sbUnuse(b);
        return nb;
    }
    for (int i = 0; i < k; ++i) b->v[start + i] = views[i];
    // Asked before last and size change, while b still reads as empty.
    if (b->isEmpty()) b->first = start;
    b->last = start + k - 1;
    b->size += len;
    return b;
}

// Prepends the whole of o under the same copy-or-share rule as sbPutTail. Sharing needs k free
// slots in front of first; otherwise both bodies are copied into one new block, o's bytes first.
StreamBuffer* sbPutHead(StreamBuffer* b, const StreamBuffer* o)
{
    int s = o->size;
    if (s == 0) return b;
    if (s <= kShareMin) {
        unsigned char* p;
        b = sbGetHeadBuf(b, p, s);
        sbCopyOut(o, 0, p, s);
        return b;
    }
    StreamBlk views[kSlots];
    int k = rangeViews(o, 0, s, views);
    int start;
    if (b->isEmpty()) start = (kSlots - k) / 4;
    else if (b->first - k >= 0) start = b->first - k;
    else {
        for (int i = 0; i < k; ++i) blkRelease(views[i].blk);
        DataBlk* d;
        StreamBuffer* nb = singleBlockBody(b->size + s, 64, 64, d);
        sbCopyOut(o, 0, d->data() + 64, s);
        sbCopyOut(b, 0, d->data() + 64 + s, b->size);
        sbUnuse(b);
        return nb;
    }
    for (int i = 0; i < k; ++i) b->v[start + i] = views[i];
    if (b->isEmpty()) b->last = start + k - 1;
    b->first = start;
    b->size += s;
    return b;
}

// Appends n bytes of a view, by reference from kShareMin up. The range offInView .. offInView + n
// must lie inside the view; it isn't checked here.
StreamBuffer* sbPutBlk(StreamBuffer* b, const StreamBlk& view, int offInView, int n)
{
    if (n <= 0) return b;
    if (n < kShareMin) return sbPutBytesTail(b, view.ptr() + offInView, n);
    if (!b->isEmpty() && b->last == kSlots - 1) {
        if (b->first == b->last) moveLoneTo4(b);
        else b = sbMerge(b, false);
    }
    StreamBlk c{view.blk, view.head + offInView, view.head + offInView + n};
    blkRef(c.blk);
    if (b->isEmpty()) {
        b->first = b->last = 4;
        b->v[4] = c;
    } else {
        b->last += 1;
        b->v[b->last] = c;
    }
    b->size += n;
    return b;
}

// Makes the body contiguous, and with terminate also puts a zero byte behind it. A single view is
// returned as it is unless its terminator can't be claimed, which forces a copy. An empty body
// comes back unchanged, without a terminator.
StreamBuffer* sbMerge(StreamBuffer* b, bool terminate)
{
    if (b->isEmpty()) return b;
    if (b->count() == 1 && (!terminate || terminateLast(b))) return b;
    DataBlk* d;
    StreamBuffer* nb = singleBlockBody(b->size, 64, 64, d);
    sbCopyOut(b, 0, d->data() + 64, b->size);
    // Succeeds on the new block: its claim mark still equals the view's tail.
    if (terminate) terminateLast(nb);
    sbUnuse(b);
    return nb;
}

// Drops whole views from the end, then shortens the one that is left. With views of 10 and 5
// bytes, n = 8 releases the second and leaves 7 bytes of the first. As n is below size here, the
// loop ends before the views run out.
void sbCutTail(StreamBuffer* b, int n)
{
    if (n <= 0 || b->isEmpty()) return;
    if (n >= b->size) { releaseViews(b); return; }
    b->size -= n;
    while (n > 0) {
        StreamBlk& l = b->v[b->last];
        if (l.len() <= n) {
            n -= l.len();
            blkRelease(l.blk);
            l = StreamBlk();
            b->last -= 1;
        } else {
            // A block only this view refers to gets its claim on the cut bytes
            // back, so the next append goes on in place.
            int expect = l.tail;
            l.tail -= n;
            // The exchange expects the old tail. If the mark stands further on, for instance past
            // a terminator, it fails and the claim stays, and a later append takes a new block.
            if (l.blk->ref.load(std::memory_order_acquire) == 1)
                l.blk->claimTail.compare_exchange_strong(expect, l.tail, std::memory_order_acq_rel);
            n = 0;
        }
    }
}

void sbCutHead(StreamBuffer* b, int n)
{
    if (n <= 0 || b->isEmpty()) return;
    if (n >= b->size) { releaseViews(b); return; }
    b->size -= n;
    while (n > 0) {
        StreamBlk& f = b->v[b->first];
        if (f.len() <= n) {
            n -= f.len();
            blkRelease(f.blk);
            f = StreamBlk();
            b->first += 1;
        } else {
            // The block's claimHead mark stays where it was, so a later prepend to this view fails
            // its claim and takes a new block.
            f.head += n;
            n = 0;
        }
    }
}

// Removes trailing bytes of value 0x20 or less, which covers spaces, tabs, line ends and zero
// bytes, and returns how many. Counting runs on into the previous view while a view is all blank;
// the cut is made once at the end.
int sbTrimTail(StreamBuffer* b)
{
    int n = 0;
    for (int i = b->last; i >= b->first && i >= 0; --i) {
        const StreamBlk& v = b->v[i];
        const unsigned char* p = v.ptr();
        int j = v.len();
        while (j > 0 && p[j - 1] <= 0x20) { --j; ++n; }
        if (j > 0) break;
    }
    sbCutTail(b, n);
    return n;
}

int sbTrimHead(StreamBuffer* b)
{
    int n = 0;
    for (int i = b->first; i >= 0 && i <= b->last; ++i) {
        const StreamBlk& v = b->v[i];
        const unsigned char* p = v.ptr();
        int j = 0, len = v.len();
        while (j < len && p[j] <= 0x20) { ++j; ++n; }
        if (j < len) break;
    }
    sbCutHead(b, n);
    return n;
}

// Turns a position into slot and offset. The end position is accepted: with views of 10 and 5
// bytes, 10 gives slot first + 1, offset 0, and 15 gives the same slot, offset 5, one past its
// last byte. An empty body gives idx -1.
bool sbLocate(const StreamBuffer* b, int pos, int& idx, int& off)
{
    if (pos < 0 || pos > b->size) return false;
    if (b->isEmpty()) { idx = -1; off = 0; return true; }
    for (int i = b->first; i <= b->last; ++i) {
        int l = b->v[i].len();
        if (pos < l || i == b->last) { idx = i; off = pos; return true; }
        pos -= l;
    }
    return false;
}

bool sbByte(const StreamBuffer* b, int pos, unsigned char& c)
{
    if (pos < 0 || pos >= b->size) return false;
    for (int i = b->first; i <= b->last; ++i) {
        int l = b->v[i].len();
        if (pos < l) { c = b->v[i].ptr()[pos]; return true; }
        pos -= l;
    }
    return false;
}

// Copies up to n bytes from pos on, across views. It stops quietly at the body's end, so callers
// clip n beforehand if they need dst filled.
void sbCopyOut(const StreamBuffer* b, int pos, unsigned char* dst, int n)
{
    for (int i = b->first; i >= 0 && i <= b->last && n > 0; ++i) {
        const StreamBlk& v = b->v[i];
        int l = v.len();
        // pos counts from the start of the current view; once copying has begun it is 0 for the
        // views that follow.
        if (pos >= l) { pos -= l; continue; }
        int take = l - pos < n ? l - pos : n;
        std::memcpy(dst, v.ptr() + pos, static_cast<size_t>(take));
        dst += take;
        n -= take;
        pos = 0;
    }
}

namespace {

// Walks the bytes of a body forward from a position.
struct Walker {
    const StreamBuffer* b;
    int idx;
    int off;
    // Unlike sbLocate, refuses the end position and an empty body, so after true there is a byte
    // to read at idx, off.
    bool at(int pos)
    {
        if (!sbLocate(b, pos, idx, off) || idx < 0) return false;
        return off < b->v[idx].len();
    }
    // Compares the next n bytes with p without moving.
    bool equals(const unsigned char* p, int n) const
    {
        int i = idx, o = off;
        while (n > 0) {
            if (i > b->last) return false;
            const StreamBlk& v = b->v[i];
            int take = v.len() - o;
            if (take > n) take = n;
            if (take > 0 && std::memcmp(v.ptr() + o, p, static_cast<size_t>(take)) != 0) return false;
            p += take;
            n -= take;
            ++i;
            o = 0;
        }
        return true;
    }
};

} // namespace

namespace {
// memcmp's sign for short runs without the library call: map keys and names are a few bytes.
inline int cmpShort(const unsigned char* x, const unsigned char* y, int n)
{
    for (; n >= 8; n -= 8, x += 8, y += 8) {
        uint64_t u, w;
        std::memcpy(&u, x, 8);
        std::memcpy(&w, y, 8);
        // On a little-endian load the first byte is the lowest; swapping puts it on top so the
        // integers order as memcmp would. Bytes 01 00... against 00 01... load as 1 and 256, yet
        // the first must compare greater.
        if (u != w) return __builtin_bswap64(u) < __builtin_bswap64(w) ? -1 : 1;
    }
    for (; n > 0; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}
} // namespace

// Orders by size first and by bytes only for equal sizes, so "b" comes before "aa". This isn't
// dictionary order.
int sbCmp(const StreamBuffer* a, const StreamBuffer* b)
{
    if (a == b) return 0;
    if (a->size != b->size) return a->size < b->size ? -1 : 1;
    if (a->size <= 32 && a->first >= 0 && a->first == a->last && b->first == b->last)
        return cmpShort(a->v[a->first].ptr(), b->v[b->first].ptr(), a->size);
    int ia = a->first, oa = 0, ib = b->first, ob = 0;
    int left = a->size;
    while (left > 0) {
        const StreamBlk& va = a->v[ia];
        const StreamBlk& vb = b->v[ib];
        int ta = va.len() - oa, tb = vb.len() - ob;
        // The two bodies may be split differently, so each step compares the shorter remainder.
        // Views of 10 and 5 against 4 and 11 are compared in runs of 4, 6 and 5.
        int take = ta < tb ? ta : tb;
        if (take > 0) {
            int r = std::memcmp(va.ptr() + oa, vb.ptr() + ob, static_cast<size_t>(take));
            if (r != 0) return r < 0 ? -1 : 1;
        }
        oa += take;
        ob += take;
        left -= take;
        if (oa >= va.len()) { ++ia; oa = 0; }
        if (ob >= vb.len()) { ++ib; ob = 0; }
    }
    return 0;
}

// Uses the same size-first order as sbCmp, so both agree on how a body and a plain byte run
// compare.
int sbCmpBytes(const StreamBuffer* a, const unsigned char* p, int n)
{
    if (a->size != n) return a->size < n ? -1 : 1;
    for (int i = a->first; i >= 0 && i <= a->last; ++i) {
        const StreamBlk& v = a->v[i];
        int r = std::memcmp(v.ptr(), p, static_cast<size_t>(v.len()));
        if (r != 0) return r < 0 ? -1 : 1;
        p += v.len();
    }
    return 0;
}

bool sbSubequ(const StreamBuffer* b, int pos, const unsigned char* p, int n)
{
    if (n <= 0) return true;
    // Written as a subtraction because pos + n could overflow an int.
    if (pos < 0 || n > b->size - pos) return false;
    Walker w{b, 0, 0};
    return w.at(pos) && w.equals(p, n);
}

// Returns the first match at or after from, or -1; an empty pattern finds nothing. One view is
// searched directly with memmem. With several, each place where the pattern's first byte occurs is
// tested by sbSubequ, which can compare across view borders.
int sbFind(const StreamBuffer* b, const unsigned char* p, int n, int from)
{
    if (from < 0) from = 0;
    if (n <= 0 || from > b->size - n) return -1;
    if (b->count() == 1) {
        const unsigned char* base = b->v[b->first].ptr();
        const void* hit = memmem(base + from, static_cast<size_t>(b->size - from), p, static_cast<size_t>(n));
        return hit ? static_cast<int>(static_cast<const unsigned char*>(hit) - base) : -1;
    }
    int last = b->size - n;
    int pos = from;
    while (pos <= last) {
        pos = sbFindFirstOf(b, p, 1, pos);
        if (pos < 0 || pos > last) return -1;
        if (sbSubequ(b, pos, p, n)) return pos;
        ++pos;
    }
    return -1;
}

int sbRfind(const StreamBuffer* b, const unsigned char* p, int n, int from)
{
    if (n <= 0 || n > b->size) return -1;
    // from is the latest allowed start of a match; a negative or too large one means the last
    // place the pattern still fits.
    int start = (from < 0 || from > b->size - n) ? b->size - n : from;
    // The loop must stop below 0: sbFindLastOf takes a negative from as the end of the body and
    // would start the search over.
    for (int pos = start; pos >= 0; --pos) {
        pos = sbFindLastOf(b, p, 1, pos);
        if (pos < 0) return -1;
        if (sbSubequ(b, pos, p, n)) return pos;
    }
    return -1;
}

int sbFindFirstOf(const StreamBuffer* b, const unsigned char* set, int n, int from)
{
    if (from < 0) from = 0;
    if (n <= 0 || from >= b->size) return -1;
    // One table entry per byte value makes each test independent of the set's size; a single byte
    // goes to memchr instead.
    bool table[256] = {};
    for (int i = 0; i < n; ++i) table[set[i]] = true;
    int base = 0;
    for (int i = b->first; i <= b->last; ++i) {
        const StreamBlk& v = b->v[i];
        int l = v.len();
        if (from < base + l) {
            const unsigned char* q = v.ptr();
            // Only the view containing from starts in its middle: views of 10 and 5 bytes with
            // from 12 start at j = 2 in the second.
            int j = from > base ? from - base : 0;
            if (n == 1) {
                const void* hit = std::memchr(q + j, set[0], static_cast<size_t>(l - j));
                if (hit) return base + static_cast<int>(static_cast<const unsigned char*>(hit) - q);
            } else {
                for (; j < l; ++j)
                    if (table[q[j]]) return base + j;
            }
        }
        base += l;
    }
    return -1;
}

// Searches backwards from from, inclusive; a negative or too large from means the last byte.
int sbFindLastOf(const StreamBuffer* b, const unsigned char* set, int n, int from)
{
    if (n <= 0 || b->size == 0) return -1;
    if (from < 0 || from >= b->size) from = b->size - 1;
    bool table[256] = {};
    for (int i = 0; i < n; ++i) table[set[i]] = true;
    int base = b->size;
    for (int i = b->last; i >= b->first; --i) {
        const StreamBlk& v = b->v[i];
        int l = v.len();
        // base becomes this view's start position. With views of 10 and 5 bytes and from 12, the
        // second view has base 10 and is scanned from j = 2, then the first from j = 9.
        base -= l;
        if (from < base) continue;
        const unsigned char* q = v.ptr();
        for (int j = from - base < l ? from - base : l - 1; j >= 0; --j)
            if (table[q[j]]) return base + j;
    }
    return -1;
}

} // namespace Common
