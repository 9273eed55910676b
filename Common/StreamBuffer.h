// Bodies shared by Stream and String: up to 16 views on reference-counted, append-only data blocks.
// Internal to the Common library (and its white-box tests).
#pragma once

#include <cstdint>

#include "Common/StreamBody.h"

namespace Common {

DataBlk* blkAlloc(int n, int headRoom, int tailRoom);
inline void blkRef(DataBlk* d) { d->ref.fetch_add(1, std::memory_order_relaxed); }
void blkFree(DataBlk* d);
// A count of 1 seen with acquire is the caller's own reference: nobody else can add one, so
// the block goes without the atomic decrement.
inline void blkRelease(DataBlk* d)
{
    if (d->ref.load(std::memory_order_acquire) == 1 || d->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) blkFree(d);
}

constexpr int kSlots = kBodySlots;
constexpr int kShareMin = 128; // pieces above this size are shared, others copied

// A body of one view on a new block of n bytes with the given room around them.
StreamBuffer* singleBlockBody(int n, int headRoom, int tailRoom, DataBlk*& d);

inline StreamBuffer* sbRef(StreamBuffer* b) { b->ref.fetch_add(1, std::memory_order_relaxed); return b; }
// sbRef by a holder that may be the body's only one: a count of 1 is then the caller's own
// reference, nobody else can reach the count, and a plain store serves.
inline StreamBuffer* sbRefHeld(StreamBuffer* b)
{
    if (b != emptyBuffer() && b->ref.load(std::memory_order_acquire) == 1) b->ref.store(2, std::memory_order_relaxed);
    else b->ref.fetch_add(1, std::memory_order_relaxed);
    return b;
}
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
