// Fixture pieces of the multipath tests: the tick source on a fake clock, a listener that
// records what a selector sends and delivers, and packets made by hand.
#pragma once

#include "arc/Client/Mpath/MpathI.h"
#include "tests/support/test_support.h"

#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace Common {
// Texts in failure messages.
inline void PrintTo(const String& s, std::ostream* os) { *os << '"' << s.c_str() << '"'; }
} // namespace Common

namespace mpath_test {

using Common::Handle;
using Common::Stream;
using Common::String;

// Drives Common::getCurTicks from a fake clock while alive.
class FakeTicks {
public:
    explicit FakeTicks(int64_t startMs = 100000) : clock(startMs)
    {
        clock.makeCurrent();
        Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
    }
    ~FakeTicks() { Common::setTickSource(nullptr); }
    void advance(int ms) { clock.advanceMs(ms); }
    uint32_t now() const { return static_cast<uint32_t>(clock.nowMs()); }

    wexo::test::FakeClock clock;
};

inline std::string bytes(const Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

inline Stream stream(const std::string& s) { return Stream(s.data(), static_cast<int>(s.size())); }

// Keeps every packet a selector sends (the head put on, as on the wire) and every payload it
// delivers; `forward`, when set, takes each sent packet instead of the list.
class Recorder : public Mpath::MpathListener {
public:
    struct Sent {
        Mpath::MpathPacket head;
        std::string wire; // head and payload
    };
    struct Got {
        int path;
        unsigned char id;
        std::string data;
    };
    void onSendPacket(Mpath::MpathPacket& head, Stream& data) override
    {
        head.encodeHead(data);
        if (forward) {
            forward(head, data);
            return;
        }
        std::lock_guard<std::mutex> g(mu);
        sent.push_back({head, bytes(data)});
    }
    void onRecvData(int path, unsigned char id, Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        got.push_back({path, id, bytes(data)});
    }
    std::vector<Sent> takeSent()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Sent> out;
        out.swap(sent);
        return out;
    }
    std::vector<Got> takeGot()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Got> out;
        out.swap(got);
        return out;
    }

    std::function<void(Mpath::MpathPacket&, Stream&)> forward;
    std::mutex mu;
    std::vector<Sent> sent;
    std::vector<Got> got;
};

// A selector of its own driver with its recorder.
struct Side {
    explicit Side(bool clientSide = true, bool swapPaths = true)
        : driver(Mpath::MpathDriver::create().dynamicCast<Mpath::MpathDriverI>()), recorder(new Recorder)
    {
        selector = driver->createSelector(recorder.get(), clientSide, swapPaths).dynamicCast<Mpath::MpathSelectorI>();
    }
    ~Side() { selector->close(); }
    Handle<Mpath::MpathChannelI> channel(int path) const { return selector->_channels[path]; }
    String stat(const char* key) const
    {
        String v;
        return selector->getStatistic(key, v) ? v : String("none");
    }

    Handle<Mpath::MpathDriverI> driver;
    Handle<Recorder> recorder;
    Handle<Mpath::MpathSelectorI> selector;
};

// A whole payload of stream `id` with these data bytes, as the channel receives it.
inline Stream payload(unsigned char id, const std::string& data)
{
    Stream s = stream(data);
    s.putHead(id);
    return s;
}

} // namespace mpath_test
