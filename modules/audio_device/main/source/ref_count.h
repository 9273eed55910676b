// Adds an atomic reference count to T: AddRef and Release return the new
// count, and the last Release deletes the object. The count starts at 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace ruvedor {

template <class T>
class RefCountImpl final : public T {
public:
    template <typename... Args>
    explicit RefCountImpl(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }
    virtual int32_t AddRef() { return _refCount.fetch_add(1) + 1; }
    virtual int32_t Release()
    {
        const int32_t count = _refCount.fetch_sub(1) - 1;
        if (count == 0)
            delete this;
        return count;
    }

private:
    ~RefCountImpl() {}

    std::atomic<int32_t> _refCount{0};
};

} // namespace ruvedor
