/*
 * Keeps items in an ordered map for walks and in an array for direct lookup, both changed together
 * under one items lock. Lookups raise a per-id reader count and note the hold in a list private to
 * the thread; releases undo both and wake a remover when the count reaches zero. Removal hides the
 * item first, waits for its readers and only then gives the id back, so an id is not reused while
 * its old item is in use.
 */
#include "voice_engine/main/source/channel_manager_base.h"

#include <algorithm>
#include <vector>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {
namespace voe {

namespace {
// The (table, id) pairs the calling thread holds, one entry per hold.
struct Hold {
    const ChannelManagerBase* table;
    int32_t id;
};
// Private to the thread, so it needs no lock; in return a hold must be released on the thread that
// took it.
thread_local std::vector<Hold> t_holds;

void AddHold(const ChannelManagerBase* table, int32_t id) { t_holds.push_back({table, id}); }

void DropHold(const ChannelManagerBase* table, int32_t id)
{
    // Drops one matching entry per call, so with nested scopes on the same id the thread still
    // counts as a holder until the last one ends.
    for (size_t i = t_holds.size(); i-- > 0;)
        if (t_holds[i].table == table && t_holds[i].id == id) {
            t_holds.erase(t_holds.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}
} // namespace

ChannelManagerBase::ChannelManagerBase(int32_t traceId)
    : _traceId(traceId),
      _itemsCritSectPtr(CriticalSectionWrapper::CreateCriticalSection()),
      _itemReleased(ConditionVariableWrapper::CreateConditionVariable())
{
    for (int i = 0; i < KMaxNumberOfItems; ++i) {
        _freeItemIds[i] = true;
        _readers[i] = 0;
        _itemById[i] = nullptr;
    }
}

ChannelManagerBase::~ChannelManagerBase()
{
    delete _itemReleased;
    delete _itemsCritSectPtr;
}

bool ChannelManagerBase::GetFreeItemId(int32_t& itemId)
{
    // CreateItem already holds this lock, so it is entered twice by one thread and must be
    // recursive.
    CriticalSectionScoped cs(_itemsCritSectPtr);
    for (int i = 0; i < KMaxNumberOfItems; ++i) {
        if (_freeItemIds[i]) {
            itemId = i + 1;
            _freeItemIds[i] = false;
            return true;
        }
    }
    return false;
}

void ChannelManagerBase::AddFreeItemId(int32_t itemId)
{
    _freeItemIds[itemId - 1] = true;
}

bool ChannelManagerBase::CreateItem(int32_t& itemId)
{
    _itemsCritSectPtr->Enter();
    itemId = -1;
    if (!GetFreeItemId(itemId)) {
        _itemsCritSectPtr->Leave();
        return false;
    }
    // Made under the lock, so no lookup can see the id before both the map and the array have the
    // item.
    void* itemPtr = NewItem(itemId);
    if (!itemPtr) {
        AddFreeItemId(itemId);
        itemId = -1;
        _itemsCritSectPtr->Leave();
        return false;
    }
    _items.Insert(itemId, itemPtr);
    _itemById[itemId - 1] = itemPtr;
    _itemsCritSectPtr->Leave();
    return true;
}

bool ChannelManagerBase::HeldByThisThread(int32_t itemId) const
{
    return std::any_of(t_holds.begin(), t_holds.end(),
                       [&](const Hold& h) { return h.table == this && h.id == itemId; });
}

void* ChannelManagerBase::RemoveItem(int32_t itemId)
{
    CriticalSectionScoped cs(_itemsCritSectPtr);
    MapItem* it = _items.Find(itemId);
    if (!it)
        return nullptr;
    // Tested before anything is unlinked, so a refused removal leaves the item usable.
    if (HeldByThisThread(itemId)) {
        Trace::Add(kTraceError, kTraceVoice, _traceId,
                   "RemoveItem(itemId=%d) refused: the calling thread still holds a scoped access to it",
                   itemId);
        return nullptr;
    }
    void* returnItem = it->GetItem();
    // Closing: no reader finds it any more, its id stays taken until the
    // readers that have it are done.
    _items.Erase(it);
    _itemById[itemId - 1] = nullptr;
    // One condition serves all ids, so a wake may concern another item and the count is tested
    // again. SleepCS lets go of the items lock while it waits, otherwise ReleaseItem could not get
    // in.
    while (_readers[itemId - 1] > 0)
        _itemReleased->SleepCS(*_itemsCritSectPtr);
    AddFreeItemId(itemId);
    return returnItem;
}

// Does not wait for readers, so every scope must have ended first. It calls the virtual DeleteItem
// and therefore has to run while the derived object still exists.
void ChannelManagerBase::DestroyAllItems()
{
    CriticalSectionScoped cs(_itemsCritSectPtr);
    while (MapItem* it = _items.First()) {
        const int32_t id = it->GetId();
        void* item = it->GetItem();
        _items.Erase(it);
        _itemById[id - 1] = nullptr;
        DeleteItem(item);
        AddFreeItemId(id);
    }
}

int32_t ChannelManagerBase::NumOfItems() const
{
    CriticalSectionScoped cs(_itemsCritSectPtr);
    return _items.Size();
}

int32_t ChannelManagerBase::MaxNumOfItems() const { return KMaxNumberOfItems; }

int32_t ChannelManagerBase::GetItemIds(int32_t* itemIds, int32_t& numOfItemIds) const
{
    CriticalSectionScoped cs(_itemsCritSectPtr);
    // With 3 items, a request for 10 becomes 3 and a negative one becomes 0, so the caller's array
    // is not written past the count it gave.
    if (numOfItemIds > _items.Size())
        numOfItemIds = _items.Size();
    if (numOfItemIds < 0)
        numOfItemIds = 0;
    MapItem* it = _items.First();
    for (int32_t i = 0; i < numOfItemIds && it; ++i, it = _items.Next(it))
        itemIds[i] = it->GetId();
    return 0;
}

void* ChannelManagerBase::GetItem(int32_t itemId) const
{
    // The id indexes an array at itemId - 1, so the range has to be checked first.
    if (itemId < 1 || itemId > KMaxNumberOfItems)
        return nullptr;
    CriticalSectionScoped cs(_itemsCritSectPtr);
    void* item = _itemById[itemId - 1];
    if (!item)
        return nullptr;
    ++_readers[itemId - 1];
    AddHold(this, itemId);
    return item;
}

void ChannelManagerBase::ReleaseItem(int32_t itemId) const
{
    CriticalSectionScoped cs(_itemsCritSectPtr);
    // A release without a hold is ignored, which keeps the count from going below zero.
    if (itemId < 1 || itemId > KMaxNumberOfItems || _readers[itemId - 1] == 0)
        return;
    DropHold(this, itemId);
    if (--_readers[itemId - 1] == 0)
        _itemReleased->WakeAll();
}

void ChannelManagerBase::GetChannels(MapWrapper& channels) const
{
    CriticalSectionScoped cs(_itemsCritSectPtr);
    for (MapItem* it = _items.First(); it; it = _items.Next(it)) {
        const int32_t id = it->GetId();
        ++_readers[id - 1];
        AddHold(this, id);
        channels.Insert(id, it->GetItem());
    }
}

} // namespace voe
} // namespace ruvedor
