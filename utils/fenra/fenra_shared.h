// A counted reference to an object that counts its own holders (AddRef and
// Release, the object deleting itself when the last goes). Copies take a
// reference, destruction drops it; the count itself must be atomic in T.
#pragma once

#include <utility>

namespace fenra {

template <typename T>
class _SharedPtr {
public:
    _SharedPtr() = default;
    // Takes a new reference to p.
    explicit _SharedPtr(T *p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    // Takes over the reference the caller holds (a fresh object's first).
    static _SharedPtr adopt(T *p)
    {
        _SharedPtr s;
        s.p_ = p;
        return s;
    }
    _SharedPtr(const _SharedPtr &o) : _SharedPtr(o.p_) {}
    _SharedPtr(_SharedPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    _SharedPtr &operator=(_SharedPtr o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~_SharedPtr()
    {
        if (p_)
            p_->Release();
    }

    T *get() const { return p_; }
    T *operator->() const { return p_; }
    T &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const _SharedPtr &o) const { return p_ == o.p_; }
    void reset() { _SharedPtr().swap(*this); }
    void swap(_SharedPtr &o) noexcept { std::swap(p_, o.p_); }

private:
    T *p_ = nullptr;
};

} // namespace fenra
