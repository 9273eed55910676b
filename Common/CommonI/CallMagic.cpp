// Call magics (see CallMagic.h).
#include "Common/CommonI/CallMagic.h"

#include "Common/Checksum.h"

namespace Common {

// Builds call magics by appending an atomic counter to a copy of a shared prefix.
CallMagic::CallMagic() : _counter(static_cast<int>(getRand(2147483647u))) {}

void CallMagic::setPrefix(const String& text)
{
    int len = 0;
    const char* p = text.getData(len, 0);
    MD5Context ctx;
    MD5_init(&ctx);
    MD5_update(&ctx, reinterpret_cast<const unsigned char*>(p), static_cast<uint32_t>(len));
    unsigned char digest[16];
    MD5_fini(digest, &ctx);
    // The digest is finished before locking, so prefix() waits only for the assignment.
    std::lock_guard<std::mutex> g(_mutex);
    _prefix = Stream(digest, 12);
}

Stream CallMagic::prefix()
{
    std::lock_guard<std::mutex> g(_mutex);
    return Stream(_prefix);
}

Stream CallMagic::next()
{
    Stream magic = prefix();
    // Atomic int arithmetic wraps at 2147483647 without undefined behaviour.
    magic.putTail(_counter.fetch_add(1));
    return magic;
}

} // namespace Common
