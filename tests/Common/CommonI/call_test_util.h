// Helpers of the call-layer tests: byte views of streams and a connection data layer that
// records what it sends, hands up and closes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Common/CommonI/CallData.h"

namespace calltest {

inline std::string bytesOf(const Common::Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

inline Common::Stream streamOf(const std::string& s) { return Common::Stream(s.data(), static_cast<int>(s.size())); }

// refuseFrom >= 0 makes the transport refuse from that message on.
class Recorder : public Common::ConnectionData {
public:
    bool __onSendFragData(Common::Stream& m) override
    {
        if (refuseFrom >= 0 && static_cast<int>(sent.size()) >= refuseFrom)
            return false;
        sent.push_back(bytesOf(m));
        return true;
    }
    void __recvCallData(int type, Common::Stream& payload) override { received.emplace_back(type, bytesOf(payload)); }
    void __close(const Common::String& reason) override { closes.push_back(reason.c_str()); }
    Common::String getConnectInfo() override { return "test-conn"; }

    std::vector<std::string> sent;
    std::vector<std::pair<int, std::string>> received;
    std::vector<std::string> closes;
    int refuseFrom = -1;
};

} // namespace calltest
