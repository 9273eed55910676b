// Doubly-linked list of untyped items. The list owns its items, never their
// payloads. Adding takes the list's lock; removing and walking do not.
#pragma once

namespace ruvedor {

class CriticalSectionWrapper;

class ListItem {
    friend class ListWrapper;

public:
    explicit ListItem(const void* ptr);
    explicit ListItem(unsigned int item);
    virtual ~ListItem();
    void* GetItem() const;
    unsigned int GetUnsignedItem() const;

protected:
    ListItem* next_;
    ListItem* prev_;

private:
    const void* itemPtr_;
    unsigned int item_;
};

class ListWrapper {
public:
    ListWrapper();
    virtual ~ListWrapper();
    ListWrapper(const ListWrapper&) = delete;
    ListWrapper& operator=(const ListWrapper&) = delete;

    unsigned int GetSize() const;
    int PushBack(const void* ptr);
    int PushBack(unsigned int itemId);
    int PushFront(const void* ptr);
    int PushFront(unsigned int itemId);
    int PopFront();
    int PopBack();
    bool Empty() const;
    ListItem* First() const;
    ListItem* Last() const;
    ListItem* Next(ListItem* item) const;
    ListItem* Previous(ListItem* item) const;
    // Unlinks and deletes item.
    int Erase(ListItem* item);
    // Links newItem after existingPreviousItem (which may be null only on an empty list).
    int Insert(ListItem* existingPreviousItem, ListItem* newItem);

private:
    void PushBackImpl(ListItem* item);
    void PushFrontImpl(ListItem* item);

    CriticalSectionWrapper* critSect_;
    ListItem* first_;
    ListItem* last_;
    unsigned int size_;
};

} // namespace ruvedor
