// The transport's settings table and its file.
#include "utils/plon/plon_config.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "utils/plon/plon_log.h"

namespace plon {

namespace {

struct Setting {
    const char *key;
    double value;
    bool decimal;   // printed "%.3f", else "%d"
    const char *comment;
};

const Setting kSettings[] = {
    {"bitrate.client.fixed.download", -1, false,
     ";LOCAL, negative means bitRate will change by bitRate control, otherwise use fixed bitrate, kbps"},
    {"bitrate.client.fixed.upload", -1, false,
     ";LOCAL, negative means bitRate will change by bitRate control, otherwise use fixed bitrate, kbps"},
    {"bitrate.control.enable", 1, false,
     ";LOCAL, 0 means disable bitRate control, 1 means enable"},
    {"bitrate.max.recv.bwe", 1000000, false,
     ";LOCAL, the actor's upload bitrate can not larger than this value only if it's negative, kbps"},
    {"bitrate.max.send.bwe", 1000000, false,
     ";LOCAL, the actor's download bitrate can not larger than this value only if it's negative, kbps"},
    {"bitrate.min.recv.bwe", 100, false,
     ";LOCAL, the actor's upload bitrate can not larger than this value only if it's negative, kbps"},
    {"bitrate.min.send.bwe", 100, false,
     ";LOCAL, the actor's download bitrate can not larger than this value only if it's negative, kbps"},
    {"fec.audio.enable", 1, false,
     ";SERVER, 0 means disable audio's FEC protection, 1 means enable"},
    {"fec.video.enable", 1, false,
     ";SERVER, 0 means disable video's FEC protection for T0, 1 means enable"},
    {"nack.high.rtt.threshold", 600, false,
     ";LOCAL, NACK will not be sent when the RTT is large than nack_high_rtt_threshold ms"},
    {"nack.history.enable", 1, false,
     ";LOCAL, 0 means disable sending packets storage for NACK, 1 means enable"},
    {"nack.history.time", 600, false,
     ";LOCAL,NACK will not be sent when the packet received time is nack_history_time ms before"},
    {"nack.request.enable", 1, false,
     ";LOCAL, 0 means disable NACK request, 1 means enable"},
    {"overusing.init.capacity.slope", 0.015625, true,
     ";CLIENT, Slope of init capacity"},
    {"overusing.min.frame.period.len", 4, false,
     ";CLIENT, min frame period history len"},
    {"overusing.threshold.counter", 2, false,
     ";CLIENT, threshold of counter, if count larger than it, sender need to take action"},
    {"overusing.threshold.detector", 50, true,
     ";CLIENT, threshold of overusing detector, larger means more sensitive"},
    {"overusing.threshold.time", 100, false,
     ";CLIENT, threshold of time, if delta time larger than it, count plus one"},
    {"profile.video.quality.layer", 0, false,
     ";SERVER, video quality, 0 means JuniorVideoProfile, 1 means MiddleVideoProfile, 2 means HighVideoProfile"},
    {"screen.key.period", 0, false,
     ";SERVER, screen share key period in millisecond"},
    {"server.report.period", 2000, false,
     ";SERVER, server report period in millisecond, set 0 to turn off"},
    {"upbandwidth.detect.close.threshold", 90, false,
     ";LOCAL, send redundant packets to percent UPBANDWIDTH_DETECT_CLOSE_THRESHOLD of the TMMBR"},
    {"upbandwidth.detect.enable", 1, false,
     ";LOCAL, 0 means disable send bandwidth detection, 1 means enable"},
    {"upbandwidth.detect.max.time", 30000, false,
     ";LOCAL, one detection largest continue time"},
    {"upbandwidth.first.detect.interval", 30000, false,
     ";LOCAL, first detection largest continue time"},
    {"upbandwidth.first.detect.max.bitrate", 1200000, false,
     ";LOCAL, the smallest bitRate threshold of first detection"},
    {"upbandwidth.large.detect.interval", 30000, false,
     ";LOCAL, the interval between two detection when TMMBR is not dropped"},
    {"upbandwidth.small.detect.interval", 30000, false,
     ";LOCAL, the interval between two detection when TMMBR is dropped"},
    {"version", 4, false,
     ";config file only be valid when the version is correct"},
    {"video.key.period", 0, false,
     ";SERVER, video key period in millisecond"},
    {"video.max.slevel.decrease", 4, false,
     ";SERVER, max spatial level decrease: from clientreq to validreq. 0-3: 0 means no decrease"},
};

std::string printed(const Setting &s)
{
    char text[64];
    if (s.decimal)
        std::snprintf(text, sizeof text, "%.3f", s.value);
    else
        std::snprintf(text, sizeof text, "%d", static_cast<int>(s.value));
    return text;
}

// atoi's reading, with numbers beyond an int held at its bounds rather than
// wrapped (4294967300 must not pass for version 4).
int toInt(const std::string &text)
{
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

} // namespace

PLONConfig::PLONConfig() : lock_(fenra_mutex_new(FENRA_MUTEX_RECURSIVE))
{
    fenra::Lock hold(lock_);
    for (const Setting &s : kSettings) {
        comments_[s.key] = s.comment;
        values_[s.key] = printed(s);
    }
}

PLONConfig::~PLONConfig()
{
    values_.clear();
    comments_.clear();
    lock_ = fenra_mutex_term(lock_);
}

PLONConfig::Line PLONConfig::readLine(FILE *file, std::string &key, std::string &value, bool report)
{
    char line[1024];
    if (!file || !std::fgets(line, sizeof line, file))
        return Line::kEnd;
    if (line[0] == ';' || line[0] == '[' || line[0] == '\0')
        return Line::kSkipped;
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n'))
        line[--n] = '\0';
    if (n <= 1)
        return Line::kSkipped;
    const char *eq = std::strchr(line, '=');
    if (!eq || eq == line || eq == line + n - 1) {
        if (report)
            PLON_LOG(kLogWarn, "Invalid configFile");
        return Line::kSkipped;
    }
    key.assign(line, static_cast<size_t>(eq - line));
    value.assign(eq + 1);
    return Line::kPair;
}

int PLONConfig::GetKeyAndValue(FILE *file, std::string &key, std::string &value)
{
    return readLine(file, key, value, true) == Line::kPair ? 0 : -1;
}

bool PLONConfig::versionOf(FILE *file, std::string &version)
{
    if (!file)
        return false;
    std::rewind(file);
    bool found = false;
    std::string key, value;
    for (Line l; !found && (l = readLine(file, key, value, false)) != Line::kEnd;)
        if (l == Line::kPair && key == "version") {
            version = value;
            found = true;
        }
    std::rewind(file);
    return found;
}

bool PLONConfig::ValidFile(FILE *file)
{
    std::string version;
    return versionOf(file, version) && toInt(version) == kVersion;
}

int PLONConfig::GetConfigFromFile(const char *path, bool create)
{
    const char *p = path ? path : kFileName;
    FILE *file = std::fopen(p, "r");
    if (!file)
        return create ? SaveConfigToFile(p) : -1;
    std::string version;
    const bool hasVersion = versionOf(file, version);
    if (!hasVersion || toInt(version) != kVersion) {
        std::fclose(file);
        // Edits in such a file are lost to the rewrite: say so.
        if (hasVersion)
            TVM_LOG(kLogWarn, "Cfg: %s is of version %s, not %d: written anew", p, version.c_str(), kVersion);
        else
            TVM_LOG(kLogWarn, "Cfg: %s has no version: written anew", p);
        return SaveConfigToFile(p);
    }
    TVM_LOG(kLogDebug, "Cfg: Read %s", p);
    std::string key, value;
    for (Line l; (l = readLine(file, key, value, true)) != Line::kEnd;) {
        if (l != Line::kPair)
            continue;
        fenra::Lock hold(lock_);
        values_[key] = value;
        TVM_LOG(kLogDebug, "Cfg: %s=%s", key.c_str(), value.c_str());
    }
    std::fclose(file);
    return 0;
}

int PLONConfig::SaveConfigToFile(const char *path)
{
    const char *p = path ? path : kFileName;
    FILE *file = std::fopen(p, "w");
    if (!file) {
        TVM_LOG(kLogWarn, "can not open config file for wirting, filename=%s", p);
        return -1;
    }
    TVM_LOG(kLogDebug, "Cfg: Write %s", p);
    {
        fenra::Lock hold(lock_);
        for (const auto &[key, value] : values_) {
            const std::string record = comments_[key] + "\n" + key + "=" + value + "\n\n";
            std::fwrite(record.data(), 1, record.size(), file);
            TVM_LOG(kLogDebug, "Cfg: %s=%s", key.c_str(), value.c_str());
        }
    }
    // A full disk must not pass for a written file.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) {
        TVM_LOG(kLogWarn, "Cfg: Write %s failed", p);
        return -1;
    }
    return 0;
}

int PLONConfig::GetConfigValue(const char *key, std::string &value)
{
    fenra::Lock hold(lock_);
    auto it = key ? values_.find(key) : values_.end();
    if (it == values_.end()) {
        TVM_LOG(kLogFatal, "GetConfigValue, key=%s failed", key ? key : "(null)");
        return -1;
    }
    value = it->second;
    return 0;
}

int PLONConfig::GetConfigValue(const char *key, int &number)
{
    std::string text;
    if (GetConfigValue(key, text) != 0)
        return -1;
    number = toInt(text);
    return 0;
}

void PLONConfig::SetConfigValue(const char *key, const std::string &value)
{
    if (!key)
        return;
    fenra::Lock hold(lock_);
    values_[key] = value;
}

bool PLONConfig::RemoveConfigValue(const char *key)
{
    fenra::Lock hold(lock_);
    return key && values_.erase(key) > 0;
}

std::vector<std::pair<std::string, std::string>> PLONConfig::Values()
{
    fenra::Lock hold(lock_);
    return {values_.begin(), values_.end()};
}

} // namespace plon
