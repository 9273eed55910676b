// Small conversions and a log capture shared by the codec and text-form tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Common/Common.h"

namespace codec_test {

inline std::string bytes(const Common::Stream& s)
{
    int len = 0;
    const unsigned char* p = s.getData(len, 0);
    return std::string(reinterpret_cast<const char*>(p), (size_t)len);
}

inline Common::Stream stream(const std::string& s)
{
    return Common::Stream(reinterpret_cast<const unsigned char*>(s.data()), (int)s.size());
}

inline Common::String str(const std::string& s)
{
    return Common::String(s.data(), (int)s.size());
}

// The reason of the Common::Exception f throws, or "(no exception)".
inline std::string reasonOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Common::Exception& e) {
        return e.reason().c_str();
    }
    return "(no exception)";
}

// Records of level 1 and below written while it lives, as "level module text".
class LogCapture {
public:
    LogCapture()
    {
        records().clear();
        Common::setLogLevel(1);
        Common::setLogCallback(&LogCapture::keep);
    }
    ~LogCapture()
    {
        Common::setLogCallback(nullptr);
        Common::setLogLevel(-1);
    }
    const std::vector<std::string>& lines() const { return records(); }

private:
    static std::vector<std::string>& records()
    {
        static std::vector<std::string> r;
        return r;
    }
    static void keep(int level, const char* module, const Common::String& text)
    {
        records().push_back(std::to_string(level) + " " + module + " " + text.c_str());
    }
};

} // namespace codec_test
