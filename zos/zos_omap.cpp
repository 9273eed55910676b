// Object-id maps.
#include "zos/zos_omap.h"

#include <stddef.h>
#include <string.h>

#include "zos/zos_cbuf.h"
#include "zos/zos_dhash.h"
#include "zos/zos_mem_deps.h"
#include "zos/zos_rbt.h"

// Hands out 32-bit ids under a chosen policy and keeps an element per id, with its object pointer,
// in a chosen store: array, list, hash, dynamic hash or red-black tree. Adding goes through
// attachId, which reserves a slot, and addElem, which stores the element; if the second fails,
// giveBack undoes the first. Removal runs through rmvElem, which returns the slot as well. Record,
// bitmap, store and elements come from one buffer owned by the map, so deleting that buffer frees
// them together. There is no locking here, so callers must serialize access to a map.
typedef ST_ZOS_OMAP_ELEM Elem;

namespace {

// List stores keep the element behind its links.
struct ListElem {
    ST_ZOS_MLNODE stLink;
    Elem stElem;
};

// Also false for null. Zos_OmapDelete clears the magic.
inline bool mapValid(const ST_ZOS_OMAP *m) { return m && m->iMagic == ZOS_OMAP_MAGIC; }
inline bool bitmapPolicy(uint8_t p) { return p == ZOS_OMAP_ID_FIXED || p == ZOS_OMAP_ID_TIME || p == ZOS_OMAP_ID_RANDOM; }
inline bool isList(uint8_t s) { return s == ZOS_OMAP_STORE_SLIST || s == ZOS_OMAP_STORE_DLIST; }
inline bool bit(const uint8_t *bm, uint32_t i) { return (bm[i >> 3] >> (i & 7)) & 1; }
inline void setBit(uint8_t *bm, uint32_t i) { bm[i >> 3] |= (uint8_t)(1u << (i & 7)); }
inline void clrBit(uint8_t *bm, uint32_t i) { bm[i >> 3] &= (uint8_t)~(1u << (i & 7)); }

// User-chosen ids have no counted range (iCount is 0), so the array is sized by iSizeParm. For
// start 10 and end 20 under another policy the length is 10.
uint32_t arrayLen(const ST_ZOS_OMAP *m) { return m->ucPolicy == ZOS_OMAP_ID_USER ? m->iSizeParm : m->iCount; }

// Returns 0 with *out set when the id is present, otherwise 1 with *out null. A list is searched
// linearly; the hash stores get iSizeParm as the modulus for Zos_OmapHashKey.
uint32_t findElem(ST_ZOS_OMAP *m, uint32_t id, Elem **out)
{
    *out = nullptr;
    switch (m->ucStore) {
    case ZOS_OMAP_STORE_ARRAY: {
        // The lower bound is tested first because the unsigned subtraction would wrap for a
        // smaller id.
        if (id < m->iStart || id - m->iStart >= arrayLen(m)) return 1;
        *out = m->u.ppstArray[id - m->iStart];
        break;
    }
    case ZOS_OMAP_STORE_SLIST:
    case ZOS_OMAP_STORE_DLIST:
        for (ST_ZOS_MLNODE *n = m->stList.pstHead; n; n = n->pstNext)
            if (((ListElem *)n)->stElem.iId == id) {
                *out = &((ListElem *)n)->stElem;
                break;
            }
        break;
    case ZOS_OMAP_STORE_HASH: {
        void *v = nullptr;
        if (Zos_HashFind((ST_ZOS_HASH *)m->u.pStore, id, m->iSizeParm, 0, &v)) *out = (Elem *)v;
        break;
    }
    case ZOS_OMAP_STORE_DHASH: {
        void *v = nullptr;
        if (Zos_DhashFind((ST_ZOS_DHASH *)m->u.pStore, id, m->iSizeParm, 0, &v)) *out = (Elem *)v;
        break;
    }
    case ZOS_OMAP_STORE_RBT: *out = (Elem *)Zos_RbtGetValue(Zos_RbtFind((ST_ZOS_RBT *)m->u.pStore, id)); break;
    }
    return *out ? 0 : 1;
}

// Index of the first free bit, or iCount when there is none. Full stretches are skipped by 32, 16
// and 8 bits before single bits are tested: with 40 ids and bits 0 to 34 set, the word loop
// reaches 32 and the bit loop stops at 35.
uint32_t lowestClear(ST_ZOS_OMAP *m)
{
    const uint8_t *bm = m->pucBitmap;
    uint32_t i = 0, n = m->iCount;
    while (n - i >= 32 && (i & 31) == 0) {
        uint32_t w;
        // Copied rather than read through a cast pointer, which avoids alignment and aliasing
        // trouble. Byte order does not matter when comparing with all ones.
        memcpy(&w, bm + i / 8, 4);
        if (w != 0xFFFFFFFFu) break;
        i += 32;
    }
    while (n - i >= 16 && (i & 15) == 0) {
        uint16_t w;
        memcpy(&w, bm + i / 8, 2);
        if (w != 0xFFFF) break;
        i += 16;
    }
    while (i < n && bm[i / 8] == 0xFF) i += 8;
    while (i < n && bit(bm, i)) i++;
    return i;
}

// Takes the slot, not the id, since a time id says nothing direct about its bitmap position.
// User-chosen ids are not counted and need nothing.
void giveBack(ST_ZOS_OMAP *m, uint32_t slot)
{
    if (m->ucPolicy == ZOS_OMAP_ID_USER || slot < m->iStart) return;
    if (bitmapPolicy(m->ucPolicy)) {
        clrBit(m->pucBitmap, slot - m->iStart);
    } else if (m->iFreeIds == 0) {
        // With no id free, the cyclic cursor rests on one in use. The id now released is the sole
        // free one, so the cursor goes there.
        m->iCursor = slot;
    }
    m->iFreeIds++;
}

// Reserves an id but does not store it. The caller must follow with addElem, or with giveBack if
// that fails, or the free count stays one too low.
uint32_t attachId(ST_ZOS_OMAP *m, uint32_t *slot, uint32_t *id)
{
    if (m->ucPolicy == ZOS_OMAP_ID_USER || m->iFreeIds == 0) return 1;
    m->iFreeIds--;
    if (m->ucPolicy == ZOS_OMAP_ID_CYCLIC) {
        uint32_t end = m->iStart + m->iCount;
        Elem *e;
        // The cursor rests on a free id; step over one in use all the same.
        for (uint32_t i = 0; i < m->iCount && findElem(m, m->iCursor, &e) == 0; i++)
            m->iCursor = m->iCursor + 1 >= end || m->iCursor + 1 < m->iStart ? m->iStart : m->iCursor + 1;
        *slot = *id = m->iCursor;
        for (uint32_t moved = 0; moved < m->iCount;) {
            // Moves on to the next free id, wrapping at the end. With start 1 and end 4 the ids
            // are 1 to 3, and 3 is followed by 1. The second test catches a cursor that overflowed
            // past 0xFFFFFFFF.
            m->iCursor = (m->iCursor + 1 >= end || m->iCursor + 1 < m->iStart) ? m->iStart : m->iCursor + 1;
            moved++;
            // Coming back to the id just handed out means that no other is free; giveBack moves
            // the cursor later.
            if (m->iCursor == *id || findElem(m, m->iCursor, &e) != 0) break;
        }
        return 0;
    }
    // iCount stands for "nothing chosen yet", as valid indexes end at iCount - 1.
    uint32_t idx = m->iCount;
    if (m->ucPolicy == ZOS_OMAP_ID_RANDOM) {
        // Makes ucTries - 1 draws, then falls back to the lowest free bit, so a nearly full map
        // still gets an id without endless drawing.
        for (uint32_t t = 1; t < m->ucTries; t++) {
            uint32_t r = Zrandom_N32() % m->iCount;
            if (!bit(m->pucBitmap, r)) {
                idx = r;
                break;
            }
        }
    }
    if (idx == m->iCount) idx = lowestClear(m);
    if (idx >= m->iCount) { // the free count disagrees with the bitmap
        // Undoes the decrement above, because no id was handed out.
        m->iFreeIds++;
        return 1;
    }
    setBit(m->pucBitmap, idx);
    *slot = m->iStart + idx;
    *id = *slot;
    // The id is built from the time and the low seven bits of the slot. Slot 5 on 2 March at
    // 01:04:10 gives 0x30000000 + 0x01000000 + 0x40000 + 0x4000 + 0x280 + 5 = 0x31044285. The slot
    // is returned separately because the bitmap is released by it.
    if (m->ucPolicy == ZOS_OMAP_ID_TIME) {
        ST_ZOS_SYS_TIME t;
        memset(&t, 0, sizeof t);
        Zos_SysTime(&t);
        uint32_t v = (*slot & 0x7Fu) | ((uint32_t)t.ucMonth << 28);
        v += (uint32_t)t.ucDay << 23;
        v += (uint32_t)t.ucHour << 18;
        v += (uint32_t)t.ucMinute << 12;
        v += (uint32_t)t.ucSecond << 6;
        *id = v;
    }
    return 0;
}

// Allocates a cleared element and enters it under id. On failure the element is freed but the
// reserved slot is not, which is left to the caller.
uint32_t addElem(ST_ZOS_OMAP *m, uint32_t slot, uint32_t id, Elem **out)
{
    *out = nullptr;
    Elem *e;
    ListElem *le = nullptr;
    if (isList(m->ucStore)) {
        le = (ListElem *)Zos_CbufAllocClrd(m->pstCbuf, sizeof(ListElem));
        e = le ? &le->stElem : nullptr;
    } else {
        e = (Elem *)Zos_CbufAllocClrd(m->pstCbuf, sizeof(Elem));
    }
    if (!e) return 1;
    e->iSlot = slot;
    e->iId = id;
    Elem *dup = nullptr;
    uint32_t r = 0;
    switch (m->ucStore) {
    case ZOS_OMAP_STORE_ARRAY:
        // An occupied entry is refused, not overwritten; replacing an object is done on the
        // existing element instead.
        if (id < m->iStart || id - m->iStart >= arrayLen(m) || m->u.ppstArray[id - m->iStart]) r = 1;
        else m->u.ppstArray[id - m->iStart] = e;
        break;
    case ZOS_OMAP_STORE_SLIST:
    case ZOS_OMAP_STORE_DLIST:
        // The append does not look for duplicates, so the list is searched first, which makes
        // adding linear in its length.
        if (findElem(m, id, &dup) == 0) r = 1;
        else ZosMl_Append(&m->stList, le);
        break;
    case ZOS_OMAP_STORE_HASH: r = Zos_HashInsert((ST_ZOS_HASH *)m->u.pStore, e, id, m->iSizeParm, 0); break;
    case ZOS_OMAP_STORE_DHASH: r = Zos_DhashInsert((ST_ZOS_DHASH *)m->u.pStore, e, id, m->iSizeParm, 0); break;
    case ZOS_OMAP_STORE_RBT: r = Zos_RbtAdd((ST_ZOS_RBT *)m->u.pStore, id, e); break;
    }
    if (r) {
        // For a list the allocation began at the ListElem, so that address has to be freed, not
        // the element inside it.
        Zos_CbufFree(m->pstCbuf, le ? (void *)le : (void *)e);
        return 1;
    }
    *out = e;
    return 0;
}

// The order matters: the store is keyed by e->iId and giveBack needs e->iSlot, so the element is
// freed last. The object it points to is left alone.
void rmvElem(ST_ZOS_OMAP *m, Elem *e)
{
    switch (m->ucStore) {
    case ZOS_OMAP_STORE_ARRAY: m->u.ppstArray[e->iId - m->iStart] = nullptr; break;
    case ZOS_OMAP_STORE_SLIST:
    case ZOS_OMAP_STORE_DLIST: ZosMl_Remove(&m->stList, (uint8_t *)e - offsetof(ListElem, stElem)); break;
    case ZOS_OMAP_STORE_HASH: Zos_HashRemove((ST_ZOS_HASH *)m->u.pStore, e->iId, m->iSizeParm, 0); break;
    case ZOS_OMAP_STORE_DHASH: Zos_DhashRemoveX((ST_ZOS_DHASH *)m->u.pStore, e->iId, m->iSizeParm, 0, e); break;
    case ZOS_OMAP_STORE_RBT: Zos_RbtRmv((ST_ZOS_RBT *)m->u.pStore, e->iId); break;
    }
    giveBack(m, e->iSlot);
    Zos_CbufFree(m->pstCbuf, isList(m->ucStore) ? (void *)((uint8_t *)e - offsetof(ListElem, stElem)) : (void *)e);
}

// Positional access for lists and the tree. It walks from the head on each call, so enumerating n
// entries by index costs on the order of n * n steps. Removing an entry shifts the index of those
// behind it.
Elem *elemAt(ST_ZOS_OMAP *m, uint32_t idx, const char *what)
{
    static const char *const kind[] = {"", "slist", "dlist", "", "", "rbt"};
    if (isList(m->ucStore)) {
        if (idx < m->stList.iCount) {
            ST_ZOS_MLNODE *n = m->stList.pstHead;
            while (idx--) n = n->pstNext;
            return &((ListElem *)n)->stElem;
        }
    } else if (m->ucStore == ZOS_OMAP_STORE_RBT) {
        ST_ZOS_RBT *t = (ST_ZOS_RBT *)m->u.pStore;
        if (idx < Zos_RbtSize(t)) {
            ST_ZOS_RBT_NODE *n = Zos_RbtHead(t, ZOS_RBT_INORDER);
            while (idx--) n = Zos_RbtNext(t, n, ZOS_RBT_INORDER);
            return (Elem *)Zos_RbtGetValue(n);
        }
    } else {
        ZOS_LOGE("%s not support %d.", what, (int)m->ucStore);
        return nullptr;
    }
    // ucStore is a valid index into kind because Zos_OmapChkParm refuses stores above 5.
    ZOS_LOGW("%s %s exceed %d.", what, kind[m->ucStore], (int)idx);
    return nullptr;
}

} // namespace

extern "C" {

// With modulus 10, id 23 gets key 3. A zero modulus, which the dynamic hash store permits, uses
// the id itself as the key.
uint32_t Zos_OmapHashKey(uintptr_t iId, uintptr_t iModulus, uintptr_t, uint32_t *piKey)
{
    *piKey = iModulus ? (uint32_t)(iId % iModulus) : (uint32_t)iId;
    return 0;
}

// Compares as a comparator does: 0 means equal. Different ids can share a key, so the full id
// decides.
uint32_t Zos_OmapHashCmp(void *pElem, uintptr_t iId, uintptr_t, uintptr_t)
{
    return ((Elem *)pElem)->iId == (uint32_t)iId ? 0 : 1;
}

// The first broken rule in the chain sets the message. Order counts: start >= end is ruled out
// before end - start is computed further down, so that subtraction cannot wrap. The end is
// exclusive, so start 10 and end 20 mean ten ids. For user-chosen ids the range is not checked,
// but an array still needs end equal to size.
uint32_t Zos_OmapChkParm(uint8_t p, uint8_t s, uint32_t end, uint32_t start, uint32_t size)
{
    const char *err = nullptr;
    if (p > 4 || s > 5) err = "OmapChkParm invalid type.";
    else if (p == ZOS_OMAP_ID_TIME && s == ZOS_OMAP_STORE_ARRAY) err = "OmapChkParm unique time id for array map.";
    else if (p == ZOS_OMAP_ID_RANDOM && s == ZOS_OMAP_STORE_ARRAY) err = "OmapChkParm random id for array map.";
    else if (p != ZOS_OMAP_ID_USER && end == 0) err = "OmapChkParm 0 id size for not user spec.";
    else if (p != ZOS_OMAP_ID_USER && start >= end) err = "OmapChkParm id start too big.";
    else if (p == ZOS_OMAP_ID_FIXED && end == 0xFFFFFFFFu) err = "OmapChkParm fix range id size too big.";
    else if (p == ZOS_OMAP_ID_TIME && end == 0xFFFFFFFFu) err = "OmapChkParm uni time id size too big.";
    else if (s == ZOS_OMAP_STORE_ARRAY && end != size) err = "OmapChkParm arrary id, obj size not same.";
    else if (s != ZOS_OMAP_STORE_DHASH && s != ZOS_OMAP_STORE_RBT && size == 0)
        err = "OmapChkParm 0 id size for not dhash/rbt.";
    else if (s == ZOS_OMAP_STORE_ARRAY && size == 0xFFFFFFFFu) err = "OmapChkParm arrary obj size too big.";
    else if (s == ZOS_OMAP_STORE_HASH && size == 0xFFFFFFFFu) err = "OmapChkParm hash obj size too big.";
    // Bitmaps and arrays are sized by the id count: keep them within memory.
    else if ((bitmapPolicy(p) || s == ZOS_OMAP_STORE_ARRAY) && p != ZOS_OMAP_ID_USER && end - start > 0x10000000u)
        err = "OmapChkParm fix range id size too big.";
    else if (s == ZOS_OMAP_STORE_ARRAY && p == ZOS_OMAP_ID_USER && size > 0x10000000u)
        err = "OmapChkParm arrary obj size too big.";
    else if (s == ZOS_OMAP_STORE_HASH && size >= 0x0FFFFFFFu) err = "OmapChkParm hash obj size too big.";
    if (err) {
        ZOS_LOGE("%s", err);
        return 1;
    }
    return 0;
}

ST_ZOS_OMAP *Zos_OmapCreateX(ST_ZOS_CBUF *pstParent, uint8_t ucPolicy, uint8_t ucStore, uint32_t iIdEnd,
                             uint32_t iIdStart, uint32_t iSizeParm)
{
    if (Zos_OmapChkParm(ucPolicy, ucStore, iIdEnd, iIdStart, iSizeParm) != 0) {
        ZOS_LOGE("OmapCreateX invalid parameter.");
        return nullptr;
    }
    void *rec = nullptr;
    // The map record lies inside its own buffer and starts out cleared, so fields not set below,
    // such as the bitmap of a cyclic map, are zero.
    ST_ZOS_CBUF *c = Zos_CbufCreateXClrd(pstParent, 128, sizeof(ST_ZOS_OMAP), &rec);
    if (!c) {
        ZOS_LOGE("OmapCreateX alloc mem.");
        return nullptr;
    }
    ST_ZOS_OMAP *m = (ST_ZOS_OMAP *)rec;
    m->pstCbuf = c;
    m->ucPolicy = ucPolicy;
    m->ucStore = ucStore;
    m->iSizeParm = iSizeParm;
    uint32_t count = ucPolicy == ZOS_OMAP_ID_USER ? 0 : iIdEnd - iIdStart;
    m->iCount = count;
    m->iStart = ucPolicy == ZOS_OMAP_ID_USER ? 0 : iIdStart;
    ZosMl_Init(&m->stList);
    const char *fail = nullptr;
    if (bitmapPolicy(ucPolicy)) {
        // At least the rounded-up byte count: 10 ids need 2 bytes and get 5. Bits past the count
        // stay clear, so lowestClear does not skip beyond the end.
        m->pucBitmap = (uint8_t *)Zos_CbufAllocClrd(c, count / 8 + 4);
        if (!m->pucBitmap) fail = "OmapCreateX create id bitmap.";
    }
    if (!fail) {
        switch (ucStore) {
        case ZOS_OMAP_STORE_ARRAY:
            m->u.ppstArray = (Elem **)Zos_CbufAllocClrd(c, (size_t)arrayLen(m) * sizeof(Elem *));
            if (!m->u.ppstArray) fail = "OmapCreateX create array map.";
            break;
        case ZOS_OMAP_STORE_HASH: {
            ST_ZOS_HASH *h = nullptr;
            if (Zos_HashCreateA(c, iSizeParm, Zos_OmapHashKey, Zos_OmapHashCmp, &h) != 0) fail = "OmapCreateX create hash map.";
            m->u.pStore = h;
            break;
        }
        case ZOS_OMAP_STORE_DHASH: {
            ST_ZOS_DHASH *h = nullptr;
            if (Zos_DhashCreateX(c, Zos_OmapHashKey, Zos_OmapHashCmp, &h) != 0) fail = "OmapCreateX create dhash map.";
            m->u.pStore = h;
            break;
        }
        case ZOS_OMAP_STORE_RBT:
            m->u.pStore = Zos_RbtCreate(c);
            if (!m->u.pStore) fail = "OmapCreateX create red-black tree.";
            break;
        default: break;
        }
    }
    if (fail) {
        ZOS_LOGE("%s", fail);
        // Releases the record and whatever was already allocated from the buffer, so no step needs
        // a cleanup of its own.
        Zos_CbufDelete(c);
        return nullptr;
    }
    if (ucPolicy != ZOS_OMAP_ID_USER) {
        m->iFreeIds = count;
        m->iCursor = iIdStart;
        if (ucPolicy == ZOS_OMAP_ID_RANDOM) {
            uint8_t bits = 0;
            // Counts the significant bits of count: 100 has 7, which gives 6 random draws in
            // attachId; a single id gives none and goes straight to the bitmap.
            for (uint32_t v = count; v; v >>= 1) bits++;
            m->ucTries = bits;
        }
    }
    // Written last, so the record passes mapValid only once its store is complete.
    m->iMagic = ZOS_OMAP_MAGIC;
    return m;
}

ST_ZOS_OMAP *Zos_OmapCreate(uint8_t ucPolicy, uint8_t ucStore, uint32_t iIdEnd, uint32_t iIdStart,
                            uint32_t iSizeParm)
{
    return Zos_OmapCreateX(nullptr, ucPolicy, ucStore, iIdEnd, iIdStart, iSizeParm);
}

// Objects still in the map are not freed; they remain the caller's.
void Zos_OmapDelete(ST_ZOS_OMAP *pstMap)
{
    if (!pstMap) return;
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapDelete invalid id.");
        return;
    }
    // Has to precede the buffer's deletion, since the record is part of that memory.
    pstMap->iMagic = 0;
    Zos_CbufDelete(pstMap->pstCbuf);
}

// Shared by adding an object and reserving a bare id. On failure with a usable piId, the output
// holds 0xFFFFFFFF for an add and 0 for a reservation.
static uint32_t takeId(ST_ZOS_OMAP *m, uint32_t *piId, void *obj, bool add)
{
    const char *nullText = add ? "OmapAddObj null id(s)." : "OmapGetId null id(s).";
    if (!piId) {
        ZOS_LOGE("%s", nullText);
        return 1;
    }
    *piId = add ? 0xFFFFFFFFu : 0;
    if (!m) {
        ZOS_LOGE("%s", nullText);
        return 1;
    }
    if (!mapValid(m)) {
        ZOS_LOGE(add ? "OmapAddObj invalid id." : "OmapGetId invalid id.");
        return 1;
    }
    uint32_t slot = 0, id = 0;
    if (attachId(m, &slot, &id) != 0) {
        ZOS_LOGE(add ? "OmapAddObj attach id." : "OmapGetId attach id.");
        return 1;
    }
    Elem *e = nullptr;
    if (addElem(m, slot, id, &e) != 0) {
        ZOS_LOGE(add ? "OmapAddObj get id." : "OmapGetId get id.");
        // addElem stored nothing, so the reserved slot is returned for another request.
        giveBack(m, slot);
        return 1;
    }
    e->pObj = obj;
    *piId = id;
    return 0;
}

uint32_t Zos_OmapAddObj(ST_ZOS_OMAP *pstMap, void *pObj, uint32_t *piId) { return takeId(pstMap, piId, pObj, true); }

uint32_t Zos_OmapGetId(ST_ZOS_OMAP *pstMap, uint32_t *piId) { return takeId(pstMap, piId, nullptr, false); }

// For maps with user-chosen ids. An id already present gets the new object and the call succeeds;
// the pointer it held is lost to the map without notice.
uint32_t Zos_OmapAddObjById(ST_ZOS_OMAP *pstMap, uint32_t iId, void *pObj)
{
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapAddObj invalid id.");
        return 1;
    }
    if (pstMap->ucPolicy != ZOS_OMAP_ID_USER) {
        ZOS_LOGE("OmapAddObj attach id.");
        return 1;
    }
    Elem *e = nullptr;
    if (findElem(pstMap, iId, &e) == 0) {
        e->pObj = pObj;
        return 0;
    }
    // The id doubles as the slot, which giveBack ignores under this policy.
    if (addElem(pstMap, iId, iId, &e) != 0) {
        ZOS_LOGE("OmapAddObj get id.");
        return 1;
    }
    e->pObj = pObj;
    return 0;
}

// Attaches an object to an id that is already in the map, such as one reserved with Zos_OmapGetId.
// It does not create the id.
uint32_t Zos_OmapMapObj(ST_ZOS_OMAP *pstMap, uint32_t iId, void *pObj)
{
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapMapObj invalid id.");
        return 1;
    }
    Elem *e;
    if (findElem(pstMap, iId, &e) != 0) {
        ZOS_LOGE("OmapMapObj id not in map.");
        return 1;
    }
    e->pObj = pObj;
    return 0;
}

uint32_t Zos_OmapUnmapObj(ST_ZOS_OMAP *pstMap, uint32_t iId, void *pObj)
{
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapUnmapObj invalid id.");
        return 1;
    }
    Elem *e;
    if (findElem(pstMap, iId, &e) != 0) {
        ZOS_LOGE("OmapUnmapObj id not in map.");
        return 1;
    }
    // Clears the pointer if it is still the given object. A different or null pObj changes nothing
    // and yet returns 0; the id stays taken either way.
    if (pObj && e->pObj == pObj) e->pObj = nullptr;
    return 0;
}

uint32_t Zos_OmapRmvObj(ST_ZOS_OMAP *pstMap, uint32_t iId, void *pObj)
{
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapRmvObj invalid id.");
        return 1;
    }
    Elem *e;
    if (findElem(pstMap, iId, &e) != 0) {
        ZOS_LOGE("OmapRmvObj id not in map.");
        return 1;
    }
    // A non-null pObj must match what is stored, so an id that has since been given another object
    // is not removed by mistake. Null skips this check, which is what Zos_OmapPutId uses.
    if (pObj && e->pObj != pObj) {
        ZOS_LOGE("OmapRmvObj object not same.");
        return 1;
    }
    rmvElem(pstMap, e);
    return 0;
}

uint32_t Zos_OmapPutId(ST_ZOS_OMAP *pstMap, uint32_t iId) { return Zos_OmapRmvObj(pstMap, iId, nullptr); }

void *Zos_OmapFindObj(ST_ZOS_OMAP *pstMap, uint32_t iId)
{
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapFindObj invalid id.");
        return nullptr;
    }
    Elem *e;
    // Null is returned for an unknown id and also for a known id without an object, so the result
    // alone does not tell them apart.
    return findElem(pstMap, iId, &e) == 0 ? e->pObj : nullptr;
}

// Counts are available for the list and tree stores. Others log an error and return 0, which looks
// the same as an empty map.
uint32_t Zos_OmapGetCnt(ST_ZOS_OMAP *pstMap)
{
    if (!pstMap) return 0;
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapGetObjCnt invalid id.");
        return 0;
    }
    if (isList(pstMap->ucStore)) return pstMap->stList.iCount;
    if (pstMap->ucStore == ZOS_OMAP_STORE_RBT) return Zos_RbtSize((ST_ZOS_RBT *)pstMap->u.pStore);
    ZOS_LOGE("OmapGetObjCnt not support %d.", (int)pstMap->ucStore);
    return 0;
}

uint32_t Zos_OmapEnumId(ST_ZOS_OMAP *pstMap, uint32_t iIndex)
{
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapEnumId invalid id.");
        return 0;
    }
    Elem *e = elemAt(pstMap, iIndex, "OmapEnumId");
    // 0 also stands for a bad index or store, so it is ambiguous in a map whose range includes id
    // 0.
    return e ? e->iId : 0;
}

void *Zos_OmapEnumObj(ST_ZOS_OMAP *pstMap, uint32_t iIndex)
{
    if (!mapValid(pstMap)) {
        ZOS_LOGE("OmapEnumObj invalid id.");
        return nullptr;
    }
    Elem *e = elemAt(pstMap, iIndex, "OmapEnumObj");
    // Null may mean a bad index or an id without an object; the log message tells them apart.
    return e ? e->pObj : nullptr;
}

} // extern "C"
