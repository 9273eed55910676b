// The call-quality tool's reader of jitter-buffer statistics on arbitrary
// text: a sum or an error, never a crash.
#include "tools/jb_stats.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    wexo::tools::Concealment c;
    const bool ok = wexo::tools::sumConcealment(std::string(reinterpret_cast<const char*>(data), size), c);
    if (ok != c.error.empty() || !std::isfinite(c.ms) || c.ms < 0)
        abort();
    return 0;
}
