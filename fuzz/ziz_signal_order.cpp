// Feeds the room carrier's ordering (ziz/PLON/SignalOrder.h) numbers as the service or a client
// sends them in the call parameter "sq": the input is lines of "<seq> <id>"; every item taken is
// handed on at most once, and only items that were taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "ziz/PLON/SignalOrder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PLON::SignalOrder<int> order;
    std::set<int> taken, handed;
    const std::string in(reinterpret_cast<const char *>(data), size);
    int id = 0;
    for (size_t at = 0; at <= in.size() && id < 4096;) {
        size_t nl = in.find('\n', at);
        if (nl == std::string::npos)
            nl = in.size();
        const std::string line = in.substr(at, nl - at);
        at = nl + 1;
        taken.insert(++id);
        for (int h : order.take(line.substr(0, line.find(' ')), id))
            if (!taken.count(h) || !handed.insert(h).second)
                std::abort();
    }
    return 0;
}
