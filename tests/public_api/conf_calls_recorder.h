// A conference bridge table whose C calls are recorded, one line each
// ("name arguments", a null text as NULL), for the tests of the channel and
// the engine's facade: the int calls answer `answer`, the screen capture
// `captureAnswer`, joins `joinAnswer` (after `onJoin` ran, when set); a
// member's statistics are `memberStatistics` (nil: none), the conference's
// sections none.
#pragma once

#include "public_api/ziz_media_channel_engine.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace public_api_test {

struct ConfCalls {
    static ConfCalls &instance()
    {
        static ConfCalls *c = new ConfCalls;
        return *c;
    }
    static std::string s(const char *t) { return t ? t : "NULL"; }
    static std::string n(long long v) { return std::to_string(v); }
    static int add(std::string line)
    {
        ConfCalls &c = instance();
        std::lock_guard<std::mutex> l(c.mu);
        c.lines.push_back(std::move(line));
        return c.answer;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    // The answers back to their defaults, the lines forgotten.
    void reset()
    {
        take();
        std::lock_guard<std::mutex> l(mu);
        answer = 0;
        captureAnswer = 0;
        joinAnswer = 0x2000005;
        joinJson.clear();
        memberStatistics = nullptr;
        onJoin = nullptr;
    }

    std::mutex mu;
    std::vector<std::string> lines;
    int answer = 0;
    int captureAnswer = 0;
    unsigned joinAnswer = 0x2000005;
    std::string joinJson; // of the last join
    const char *memberStatistics = nullptr;
    std::function<void()> onJoin; // set and cleared while no join runs
};

// The landed table with the conference calls of a channel recorded.
inline wexo::api::ZizConfCalls recordingConfCalls()
{
    using C = ConfCalls;
    wexo::api::ZizConfCalls c = wexo::api::ZizConfCalls::real();
    c.confJoinRoom = [](unsigned region, const char *room, unsigned long, const char *name, int video,
                        const char *parms) {
        C::add("joinRoom " + C::n(region) + " " + C::s(room) + " " + C::s(name) + " " + C::n(video));
        if (C::instance().onJoin)
            C::instance().onJoin();
        std::lock_guard<std::mutex> l(C::instance().mu);
        C::instance().joinJson = C::s(parms);
        return C::instance().joinAnswer;
    };
    c.confLeave = [](unsigned id) { return C::add("leave " + C::n(id)); };
    c.confStartSend = [](unsigned id, unsigned opt) { return C::add("startSend " + C::n(id) + " " + C::n(opt)); };
    c.confStopSend = [](unsigned id, unsigned opt) { return C::add("stopSend " + C::n(id) + " " + C::n(opt)); };
    c.confCommand = [](unsigned id, const char *name, const char *parms) {
        return C::add("command " + C::n(id) + " " + C::s(name) + " " + C::s(parms));
    };
    c.confSetVideoCapture = [](unsigned id, const char *name) {
        return C::add("setVideoCapture " + C::n(id) + " " + C::s(name));
    };
    c.confSubscribeAudio = [](unsigned id, int on) { return C::add("subscribeAudio " + C::n(id) + " " + C::n(on)); };
    c.confSetMicMute = [](unsigned id, int on) { return C::add("setMicMute " + C::n(id) + " " + C::n(on)); };
    c.confSetScreenCapture = [](unsigned id, const char *name) {
        C::add("setScreenCapture " + C::n(id) + " " + C::s(name));
        return C::instance().captureAnswer;
    };
    c.confSetScreenUser = [](unsigned id, const char *uri, const char *parms) {
        return C::add("setScreenUser " + C::n(id) + " " + C::s(uri) + " " + C::s(parms));
    };
    c.confSetAdaptiveAspect = [](unsigned id, int on, float ratio) {
        return C::add("setAdaptiveAspect " + C::n(id) + " " + C::n(on) + " " + std::to_string(ratio));
    };
    c.confSubscribeUserAudio = [](unsigned id, const char *uri, int on) {
        return C::add("subscribeUserAudio " + C::n(id) + " " + C::s(uri) + " " + C::n(on));
    };
    c.confGetStatistics = [](unsigned id, const char *name, const char *uri) -> const char * {
        C::add("getStatistics " + C::n(id) + " " + C::s(name) + " " + C::s(uri));
        return uri ? C::instance().memberStatistics : nullptr;
    };
    c.confSendText = [](unsigned id, const char *uri, const char *text) {
        return C::add("sendText " + C::n(id) + " " + C::s(uri) + " " + C::s(text));
    };
    c.userFormUri = [](int, const char *) -> const char * { return nullptr; };
    c.ueDbSetChannelUid = [](const char *) { return 0; };
    c.console = [](const char *) {};
    return c;
}

} // namespace public_api_test
