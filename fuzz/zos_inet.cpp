// IPv6 and IPv4 text parsing on arbitrary text, and text forms that parse back.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "zos/zos_inet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256) return 0;
    // The copy adds the terminating NUL that the fuzzer's buffer does not have.
    std::string text(reinterpret_cast<const char *>(data), size);
    uint8_t addr[16];
    Zos_InetPton(ZOS_INET_TYPE_IPV4, text.c_str(), addr);
    if (Zos_InetPton(ZOS_INET_TYPE_IPV6, text.c_str(), addr) == 0) {
        char buf[64];
        uint8_t again[16];
        if (Zos_InetNtop(ZOS_INET_TYPE_IPV6, addr, buf, sizeof(buf)) != 0) __builtin_trap();
        // Compares addresses, not texts, because one IPv6 address has several spellings:
        // "0:0:0:0:0:0:0:1" may print as "::1".
        if (Zos_InetPton(ZOS_INET_TYPE_IPV6, buf, again) != 0 || memcmp(addr, again, 16) != 0) __builtin_trap();
    }
    // Uses the raw bytes as an address, since any 16 bytes form one. This reaches values that
    // random text seldom spells, so a failure in either direction traps.
    if (size >= 16) {
        char buf[64];
        uint8_t again[16];
        if (Zos_InetNtop(ZOS_INET_TYPE_IPV6, data, buf, sizeof(buf)) != 0) __builtin_trap();
        if (Zos_InetPton(ZOS_INET_TYPE_IPV6, buf, again) != 0 || memcmp(data, again, 16) != 0) __builtin_trap();
    }
    return 0;
}
