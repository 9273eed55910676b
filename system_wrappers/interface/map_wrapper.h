// Ordered map from int id to an untyped pointer. No lock: owners serialise.
#pragma once

#include <map>

namespace ruvedor {

class MapItem {
    friend class MapWrapper;

public:
    MapItem(int id, void* ptr);
    virtual ~MapItem();
    void* GetItem();
    int GetId();
    unsigned int GetUnsignedId();
    void SetItem(void* ptr);

private:
    int itemId_;
    void* itemPointer_;
};

class MapWrapper {
public:
    MapWrapper();
    ~MapWrapper();
    MapWrapper(const MapWrapper&) = delete;
    MapWrapper& operator=(const MapWrapper&) = delete;

    // A present id takes the new pointer.
    int Insert(int id, void* ptr);
    int Erase(MapItem* item);
    int Erase(int id);
    int Size() const;
    MapItem* First() const;
    MapItem* Last() const;
    MapItem* Next(MapItem* item) const;
    MapItem* Previous(MapItem* item) const;
    MapItem* Find(int id) const;

private:
    std::map<int, MapItem*> map_;
};

} // namespace ruvedor
