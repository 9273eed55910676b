// The rate tool's network-trace reader on arbitrary text: rows in range with
// rising times, or an error, never a crash.
#include "tools/net_trace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const wexo::tools::NetTrace t =
        wexo::tools::parseNetTrace(std::string(reinterpret_cast<const char*>(data), size));
    if (t.rows.empty() == t.error.empty())
        abort();
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const wexo::tools::NetSample& s = t.rows[i];
        if (s.bandwidthKbps < 1 || s.lossPct < 0 || s.lossPct > 100 || (i > 0 && s.timeS <= t.rows[i - 1].timeS))
            abort();
    }
    return 0;
}
