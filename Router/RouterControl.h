// Bodies of the router control messages a router item reads and writes (after the code byte):
// the cost report and the channel-unreachable notice. Readers take outside input: they refuse
// anything cut, oversized or with a wrong digest and never throw.
#pragma once

#include <vector>

#include "Common/RouterAgent.h"

namespace Common {

// Overflow per level, router id -> transit cost, client pair -> cost. False (outputs partly
// filled) when the body does not hold all three.
bool readCostReport(const Stream& body, LevelOverflow& overflow, LevelCostMap& routers, ClientClientCostMap& clients);

// Channel numbers (4 bytes each, big-endian) then 32 lowercase hex digits of the MD5 of those
// bytes and the shared 19-character text. False unless the size is at least 36, a multiple of
// 4, and the digest matches.
bool readChannelUnreach(const Stream& body, std::vector<unsigned>& channels);

// The whole control payload naming one channel: code 6, the number, the digest.
Stream channelUnreachPayload(unsigned channel);

} // namespace Common
