// Intrusive double and single lists.
#include "zos/zos_list.h"

#include "zos/zos_log.h"

namespace {

using DNode = ST_ZOS_DLIST_NODE;
using SNode = ST_ZOS_SLIST_NODE;

// Serves both list kinds through their equally named fields. The fields are reset before the size
// is judged, so a list refused for a maximum of 0 is left empty, and its iMaxNum of 0 makes
// insertRefused turn down later inserts.
template <typename L>
uint32_t listCreate(L *list, uint32_t max, const char *zeroText)
{
    if (!list)
        return 1;
    list->iMaxNum = 0;
    list->iCount = 0;
    list->pstFirst = nullptr;
    list->pstLast = nullptr;
    if (max == 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "%s", zeroText);
        return 1;
    }
    list->iMaxNum = max;
    return 0;
}

// Forgets the nodes without visiting them: they are the caller's records, to be freed by the
// caller, and they keep their old links.
template <typename L>
uint32_t listDelete(L *list)
{
    if (!list)
        return 1;
    list->iMaxNum = 0;
    list->iCount = 0;
    list->pstFirst = nullptr;
    list->pstLast = nullptr;
    return 0;
}

// The insert checks both lists share; the texts name the list kind.
template <typename L>
bool insertRefused(L *list, void *node, const char *nullText, const char *zeroText,
                   const char *fullFmt)
{
    if (!list || !node) {
        Zos_LogError(Zos_LogGetZosId(), 0, "%s", nullText);
        return true;
    }
    if (list->iMaxNum == 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "%s", zeroText);
        return true;
    }
    // The unlimited value needs no case of its own, being simply the largest count. With a maximum
    // of 2, the third insert finds 2 >= 2 and is refused.
    if (list->iCount >= list->iMaxNum) {
        Zos_LogError(Zos_LogGetZosId(), 0, fullFmt, list->iMaxNum);
        return true;
    }
    return false;
}

// Index 0 is the first node. The walk takes index steps, so looping over a list by index costs
// quadratic time; following pstNext does not.
template <typename L, typename N>
N *findByIndex(L *list, uint32_t index)
{
    if (!list || index >= list->iCount)
        return nullptr;
    N *n = list->pstFirst;
    for (uint32_t i = 0; n && i < index; ++i)
        n = n->pstNext;
    return n;
}

} // namespace

extern "C" {

uint32_t Zos_DlistCreate(ST_ZOS_DLIST *pstList, uint32_t iMaxNum)
{
    return listCreate(pstList, iMaxNum, "DlistCreate zero node.");
}

uint32_t Zos_DlistDelete(ST_ZOS_DLIST *pstList) { return listDelete(pstList); }

// A null pAfter puts the node at the head. To append, pass pstLast; on an empty list that is null
// and the head insert gives the same result. pAfter has to be a node of this list, which is not
// checked.
uint32_t Zos_DlistInsert(ST_ZOS_DLIST *pstList, void *pAfter, void *pNode)
{
    if (insertRefused(pstList, pNode, "DlistInsert null parameter(s).", "DlistInsert zero size.",
                      "DlistInsert list max(%u) is full."))
        return 1;
    auto *node = static_cast<DNode *>(pNode);
    auto *after = static_cast<DNode *>(pAfter);
    if (!after) {
        node->pstPrev = nullptr;
        node->pstNext = pstList->pstFirst;
        if (pstList->pstFirst)
            pstList->pstFirst->pstPrev = node;
        pstList->pstFirst = node;
        // The first node of an empty list is its last one too.
        if (!pstList->pstLast)
            pstList->pstLast = node;
    } else {
        node->pstPrev = after;
        node->pstNext = after->pstNext;
        if (after->pstNext)
            after->pstNext->pstPrev = node;
        after->pstNext = node;
        if (pstList->pstLast == after)
            pstList->pstLast = node;
    }
    pstList->iCount++;
    return 0;
}

uint32_t Zos_DlistRemove(ST_ZOS_DLIST *pstList, void *pNode)
{
    if (!pstList || !pNode) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DlistRemove null parameter(s).");
        return 1;
    }
    if (pstList->iCount == 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DlistRemove list max(%u) is empty.", pstList->iMaxNum);
        return 1;
    }
    auto *node = static_cast<DNode *>(pNode);
    // A node without links can be a member only as the sole node, which is then pstFirst. A node
    // with links is taken to be a member without a search, so the caller must pass nodes of this
    // very list, or the count and ends of the wrong list change.
    if (!node->pstNext && !node->pstPrev && pstList->pstFirst != node) {
        Zos_LogError(Zos_LogGetZosId(), 0, "DlistRemove node not in list.");
        return 1;
    }
    if (node->pstPrev)
        node->pstPrev->pstNext = node->pstNext;
    if (node->pstNext)
        node->pstNext->pstPrev = node->pstPrev;
    if (pstList->pstFirst == node)
        pstList->pstFirst = node->pstNext;
    if (pstList->pstLast == node)
        pstList->pstLast = node->pstPrev;
    pstList->iCount--;
    // Clearing the links lets the check above recognise a second removal: after A is taken from A,
    // B it has no links and pstFirst is B, so removing A again returns 1.
    node->pstNext = nullptr;
    node->pstPrev = nullptr;
    return 0;
}

// Takes from the head, so nodes inserted after pstLast come out in the order they went in. The
// node returns with cleared links and can be inserted again at once.
void *Zos_DlistDequeue(ST_ZOS_DLIST *pstList)
{
    if (!pstList || !pstList->pstFirst) {
        Zos_LogWarn(Zos_LogGetZosId(), 0, "DlistDequeue empty list.");
        return nullptr;
    }
    DNode *n = pstList->pstFirst;
    Zos_DlistRemove(pstList, n);
    return n;
}

void *Zos_DlistFindByIndex(ST_ZOS_DLIST *pstList, uint32_t iIndex)
{
    return findByIndex<ST_ZOS_DLIST, DNode>(pstList, iIndex);
}

uint32_t Zos_SlistCreate(ST_ZOS_SLIST *pstList, uint32_t iMaxNum)
{
    return listCreate(pstList, iMaxNum, "SlistCreate zero node.");
}

uint32_t Zos_SlistDelete(ST_ZOS_SLIST *pstList) { return listDelete(pstList); }

uint32_t Zos_SlistInsert(ST_ZOS_SLIST *pstList, void *pAfter, void *pNode)
{
    if (insertRefused(pstList, pNode, "SlistInsert null parameter(s).", "SlistInsert zero node.",
                      "SlistInsert list max(%u) is full."))
        return 1;
    auto *node = static_cast<SNode *>(pNode);
    auto *after = static_cast<SNode *>(pAfter);
    if (!after) {
        node->pstNext = pstList->pstFirst;
        pstList->pstFirst = node;
        if (!pstList->pstLast)
            pstList->pstLast = node;
    } else {
        // The new node must take over the successor before after->pstNext is changed, or the rest
        // of the list would be lost.
        node->pstNext = after->pstNext;
        after->pstNext = node;
        if (pstList->pstLast == after)
            pstList->pstLast = node;
    }
    pstList->iCount++;
    return 0;
}

uint32_t Zos_SlistRemove(ST_ZOS_SLIST *pstList, void *pNode)
{
    if (!pstList || !pNode) {
        Zos_LogError(Zos_LogGetZosId(), 0, "SlistRemove null parameter(s).");
        return 1;
    }
    if (pstList->iCount == 0 || !pstList->pstFirst) {
        Zos_LogError(Zos_LogGetZosId(), 0, "SlistRemove list max(%u) is empty.", pstList->iMaxNum);
        return 1;
    }
    auto *node = static_cast<SNode *>(pNode);
    // The head has no predecessor to relink, so it is handled apart; if it was also the last node,
    // the list becomes empty.
    if (pstList->pstFirst == node) {
        pstList->pstFirst = node->pstNext;
        if (pstList->pstLast == node)
            pstList->pstLast = nullptr;
        pstList->iCount--;
        return 0;
    }
    // With no back links the predecessor has to be found by walking, which makes removal linear
    // but also proves membership. In A, B, C removing C stops at B, which becomes pstLast. Unlike
    // the double list, the removed node keeps its old pstNext.
    SNode *prev = pstList->pstFirst;
    for (uint32_t i = 0; prev && i < pstList->iCount; ++i, prev = prev->pstNext) {
        if (prev->pstNext == node) {
            prev->pstNext = node->pstNext;
            if (pstList->pstLast == node)
                pstList->pstLast = prev;
            pstList->iCount--;
            return 0;
        }
    }
    Zos_LogError(Zos_LogGetZosId(), 0, "SlistRemove node is not in list.");
    return 1;
}

void *Zos_SlistFindByIndex(ST_ZOS_SLIST *pstList, uint32_t iIndex)
{
    return findByIndex<ST_ZOS_SLIST, SNode>(pstList, iIndex);
}

} // extern "C"
