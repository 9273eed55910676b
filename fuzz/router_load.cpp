// A server-group load answer as the router client files it: the "clientLoad" reply is read, then
// every router's endpoint list goes through the "dr" rewriting towards the contacted endpoint and
// the backup marking. Nothing may throw, crash or hang. First byte: result version, backup flag
// and the contacted endpoint's form.
#include <cstddef>
#include <cstdint>

#include "Common/EndpointText.h"
#include "Router/RouterClientI.h"

using namespace Common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    Stream body(data + 1, static_cast<int>(size) - 1);
    body.putHead(static_cast<unsigned char>(0));
    IputStreamPtr in = IputStream::create(body);
    IntStrMap routers;
    String group;
    if (!RouterClientAgent::clientLoad_end(flags & 1, in, routers, group)) return 0;
    static const char* const kContacted[] = {"udp -h 127.0.0.1 -p 5000", "tcp -h ::1 -p 80", "udp -h [::1] -p 1"};
    Endpoint contacted;
    const bool have = decodeEndpoint(kContacted[(flags >> 2) % 3], contacted);
    for (auto& [id, text] : routers) {
        bool matched = false;
        loadedRouterText(text, have && (flags & 2) ? &contacted : nullptr, flags & 0x10, matched);
    }
    return 0;
}
