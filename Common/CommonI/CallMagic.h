// Call ids ("magic") of an application: a 12-byte prefix (the first bytes of an MD5 digest of a
// text that includes a random part) and a 32-bit counter, appended big-endian: 16 bytes a call.
// Threads: the prefix is replaced under a leaf lock; the counter advances atomically.
#pragma once

#include <atomic>
#include <mutex>

#include "Common/Common.h"

namespace Common {

class CallMagic {
public:
    CallMagic();
    // The prefix becomes the first 12 bytes of the MD5 digest of text.
    void setPrefix(const String& text);
    Stream next();
    Stream prefix();

private:
    std::mutex _mutex;
    Stream _prefix;
    std::atomic<int> _counter;
};

} // namespace Common
