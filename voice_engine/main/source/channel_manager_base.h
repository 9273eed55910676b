// The table of at most 32 voice channels: ids 1..32 handed out lowest
// first, scoped access that keeps an item alive while it is in use.
//
// Locking: the items lock guards the map, the free-id table and the reader
// counts. A reader (GetItem, GetChannels) counts itself on each item it
// holds until ReleaseItem. RemoveItem takes the item out of the map (no new
// reader can find it; its id stays taken), then sleeps on the items lock
// until the item's readers are gone, and only then frees the id. A thread
// that holds a scope may therefore open further scopes while another thread
// removes an item, and removal of one item never waits for the readers of
// another. A thread that removes an item it holds itself is refused (it
// would wait for itself).
#pragma once

#include <cstdint>

#include "system_wrappers/interface/condition_variable_wrapper.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/map_wrapper.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

class ChannelManagerBase {
public:
    enum { KMaxNumberOfItems = kVoiceEngineMaxNumOfChannels };

protected:
    explicit ChannelManagerBase(int32_t traceId = -1);
    virtual ~ChannelManagerBase();

    // Takes the lowest free id and makes its item; false when all 32 are
    // taken or the item cannot be made (the id is then free again).
    bool CreateItem(int32_t& itemId);
    // Waits until nobody holds the item, then frees its id and returns it.
    // Null when the id has no item or the calling thread holds it.
    void* RemoveItem(int32_t itemId);
    void DestroyAllItems();

    int32_t NumOfItems() const;
    int32_t MaxNumOfItems() const;
    // Lowers numOfItemIds to the number of items; ids ascending.
    int32_t GetItemIds(int32_t* itemIds, int32_t& numOfItemIds) const;

    // The item, held until ReleaseItem (itemId), or null.
    void* GetItem(int32_t itemId) const;
    void ReleaseItem(int32_t itemId) const;
    // Every item, each held until released.
    void GetChannels(MapWrapper& channels) const;

    virtual void* NewItem(int32_t itemId) = 0;
    virtual void DeleteItem(void* item) = 0;

    const int32_t _traceId;

private:
    bool GetFreeItemId(int32_t& itemId);
    void AddFreeItemId(int32_t itemId);
    bool HeldByThisThread(int32_t itemId) const;

    CriticalSectionWrapper* _itemsCritSectPtr;
    ConditionVariableWrapper* _itemReleased;
    MapWrapper _items;
    // The items of _items by id - 1, so the lookup every channel operation
    // makes costs the same whatever the number of channels; _items keeps the
    // ascending order for the walks.
    void* _itemById[KMaxNumberOfItems];
    bool _freeItemIds[KMaxNumberOfItems];
    mutable int32_t _readers[KMaxNumberOfItems];
};

} // namespace voe
} // namespace ruvedor
