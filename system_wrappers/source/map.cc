/*
 * Implements a map from int ids to untyped pointers, held as heap-made MapItem records in map_.
 * The map deletes the records but not the objects behind their pointers. Next and Previous search
 * for the given item's id again, so a walk keeps no iterator.
 */
#include "system_wrappers/interface/map_wrapper.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

MapItem::MapItem(int id, void* item) : itemId_(id), itemPointer_(item) {}

MapItem::~MapItem() {}

void* MapItem::GetItem() { return itemPointer_; }

int MapItem::GetId() { return itemId_; }

unsigned int MapItem::GetUnsignedId() { return static_cast<unsigned int>(itemId_); }

void MapItem::SetItem(void* ptr) { itemPointer_ = ptr; }

MapWrapper::MapWrapper() {}

MapWrapper::~MapWrapper()
{
    if (!map_.empty()) {
        Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in MapWrapper");
        // Ends when First returns null, for which Erase gives -1.
        while (Erase(First()) == 0) {
        }
    }
}

int MapWrapper::Size() const { return static_cast<int>(map_.size()); }

int MapWrapper::Insert(int id, void* ptr)
{
    auto it = map_.find(id);
    if (it != map_.end()) {
        // The id keeps its place; the old record goes so nothing leaks.
        delete it->second;
        // A MapItem pointer fetched earlier for this id is invalid from here on.
        it->second = new MapItem(id, ptr);
        return 0;
    }
    map_[id] = new MapItem(id, ptr);
    return 0;
}

MapItem* MapWrapper::First() const { return map_.empty() ? nullptr : map_.begin()->second; }

MapItem* MapWrapper::Last() const { return map_.empty() ? nullptr : map_.rbegin()->second; }

MapItem* MapWrapper::Next(MapItem* item) const
{
    if (!item)
        return nullptr;
    auto it = map_.find(item->itemId_);
    // The increment is reached only if the id was found, so the end is not stepped past.
    if (it == map_.end() || ++it == map_.end())
        return nullptr;
    return it->second;
}

MapItem* MapWrapper::Previous(MapItem* item) const
{
    if (!item)
        return nullptr;
    auto it = map_.find(item->itemId_);
    // The first record has nothing before it, and stepping back from it would be undefined.
    if (it == map_.end() || it == map_.begin())
        return nullptr;
    return (--it)->second;
}

MapItem* MapWrapper::Find(int id) const
{
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
}

int MapWrapper::Erase(MapItem* item)
{
    if (!item)
        return -1;
    // The id goes by value, so it outlives the record, which is deleted before its entry is
    // removed.
    return Erase(item->itemId_);
}

int MapWrapper::Erase(int id)
{
    auto it = map_.find(id);
    if (it == map_.end())
        return -1;
    delete it->second;
    map_.erase(it);
    return 0;
}

} // namespace ruvedor
