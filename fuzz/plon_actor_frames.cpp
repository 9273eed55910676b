// What an actor reads from its server: datagrams (bindings, data from peers,
// runts) and the endpoint texts of the welcomes, with the properties the
// actor relies on checked on each.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "utils/fenra/fenra_actor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 4096)
        return 0;
    uint32_t own;
    memcpy(&own, data, 4);
    const uint8_t *datagram = data + 4;
    const size_t len = size - 4 > fenra::kMaxDatagram ? fenra::kMaxDatagram : size - 4;
    const fenra::ServerDatagram d = fenra::classifyDatagram(own, datagram, len);
    switch (d.kind) {
    case fenra::ServerDatagram::kStop:
        if (len >= 5)
            __builtin_trap();
        break;
    case fenra::ServerDatagram::kBinding:
        if (d.id == own || d.name.empty() || d.name.size() > fenra::kMaxName || d.name.size() + 8 != len)
            __builtin_trap();
        break;
    case fenra::ServerDatagram::kFromPeer:
        if (d.id == own || d.payload.size() + 4 != len)
            __builtin_trap();
        break;
    case fenra::ServerDatagram::kIgnored: break;
    }

    // The same bytes as an endpoint text from a welcome.
    const std::string text(reinterpret_cast<const char *>(datagram), size - 4);
    const std::string trimmed = fenra::trimmed(text);
    const std::string blank = "\b\t\n\r ";
    if (trimmed.size() > text.size() ||
        (!trimmed.empty() && (blank.find(trimmed.front()) != std::string::npos ||
                              blank.find(trimmed.back()) != std::string::npos)))
        __builtin_trap();
    std::string host;
    uint16_t port = 0;
    if (fenra::splitEndpoint(trimmed, host, port) && host.empty())
        __builtin_trap();
    const std::string replaced = fenra::replaceStar(trimmed, fenra::starHost("tcp://127.0.0.1:1"));
    if (trimmed.find('*') != std::string::npos && replaced.size() != trimmed.size() + 8)
        __builtin_trap();
    fenra::hostKey(trimmed);
    return 0;
}
