// The repeat filter of the swap-calls exchange, on either side: the ids of the peer's requests
// seen lately, the 2048 newest of a window that slides forward. An id older than the window is a
// repeat too (a resend that lagged that far behind is not run again); one far ahead moves the
// window to it. A new epoch of the peer clears it.
#pragma once

#include <cstdint>

namespace cloudtest {

struct RequestWindow {
    uint32_t words[64] = {};
    uint32_t base = 0;
    int first = 0;

    void clear()
    {
        for (uint32_t& w : words)
            w = 0;
        base = 0;
        first = 0;
    }
    // True the first time an id comes.
    bool admit(uint32_t id)
    {
        uint32_t n = id - base;
        if (n >= 4096) {
            if (static_cast<int32_t>(n) < 0)
                return false;
            for (uint32_t& w : words)
                w = 0;
            base = id - 2016;
            first = 0;
            n = 2016;
        } else {
            while (n > 2047) {
                words[first] = 0;
                base += 32;
                first = (first + 1) % 64;
                n -= 32;
            }
        }
        uint32_t& w = words[(first + n / 32) % 64];
        const uint32_t bit = 1u << (n % 32);
        if (w & bit)
            return false;
        w |= bit;
        return true;
    }
};

} // namespace cloudtest
