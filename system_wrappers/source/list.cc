/*
 * Implements a doubly linked list whose nodes carry either a pointer or an unsigned number. The
 * pushes, Insert and Erase keep the links, both ends and the size in step, while First, Next and
 * their mirror forms walk the links. The list deletes its nodes but not what their pointers refer
 * to.
 */
#include "system_wrappers/interface/list_wrapper.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

// The half that is not given is null or 0, so reading a pointer item as a number yields 0.
ListItem::ListItem(const void* ptr) : next_(nullptr), prev_(nullptr), itemPtr_(ptr), item_(0) {}

ListItem::ListItem(unsigned int item)
    : next_(nullptr), prev_(nullptr), itemPtr_(nullptr), item_(item)
{
}

ListItem::~ListItem() {}

// Drops the const under which the pointer was stored; a caller that put in const data must not
// write through it.
void* ListItem::GetItem() const { return const_cast<void*>(itemPtr_); }

unsigned int ListItem::GetUnsignedItem() const { return item_; }

ListWrapper::ListWrapper()
    : critSect_(CriticalSectionWrapper::CreateCriticalSection()),
      first_(nullptr),
      last_(nullptr),
      size_(0)
{
}

ListWrapper::~ListWrapper()
{
    // The nodes left over are freed below, but the objects they point to are not, hence the trace
    // line.
    if (!Empty())
        Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in ListWrapper");
    while (!Empty())
        PopFront();
    delete critSect_;
}

// Both ends are null together or set together, and the linking code relies on this.
bool ListWrapper::Empty() const { return !first_ && !last_; }

unsigned int ListWrapper::GetSize() const { return size_; }

void ListWrapper::PushBackImpl(ListItem* item)
{
    CriticalSectionScoped lock(critSect_);
    if (!last_) {
        first_ = last_ = item;
    } else {
        last_->next_ = item;
        item->prev_ = last_;
        last_ = item;
    }
    ++size_;
}

void ListWrapper::PushFrontImpl(ListItem* item)
{
    CriticalSectionScoped lock(critSect_);
    if (!first_) {
        first_ = last_ = item;
    } else {
        first_->prev_ = item;
        item->next_ = first_;
        first_ = item;
    }
    ++size_;
}

int ListWrapper::PushBack(const void* ptr)
{
    PushBackImpl(new ListItem(ptr));
    return 0;
}

int ListWrapper::PushBack(unsigned int itemId)
{
    PushBackImpl(new ListItem(itemId));
    return 0;
}

int ListWrapper::PushFront(const void* ptr)
{
    PushFrontImpl(new ListItem(ptr));
    return 0;
}

int ListWrapper::PushFront(unsigned int itemId)
{
    PushFrontImpl(new ListItem(itemId));
    return 0;
}

// Pops return only a status and delete the node, so its content must be fetched through First or
// Last beforehand.
int ListWrapper::PopFront() { return first_ ? Erase(first_) : -1; }

int ListWrapper::PopBack() { return last_ ? Erase(last_) : -1; }

ListItem* ListWrapper::First() const { return first_; }

ListItem* ListWrapper::Last() const { return last_; }

ListItem* ListWrapper::Next(ListItem* item) const { return item ? item->next_ : nullptr; }

ListItem* ListWrapper::Previous(ListItem* item) const { return item ? item->prev_ : nullptr; }

// On success the list takes over newItem and later deletes it, so it must come from new and be in
// no list yet. On -1 it stays with the caller.
int ListWrapper::Insert(ListItem* existingPreviousItem, ListItem* newItem)
{
    if (!newItem)
        return -1;
    CriticalSectionScoped lock(critSect_);
    // Without a predecessor the place is clear only in an empty list.
    if (!existingPreviousItem) {
        if (!Empty())
            return -1;
        newItem->next_ = newItem->prev_ = nullptr;
        first_ = last_ = newItem;
        ++size_;
        return 0;
    }
    ListItem* next = existingPreviousItem->next_;
    newItem->prev_ = existingPreviousItem;
    newItem->next_ = next;
    existingPreviousItem->next_ = newItem;
    // With no successor the new item becomes the tail: putting 9 after 2 in the list 1, 2 moves
    // last_ to 9.
    if (next)
        next->prev_ = newItem;
    else
        last_ = newItem;
    ++size_;
    return 0;
}

// The item must belong to this list, which is not checked. When erasing during a walk, take Next
// first, because the node is deleted here.
int ListWrapper::Erase(ListItem* item)
{
    if (!item)
        return -1;
    ListItem* prev = item->prev_;
    ListItem* next = item->next_;
    // A missing neighbour means the item was an end, so that end moves. Erasing the only item
    // makes both ends null.
    if (prev)
        prev->next_ = next;
    else
        first_ = next;
    if (next)
        next->prev_ = prev;
    else
        last_ = prev;
    --size_;
    delete item;
    return 0;
}

} // namespace ruvedor
