// Packets of the cloud log producer as the service's analytics sink reads them. A packet is one
// POST:
//   POST /logstores/<store>/shards/lb        (store: 1-128 of A-Z a-z 0-9 _ -)
//   x-log-compresstype: lz4
//   x-log-bodyrawsize: <the decompressed body's length, decimal>
//   x-log-project: <project>                 x-log-topic, x-log-source: optional
//   x-log-accessid: <access id>
//   x-log-signature: <HMAC-SHA256 of the body as sent, under the access key, 64 hex digits>
//   body: one LZ4 frame holding the logs, one compact JSON object a line (each line ends with
//   "\n"), every member a text: one log's key-value pairs in the order written.
// Bounds: 16 MiB decompressed, 4096 logs, 1024 pairs a log. Every refusal names its cause.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cloudtest::conf {

struct AnalyticsPacket {
    using Log = std::vector<std::pair<std::string, std::string>>;
    std::string store, project, topic, source, accessId;
    std::vector<Log> logs;
    std::string text; // the decompressed lines

    // The value of key in log i; empty when absent.
    std::string value(size_t i, const std::string& key) const;
};

constexpr size_t kAnalyticsRawLimit = 16 * 1024 * 1024;
constexpr size_t kAnalyticsLogLimit = 4096;
constexpr size_t kAnalyticsPairLimit = 1024;

// Whether a request of this path is meant for the analytics sink ("/logstores/...").
bool isAnalyticsPath(const std::string& path);

// One packet: path, headers (names in lower case) and body as they came, keys the access keys by
// access id. False with the reason in `why`.
bool decodeAnalytics(const std::string& path, const std::map<std::string, std::string>& headers,
                     const std::string& body, const std::map<std::string, std::string>& keys, AnalyticsPacket& out,
                     std::string& why);

// The logs of a packet's text (no compression, no signature); false with the reason.
bool decodeAnalyticsLines(const std::string& text, std::vector<AnalyticsPacket::Log>& out, std::string& why);

// The signature a producer sends for body under key (lower-case hex).
std::string analyticsSignature(const std::string& key, const std::string& body);

} // namespace cloudtest::conf
