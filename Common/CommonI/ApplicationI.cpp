// Application settings and statistics (see ApplicationI.h).
#include "Common/CommonI/ApplicationI.h"

namespace Common {

void ApplicationI::setConfig(const String& key, const String& value)
{
    std::lock_guard<std::mutex> g(_mutex);
    _configs[key] = value;
}

bool ApplicationI::getAppConfig(const String& key, String& value)
{
    std::lock_guard<std::mutex> g(_mutex);
    auto it = _configs.find(key);
    if (it == _configs.end())
        return false;
    value = it->second;
    return true;
}

int ApplicationI::getAppConfigAsInt(const String& key)
{
    int v = 0;
    getAppConfigAsInt(key, v);
    return v;
}

bool ApplicationI::getAppConfigAsInt(const String& key, int& value)
{
    String text;
    if (!getAppConfig(key, text))
        return false;
    value = text.toInt(0);
    return true;
}

void ApplicationI::setStatisticsLong(const String& key, long long value) { setStatistics(key, String(value)); }

void ApplicationI::setStatistics(const String& key, const String& value)
{
    std::lock_guard<std::mutex> g(_mutex);
    _statistics[key] = value;
}

bool ApplicationI::getStatistics(const String& key, String& value)
{
    std::lock_guard<std::mutex> g(_mutex);
    auto it = _statistics.find(key);
    if (it == _statistics.end())
        return false;
    value = it->second;
    return true;
}

} // namespace Common
