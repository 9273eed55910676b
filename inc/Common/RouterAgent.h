// Value types that the routers' RPC interface carries: per-level costs and overflow values,
// path and client qualities. Plain records; their stream codecs sit beside the router proxy.
#pragma once

#include <cstdint>

#include "Common/Common.h"

namespace Common {

// One cost per service level 0-3, as a router reports it.
struct LevelCost {
    uint16_t _level0 = 0;
    uint16_t _level1 = 0;
    uint16_t _level2 = 0;
    uint16_t _level3 = 0;

    uint16_t operator[](int level) const
    {
        switch (level & 3) {
        case 0: return _level0;
        case 1: return _level1;
        case 2: return _level2;
        default: return _level3;
        }
    }
};

// One overflow value per service level 0-3.
struct LevelOverflow {
    uint8_t _level0 = 0;
    uint8_t _level1 = 0;
    uint8_t _level2 = 0;
    uint8_t _level3 = 0;

    uint8_t operator[](int level) const
    {
        switch (level & 3) {
        case 0: return _level0;
        case 1: return _level1;
        case 2: return _level2;
        default: return _level3;
        }
    }
};

// Quality of one path towards a remote client; -1 = not measured.
struct PathQuality {
    String _pathName;
    int32_t _delay = -1; // round trip, ms
    int16_t _sendLoss = -1;
    int16_t _recvLoss = -1;
};

// Path costs summed over the packets sent since the last client report.
struct ClientQuality {
    int32_t _sampleCount = 0;
    int64_t _costTotal = 0;
};

} // namespace Common
