// Server reports as a channel's transport hands them over: plain or
// compressed, of any length. A kept compressed report never passes the limit, and a
// report that is not kept leaves the previous one in place.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "client/media/tvm_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    static std::unique_ptr<tvmc::TvmChannel> channel =
        std::make_unique<tvmc::TvmChannel>(nullptr, "room", "room", nullptr);
    const uint8_t seed[] = {0, 'o', 'k'};
    channel->OnServerReportUpdate(seed, sizeof seed);
    channel->OnServerReportUpdate(data, static_cast<uint32_t>(size));
    const std::string report = channel->ServerReport();
    if (size >= 1 && data[0] == 1 && report.size() > tvmc::TvmChannel::kMaxServerReport)
        __builtin_trap();
    if (size >= 1 && data[0] == 0 && report != std::string(reinterpret_cast<const char *>(data) + 1, size - 1))
        __builtin_trap();
    if ((size == 0 || data[0] > 1) && report != "ok")
        __builtin_trap();
    (void)channel->GetStatistics();
    return 0;
}
