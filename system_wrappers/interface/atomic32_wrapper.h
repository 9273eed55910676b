// 32-bit counter with atomic, fully fenced increments and decrements.
#pragma once

#include <atomic>
#include <cstdint>

namespace ruvedor {

class Atomic32Wrapper {
public:
    explicit Atomic32Wrapper(int32_t initialValue = 0) : value_(initialValue) {}
    ~Atomic32Wrapper() {}
    Atomic32Wrapper(const Atomic32Wrapper&) = delete;
    Atomic32Wrapper& operator=(const Atomic32Wrapper&) = delete;

    // Return the new value.
    int32_t operator++() { return value_.fetch_add(1, std::memory_order_seq_cst) + 1; }
    int32_t operator--() { return value_.fetch_sub(1, std::memory_order_seq_cst) - 1; }
    // Plain store and load.
    Atomic32Wrapper& operator=(int32_t value)
    {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    int32_t Value() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> value_;
};

} // namespace ruvedor
