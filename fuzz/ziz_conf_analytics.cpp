// Feeds bytes to the analytics sink's packet reader. The first byte picks the way in: the log
// lines alone; a packet body under fixed headers, signed for whatever it holds (so the frame
// reader is reached) with its declared size from the next two bytes; or a whole HTTP request
// as the sink parses it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/cloud/conf/analytics_packet.h"
#include "tests/support/cloud/conf/http_sinks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cloudtest::conf;
    if (size < 1)
        return 0;
    const std::map<std::string, std::string> keys = {{"ak1", "k"}};
    AnalyticsPacket out;
    std::string why;
    switch (data[0] % 3) {
    case 0: {
        std::vector<AnalyticsPacket::Log> logs;
        decodeAnalyticsLines(std::string(reinterpret_cast<const char*>(data + 1), size - 1), logs, why);
        break;
    }
    case 1: {
        if (size < 3)
            return 0;
        const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
        const std::map<std::string, std::string> headers = {
            {"x-log-compresstype", "lz4"},
            {"x-log-bodyrawsize", std::to_string(data[1] << 8 | data[2])},
            {"x-log-project", "p"},
            {"x-log-accessid", "ak1"},
            {"x-log-signature", analyticsSignature("k", body)}};
        decodeAnalytics("/logstores/s/shards/lb", headers, body, keys, out, why);
        break;
    }
    default: {
        HttpSinks::Request r;
        if (HttpSinks::parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1), r) == 0)
            decodeAnalytics(r.path, r.headers, r.body, keys, out, why);
        break;
    }
    }
    return 0;
}
