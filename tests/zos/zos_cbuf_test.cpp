// Cbufs and their block pool; Sbuf page arenas, Ubuf dispatch and string
// copies, Ebuf writers.
#include <string.h>

#include <string>
#include <vector>

#include "zos/zos_cbuf.h"
#include "zos/zos_sbuf.h"
#include "zos/zos_str.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"
#include "zos/zos_pool.h"
#include "zos_mem_fixture.h"

using zostest::MemEnv;

namespace {

class ZosCbuf : public MemEnv {};

TEST_F(ZosCbuf, BucketSizesAndPieces)
{
    static const struct {
        uint32_t expect, bytes;
    } sizes[] = {{0, 32}, {64, 64}, {128, 128}, {1000, 1024}, {4096, 4096}, {100000, 4096}};
    for (auto s : sizes) {
        ST_ZOS_CBUF *c = Zos_CbufCreate(s.expect);
        EXPECT_EQ(s.bytes, c->pstBpool->iDftBytes) << s.expect;
        Zos_CbufDelete(c);
    }
    ST_ZOS_CBUF *c = Zos_CbufCreate(0);
    void *a = Zos_CbufAlloc(c, 20);
    ST_ZOS_BBKT *b = (ST_ZOS_BBKT *)c->pstBpool->stSpaceList.pstHead;
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(8u, b->iTotal);
    EXPECT_EQ(2u, b->iFree);
    void *d = Zos_CbufAlloc(c, 20);
    EXPECT_EQ(2u, c->pstBpool->stSpaceList.iCount + c->pstBpool->stFullList.iCount);
    void *e = Zos_CbufAlloc(c, 4096);
    void *f = Zos_CbufAlloc(c, 4097);
    EXPECT_EQ(1u, c->stLargeList.iCount);
    EXPECT_EQ(4104u, ((uint32_t *)((uint8_t *)f - 8))[0]);
    EXPECT_EQ(nullptr, Zos_CbufAlloc(c, 0));
    EXPECT_EQ(0u, log.size());
    for (void *p : {a, d, e, f}) EXPECT_EQ(0u, Zos_CbufFree(c, p));
    EXPECT_EQ(0u, c->pstBpool->stSpaceList.iCount + c->pstBpool->stFullList.iCount);
    Zos_CbufDelete(c);
}

TEST_F(ZosCbuf, PiecesAreAlignedForPointersAnd64BitFields)
{
    // Records with pointers and 64-bit fields live in Cbufs: every piece, of
    // every size and after any mix of frees, starts on an 8-byte boundary.
    for (uint32_t type = 0; type < 4; ++type) {
        ST_ZOS_BPOOL *pool = Zos_BpoolCreate(type, 256, 4);
        ASSERT_NE(nullptr, pool);
        std::vector<void *> live;
        uint32_t seed = 7 + type;
        for (int i = 0; i < 2000; ++i) {
            seed = seed * 1103515245u + 12345u;
            if (!live.empty() && (seed >> 16) % 3 == 0) {
                size_t k = (seed >> 8) % live.size();
                Zos_BpoolFree(pool, live[k]);
                live.erase(live.begin() + (long)k);
                continue;
            }
            void *p = Zos_BpoolAlloc(pool, 1 + (seed >> 20) % 200);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0u, (uintptr_t)p % 8) << "type " << type;
            live.push_back(p);
        }
        for (void *p : live) Zos_BpoolFree(pool, p);
        Zos_BpoolDelete(pool);
    }
    ST_ZOS_CBUF *c = Zos_CbufCreate(0);
    for (size_t n : {1, 3, 4, 5, 12, 20, 33, 100}) EXPECT_EQ(0u, (uintptr_t)Zos_CbufAlloc(c, n) % 8) << n;
    Zos_CbufDelete(c);
    EXPECT_EQ(0u, log.size());
}

TEST_F(ZosCbuf, BucketMemoryStaysInTheClassOfItsSize)
{
    // Aligning the pieces must not push a bucket's unit memory into the next
    // pool class (a 256-byte bucket taking a 512-byte node).
    for (uint32_t expect : {0u, 64u, 256u, 1000u}) {
        ST_ZOS_CBUF *c = Zos_CbufCreate(expect);
        void *p = Zos_CbufAlloc(c, 12);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, (uintptr_t)p % 8);
        ST_ZOS_BBKT *b = (ST_ZOS_BBKT *)(c->pstBpool->stSpaceList.pstHead ? c->pstBpool->stSpaceList.pstHead
                                                                         : c->pstBpool->stFullList.pstHead);
        size_t got = 0;
        ASSERT_EQ(0u, Zos_PoolGetSize(Zos_MemGetPool(), b->pucMem, &got));
        EXPECT_EQ((size_t)c->pstBpool->iDftBytes, got) << expect;
        Zos_CbufDelete(c);
    }
}

TEST_F(ZosCbuf, BitmapRunsAcrossBytes)
{
    ST_ZOS_BPOOL *p = Zos_BpoolCreate(2, 64, 4); // 8-byte headers, 16-unit buckets
    ST_ZOS_BBKT *b = nullptr;
    ASSERT_EQ(0u, Zos_BbktCreate(p, 16, 16, &b));
    b->pucBitmap[0] = 0x3F; // units 0 to 5 in use
    b->iFree -= 6;
    void *mem = nullptr;
    ASSERT_EQ(0u, Zos_BbktAlloc(b, 7, 4, &mem));
    EXPECT_EQ(b->pucStart + 6 * 4, mem);
    EXPECT_EQ(0xFF, b->pucBitmap[0]);
    EXPECT_EQ(0x1F, b->pucBitmap[1]);
    Zos_BpoolDelete(p);

    // Units past the end of a bucket are never handed out (4096 bytes and the
    // header round up to whole 8-byte steps: 1026 units).
    ST_ZOS_CBUF *c = Zos_CbufCreate(0);
    uint8_t *x = (uint8_t *)Zos_CbufAlloc(c, 4096);
    ST_ZOS_BBKT *big = (ST_ZOS_BBKT *)(c->pstBpool->stSpaceList.pstHead ? c->pstBpool->stSpaceList.pstHead
                                                                         : c->pstBpool->stFullList.pstHead);
    EXPECT_EQ(1026u, big->iTotal);
    EXPECT_EQ(0u, big->iFree);
    memset(x, 1, 4096);
    Zos_CbufDelete(c);
}

// Pool nodes in use over all classes (leak check for Cbuf records and buckets).
size_t liveNodes()
{
    ST_ZOS_POOL *pool = Zos_MemGetPool();
    Zos_PoolFlush(pool);
    size_t n = 0;
    for (uint32_t k = 0; k < pool->ucBktCnt; k++)
        Zos_PoolWalkBkt(pool, k, [](void *ctx, void *) { ++*(size_t *)ctx; }, &n);
    return n;
}

TEST_F(ZosCbuf, FirstBucketHeaderInTheRecordComesAndGoes)
{
    // The first bucket's header lives in the Cbuf's record: when the bucket
    // empties it is released (its units freed), and a later bucket takes the
    // header back; a bucket too large for it gets a header of its own.
    const size_t before = liveNodes();
    ST_ZOS_CBUF *c = Zos_CbufCreate(128);
    ASSERT_NE(nullptr, c);
    const size_t withRecord = liveNodes();
    void *a = Zos_CbufAlloc(c, 40);
    ST_ZOS_BBKT *first = (ST_ZOS_BBKT *)c->pstBpool->stSpaceList.pstHead;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(withRecord + 1, liveNodes()); // the unit memory only
    void *b = Zos_CbufAlloc(c, 40);
    EXPECT_EQ(1u, c->pstBpool->stSpaceList.iCount + c->pstBpool->stFullList.iCount);
    EXPECT_EQ(0u, Zos_CbufFree(c, a));
    EXPECT_EQ(0u, Zos_CbufFree(c, b));
    EXPECT_EQ(0u, c->pstBpool->stSpaceList.iCount + c->pstBpool->stFullList.iCount);
    EXPECT_EQ(withRecord, liveNodes());
    EXPECT_EQ(0u, Zos_BpoolHoldD(c->pstBpool, a));

    void *big = Zos_CbufAlloc(c, 3000); // more units than the record's bitmap covers
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(withRecord + 2, liveNodes());
    void *small = Zos_CbufAlloc(c, 40);
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(2u, c->pstBpool->stSpaceList.iCount + c->pstBpool->stFullList.iCount);
    bool reused = false;
    for (ST_ZOS_MLIST *l : {&c->pstBpool->stSpaceList, &c->pstBpool->stFullList})
        for (ST_ZOS_MLNODE *n = l->pstHead; n; n = n->pstNext) reused = reused || (ST_ZOS_BBKT *)n == first;
    EXPECT_TRUE(reused);
    EXPECT_EQ(withRecord + 3, liveNodes());
    memset(big, 0x5A, 3000);
    memset(small, 0x5A, 40);

    Zos_CbufClean(c);
    EXPECT_EQ(withRecord, liveNodes());
    EXPECT_NE(nullptr, Zos_CbufAllocClrd(c, 100));
    ST_ZOS_CBUF *kid = Zos_CbufCreateX(c, 0);
    EXPECT_NE(nullptr, Zos_CbufAlloc(kid, 20));
    EXPECT_NE(nullptr, Zos_CbufAlloc(kid, 20)); // a second bucket, header of its own
    Zos_CbufDelete(c);
    EXPECT_EQ(before, liveNodes());
    EXPECT_EQ(0u, log.size());
}

TEST_F(ZosCbuf, SmallCbufKeepsItsFirstUnitsInItsRecord)
{
    // A Cbuf for one small object is one pool piece: its first bucket's
    // units live in the record. Buckets beyond it, a bucket too large for
    // the kept units and large pieces are pieces of their own, and all go
    // with the Cbuf.
    const size_t before = liveNodes();
    ST_ZOS_CBUF *parent = Zos_CbufCreate(0);
    ASSERT_NE(nullptr, parent);
    void *data = nullptr;
    ST_ZOS_CBUF *c = Zos_CbufCreateXClrdSmall(parent, 128, 90, &data);
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0u, (uintptr_t)data % 8);
    EXPECT_EQ(parent, c->pstParent);
    for (int i = 0; i < 90; i++) ASSERT_EQ(0, ((uint8_t *)data)[i]);
    EXPECT_EQ(before + 2, liveNodes());

    // Fill the first bucket, then spill into a second one.
    std::vector<void *> pieces{data};
    while (c->pstBpool->stSpaceList.iCount + c->pstBpool->stFullList.iCount < 2) {
        void *p = Zos_CbufAlloc(c, 12);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, (uintptr_t)p % 8);
        pieces.push_back(p);
    }
    EXPECT_EQ(before + 4, liveNodes()); // the second bucket: header and units
    for (void *p : pieces) memset(p, 0x5A, 12);
    for (void *p : pieces) EXPECT_EQ(0u, Zos_CbufFree(c, p));
    EXPECT_EQ(0u, c->pstBpool->stSpaceList.iCount + c->pstBpool->stFullList.iCount);
    EXPECT_EQ(before + 2, liveNodes());

    // The record's units serve again; a bucket larger than they are does not.
    void *again = Zos_CbufAlloc(c, 40);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(before + 2, liveNodes());
    EXPECT_EQ(0u, Zos_CbufFree(c, again));
    void *big = Zos_CbufAlloc(c, 3000);
    ASSERT_NE(nullptr, big);
    memset(big, 0x5A, 3000);
    EXPECT_EQ(before + 4, liveNodes());
    void *small = Zos_CbufAlloc(c, 40);
    void *large = Zos_CbufAlloc(c, 5000);
    ASSERT_NE(nullptr, small);
    ASSERT_NE(nullptr, large);
    EXPECT_EQ(before + 5, liveNodes()); // the small one took the record's header and units; the large one is a piece
    Zos_CbufClean(c);
    EXPECT_EQ(before + 2, liveNodes());

    void *kidData = nullptr;
    ST_ZOS_CBUF *kid = Zos_CbufCreateXClrdSmall(c, 0, 20, &kidData);
    ASSERT_NE(nullptr, kid);
    EXPECT_NE(nullptr, Zos_CbufAlloc(kid, 300));
    EXPECT_NE(nullptr, Zos_CbufAlloc(c, 20));
    // A first piece larger than the default bucket: a bucket of its own.
    const size_t withKid = liveNodes();
    ST_ZOS_CBUF *wide = Zos_CbufCreateXClrdSmall(parent, 0, 200, &data);
    ASSERT_NE(nullptr, wide);
    for (int i = 0; i < 200; i++) ASSERT_EQ(0, ((uint8_t *)data)[i]);
    EXPECT_EQ(withKid + 3, liveNodes());
    Zos_CbufDelete(parent);
    EXPECT_EQ(before, liveNodes());
    EXPECT_EQ(0u, log.size());
}

TEST_F(ZosCbuf, LargeTreeGoesWithLinksAheadOfTheRelease)
{
    // Large trees are released with look-ahead walks over later subtrees:
    // children kept by a second reference survive with their subtrees, a
    // damaged child is skipped and logged, everything else goes.
    const size_t before = liveNodes();
    ST_ZOS_CBUF *root = Zos_CbufCreate(0);
    std::vector<ST_ZOS_CBUF *> kept;
    ST_ZOS_CBUF *damaged = nullptr;
    uint32_t seed = 11;
    for (int i = 0; i < 400; i++) {
        void *d = nullptr;
        ST_ZOS_CBUF *item = Zos_CbufCreateXClrdSmall(root, 128, 90, &d);
        ASSERT_NE(nullptr, item);
        for (int k = 0; k < 12; k++) {
            seed = seed * 1103515245u + 12345u;
            ST_ZOS_CBUF *leaf = Zos_CbufCreateXClrdSmall(item, 128, 90, &d);
            ASSERT_NE(nullptr, leaf);
            if ((seed >> 16) % 4 == 0) {
                ASSERT_NE(nullptr, Zos_CbufCreateXClrdSmall(leaf, 0, 20, &d));
            }
            if ((seed >> 16) % 7 == 0) {
                ASSERT_NE(nullptr, Zos_CbufAlloc(leaf, 300));
            }
        }
        if (i % 50 == 7) kept.push_back(Zos_CbufClone(item));
        if (i % 97 == 3) kept.push_back(Zos_CbufClone((ST_ZOS_CBUF *)item->stChildList.pstHead));
        if (i == 200) damaged = (ST_ZOS_CBUF *)item->stChildList.pstTail;
    }
    // The damaged child leaks with its subtree: count what stays.
    size_t leaked = 1;
    for (ST_ZOS_MLNODE *n = damaged->stChildList.pstHead; n; n = n->pstNext) leaked++;
    for (ST_ZOS_MLIST *l : {&damaged->pstBpool->stSpaceList, &damaged->pstBpool->stFullList})
        for (ST_ZOS_MLNODE *n = l->pstHead; n; n = n->pstNext) {
            const uint32_t in = ((ST_ZOS_BBKT *)n)->bInCbuf; // header and units in the record or not
            leaked += in == 3 ? 0 : in == 1 ? 1 : 2;
        }
    damaged->iMagic = 0;
    Zos_CbufDelete(root);
    EXPECT_EQ(1, log.count("CbufDelete invalid id."));
    for (ST_ZOS_CBUF *k : kept) {
        ASSERT_EQ(ZOS_CBUF_MAGIC, k->iMagic);
        EXPECT_EQ(nullptr, k->pstParent);
        EXPECT_EQ(1u, k->iRefCnt);
        EXPECT_NE(nullptr, Zos_CbufAlloc(k, 50));
        for (ST_ZOS_MLNODE *n = k->stChildList.pstHead; n; n = n->pstNext)
            EXPECT_EQ(ZOS_CBUF_MAGIC, ((ST_ZOS_CBUF *)n)->iMagic);
        Zos_CbufDelete(k);
    }
    EXPECT_EQ(before + leaked, liveNodes());
    EXPECT_EQ(1u, log.size());
}

TEST_F(ZosCbuf, TreesOfCbufsAndReferences)
{
    ST_ZOS_CBUF *root = Zos_CbufCreate(64);
    ST_ZOS_CBUF *child = Zos_CbufCreateX(root, 64);
    ST_ZOS_CBUF *grand = Zos_CbufCreateX(child, 64);
    ST_ZOS_CBUF *kept = Zos_CbufCreateX(root, 64);
    ST_ZOS_CBUF *loose = Zos_CbufCreateX(root, 64);
    ASSERT_EQ(0u, Zos_CbufDetach(loose));
    EXPECT_EQ(nullptr, loose->pstParent);
    ASSERT_EQ(0u, Zos_CbufAttach(root, child)); // its own parent: nothing changes
    EXPECT_EQ(1u, Zos_CbufAttach(kept, child));
    EXPECT_TRUE(log.has("CbufAttach exist parent."));
    EXPECT_EQ(1u, Zos_CbufAttach(grand, child)); // no cycles
    ASSERT_EQ(kept, Zos_CbufClone(kept));
    Zos_CbufAllocClrd(grand, 100);
    Zos_CbufAlloc(child, 9000);
    Zos_CbufDelete(root);
    // The clone keeps "kept" alive as a root; the others went with the root.
    EXPECT_EQ(ZOS_CBUF_MAGIC, kept->iMagic);
    EXPECT_EQ(nullptr, kept->pstParent);
    EXPECT_NE(nullptr, Zos_CbufAlloc(kept, 10));
    Zos_CbufDelete(kept);
    EXPECT_NE(nullptr, Zos_CbufAlloc(loose, 10));
    Zos_CbufDelete(loose);

    ST_ZOS_CBUF *r = Zos_CbufCreate(0);
    r->iRefCnt = 0xFFFF;
    EXPECT_EQ(nullptr, Zos_CbufClone(r));
    EXPECT_TRUE(log.has("CbufClone too many reference."));
    r->iRefCnt = 1;
    ASSERT_EQ(r, Zos_CbufClone(r));
    Zos_CbufDelete(r);
    EXPECT_EQ(ZOS_CBUF_MAGIC, r->iMagic);
    Zos_CbufDelete(r);

    void *piece = nullptr;
    ST_ZOS_CBUF *d = Zos_CbufCreateD(0, 40, &piece);
    ASSERT_NE(nullptr, d);
    EXPECT_NE(nullptr, piece);
    EXPECT_EQ(nullptr, Zos_CbufCreateD(0, 40, nullptr));
    EXPECT_TRUE(log.has("CbufCreateD invalid parameter(s)."));
    Zos_CbufClean(d);
    EXPECT_EQ(ZOS_CBUF_MAGIC, d->iMagic);
    Zos_CbufDelete(d);
}

TEST_F(ZosCbuf, SbufPages)
{
    ST_ZOS_SBUF *s = Zos_SbufCreate(3000);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(4096u, s->iPageSize);
    EXPECT_NE(nullptr, Zos_SbufAlloc(s, 4040));
    EXPECT_EQ(1u, s->stFullList.iCount);
    EXPECT_EQ(nullptr, Zos_SbufAlloc(s, 4041));
    EXPECT_TRUE(log.has("SbufAlloc size(4048) too large."));
    void *p = Zos_SbufAlloc(s, 4032); // leaves 8 bytes: straight to the full list
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(2u, s->stFullList.iCount);
    EXPECT_EQ(0u, s->stSpaceList.iCount);
    for (int i = 0; i < 200; i++) {
        uint8_t *q = (uint8_t *)Zos_SbufAllocClrd(s, 1 + i % 100);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(0u, (uintptr_t)q % 8);
    }
    Zos_SbufDelete(s);
    void *first = nullptr;
    ST_ZOS_SBUF *d = Zos_SbufCreateClrd(256, 100, &first);
    ASSERT_NE(nullptr, first);
    Zos_SbufDelete(d);
}

void *userAlloc(void *ctx, size_t z)
{
    (*(int *)ctx)++;
    return Zos_Malloc(z);
}
uint32_t userFree(void *ctx, void *p)
{
    (*(int *)ctx)--;
    Zos_Free(p);
    return 0;
}

TEST_F(ZosCbuf, UbufDispatchAndStringCopies)
{
    ST_ZOS_CBUF *c = Zos_CbufCreate(64);
    ST_ZOS_SBUF *s = Zos_SbufCreate(4096);
    ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MEM, 200);
    ST_ZOS_PBUF *pb = Zos_PbufCreate(4096);
    int calls = 0;
    ST_ZOS_UBUF_USER user = {ZOS_UBUF_USER_MAGIC, &calls, userAlloc, userFree};
    void *blocks[] = {c, s, d, pb, &user};
    for (void *blk : blocks) {
        char *out = (char *)1;
        ASSERT_EQ(0u, Zos_UbufCpyStrT(nullptr, blk, "", &out));
        EXPECT_EQ(nullptr, out);
        ASSERT_EQ(0u, Zos_UbufCpyStrT(nullptr, blk, "abc", &out));
        EXPECT_STREQ("abc", out);
        ST_ZOS_SSTR ss;
        ASSERT_EQ(0u, Zos_UbufCpyNSStrT(nullptr, blk, "hello world", 5, &ss));
        EXPECT_EQ(5u, ss.iLen);
        EXPECT_EQ(0, memcmp("hello\0", ss.pcData, 6));
        char *f = nullptr;
        ASSERT_EQ(0u, Zos_UbufCpyFStrT(nullptr, blk, &f, "%s=%d", "n", 5));
        EXPECT_STREQ("n=5", f);
        bool singly = blk == c || blk == &user || blk == pb;
        // Pbuf pieces go back last first.
        EXPECT_EQ(singly ? 0u : 1u, Zos_UbufFree(blk, f));
        EXPECT_EQ(singly ? 0u : 1u, Zos_UbufFreeSStrT(nullptr, blk, &ss));
        EXPECT_EQ(singly ? 0u : 1u, Zos_UbufFreeX(nullptr, blk, (void **)&out));
        if (singly) {
            EXPECT_EQ(nullptr, out);
        }
    }
    EXPECT_EQ(0, calls);
    int fake = 0x12345678;
    EXPECT_EQ(nullptr, Zos_UbufAlloc(&fake, 8));
    EXPECT_TRUE(log.has("UbufAlloc unknown buffer."));
    Zos_PbufDelete(pb);
    Zos_DbufDelete(d);
    Zos_SbufDelete(s);
    Zos_CbufDelete(c);
}

TEST_F(ZosCbuf, CountedStringCopiedIntoADataBuffer)
{
    ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MEM, 64);
    char src[] = "counted, not terminated";
    ST_ZOS_SSTR in = {src, 7};
    ST_ZOS_SSTR out = {nullptr, 0};
    ASSERT_EQ(0u, Zos_SStrXCpy(d, &out, &in));
    ASSERT_NE(nullptr, out.pcData);
    EXPECT_NE(src, out.pcData);
    EXPECT_EQ(std::string("counted"), std::string(out.pcData, out.iLen));
    src[0] = 'X'; // the copy does not follow the source
    EXPECT_EQ('c', out.pcData[0]);
    Zos_DbufDelete(d);
    EXPECT_EQ(0u, log.size());
}

TEST_F(ZosCbuf, EbufFillsPieces)
{
    ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 200);
    ST_ZOS_EBUF e;
    ASSERT_EQ(0u, Zos_EbufInit(&e, d, 64));
    std::string text;
    for (int i = 0; i < 100; i++) text += (char)('a' + i % 26);
    ASSERT_EQ(0u, Zos_EbufAddStr(&e, text.data(), 100));
    EXPECT_EQ(28u, e.iLeft);
    ASSERT_EQ(0u, Zos_EbufAddChr(&e, '!'));
    text += '!';
    // The unwritten rest of the last piece is cut by the owner.
    ASSERT_EQ(0u, Zos_DbufAdjD(d, -(int32_t)e.iLeft));
    std::string got(Zos_DbufLen(d), '\0');
    ASSERT_EQ(0u, Zos_DbufCopyD(d, 0, (uint32_t)got.size(), got.data()));
    EXPECT_EQ(text, got);
    EXPECT_EQ(1u, Zos_EbufAddStr(&e, "", 0));
    EXPECT_TRUE(log.has("EbufAddStr invalid string."));
    Zos_DbufDelete(d);
}

} // namespace
