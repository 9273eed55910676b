#include "Router/RouterControl.h"

#include <cstring>

#include "Common/Checksum.h"
#include "Common/Constants.h"
#include "Router/RouterPacket.h"
#include "Router/RouterWire.h"

namespace Common {

namespace {

String chanDigest(const unsigned char* numbers, int n)
{
    const int textLen = static_cast<int>(sizeof(kRouterUnreachChanText)) - 1;
    std::string text(reinterpret_cast<const char*>(numbers), static_cast<size_t>(n));
    text.append(kRouterUnreachChanText, static_cast<size_t>(textLen));
    return md5(String(text.data(), static_cast<int>(text.size())));
}

} // namespace

bool readCostReport(const Stream& body, LevelOverflow& overflow, LevelCostMap& routers, ClientClientCostMap& clients)
{
    try {
        IputStreamPtr in = IputStream::create(body);
        if (!in) return false;
        __read_LevelOverflow(in, overflow);
        __read_LevelCostMap(in, routers);
        __read_ClientClientCostMap(in, clients);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool readChannelUnreach(const Stream& body, std::vector<unsigned>& channels)
{
    const int s = body.size();
    if (s < 36 || s % 4 != 0) return false;
    int n = 0;
    const unsigned char* p = body.getData(n, 0);
    if (!p || n != s) return false;
    const String digest = chanDigest(p, s - 32);
    if (digest.size() != 32 || memcmp(digest.c_str(), p + s - 32, 32) != 0) return false;
    channels.clear();
    for (int i = 0; i + 4 <= s - 32; i += 4) channels.push_back(wire::get32(p + i));
    return true;
}

Stream channelUnreachPayload(unsigned channel)
{
    unsigned char number[4];
    wire::put32(number, channel);
    const String digest = chanDigest(number, 4);
    Stream out;
    out.putTail(static_cast<unsigned char>(RouterControl_ChannelUnreachable));
    out.putTail(number, 4);
    out.putTail(digest.c_str(), digest.size());
    return out;
}

} // namespace Common
