// Feeds bytes to the router proxy's _end members (first byte: operation, second: result code)
// and to the router value-type readers; none of them may throw or crash.
#include <cstddef>
#include <cstdint>

#include "Common/RouterAgent.h"

using namespace Common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    Stream body(data + 2, (int)size - 2);
    body.putHead((unsigned char)0);
    IputStreamPtr in = IputStream::create(body);
    // Result codes of every kind, and versions 0, 1 and others.
    const int rslt = ((data[1] >> 4) << 16) | (data[1] & 3);
    IntStrMap map;
    String text;
    int a = 0, b = 0;
    LevelCost c1, c2;
    PathQualityVec qualities;
    switch (data[0] % 16) {
    case 0: RouterClientAgent::clientLoad_end(rslt, in, map, text); break;
    case 1: RouterClientAgent::clientConnect1_end(rslt, in, a); break;
    case 2: RouterClientAgent::clientConnect2_end(rslt, in, a, c1, c2, text); break;
    case 3: RouterClientAgent::clientConnect3_end(rslt, in, a, b); break;
    case 4: RouterClientAgent::clientConnect4_end(rslt, in, a, b, c1, c2, text); break;
    case 5: RouterClientAgent::clientPortStates_end(rslt, in, map); break;
    case 6: RouterClientAgent::clientPathQualitys_end(rslt, in, text, qualities); break;
    case 7: RouterClientAgent::clientUploadLog_end(rslt, in); break;
    case 8: RouterClientAgent::clientChannelBind_end(rslt, in, a, b); break;
    default:
        try {
            switch (data[0] % 16) {
            case 9: { LevelCostMap v; __read_LevelCostMap(in, v); break; }
            case 10: { ClientClientCostMap v; __read_ClientClientCostMap(in, v); break; }
            case 11: { __read_PathQualityVec(in, qualities); break; }
            case 12: { LevelOverflow v; __read(in, v); break; }
            case 13: { ClientClientCostKey v; __read_ClientClientCostKey(in, v); break; }
            default: {
                // A cost report's body: overflow, router costs, client-pair costs.
                LevelOverflow o;
                LevelCostMap m;
                ClientClientCostMap cm;
                __read_LevelOverflow(in, o);
                __read_LevelCostMap(in, m);
                __read_ClientClientCostMap(in, cm);
                break;
            }
            }
        } catch (const Exception&) {
        }
    }
    return 0;
}
