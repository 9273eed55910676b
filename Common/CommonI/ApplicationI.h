// The application object of the RPC runtime, as far as the call machinery uses it so far: its
// name, debug mode, settings and published statistics. Settings and statistics take their own
// mutex; everything else is fixed at construction.
#pragma once

#include <map>
#include <mutex>

#include "Common/Common.h"

namespace Common {

class ApplicationI : virtual public Shared {
public:
    explicit ApplicationI(const String& name, bool debug = false) : _name(name), _debug(debug) {}

    String getAppName() const { return _name; }
    bool isDebug() const { return _debug; }

    void setConfig(const String& key, const String& value);
    bool getAppConfig(const String& key, String& value);
    // The value, or 0 when absent or not a number.
    int getAppConfigAsInt(const String& key);
    // Leaves value unchanged when the key is absent.
    bool getAppConfigAsInt(const String& key, int& value);
    bool getConfigAsInt(const String& key, int& value) { return getAppConfigAsInt(key, value); }

    void setStatisticsLong(const String& key, long long value);
    void setStatistics(const String& key, const String& value);
    // The published text of a statistic; false when never published.
    bool getStatistics(const String& key, String& value);

private:
    String _name;
    bool _debug;
    std::mutex _mutex;
    StrStrMap _configs;
    StrStrMap _statistics;
};

} // namespace Common
