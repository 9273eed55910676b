// The stream manager's quality-event subscribers over the engine double: the
// fan-out to every known channel (slots, the local video, the shared receive
// and screen channels, never the merged ones), the list a channel opened
// later receives in ascending code order, the refusals and the null callback.
// wexo:sanitize
#include <algorithm>

#include "tests/client/media/stream_manager_fixture.h"
#include "utils/plon/plon_log.h"

namespace stream_manager_kelvra_test {
namespace {

using stream_manager_test::dbl;
using stream_manager_test::mergedSendCb;
using stream_manager_test::sendCb;
using stream_manager_test::StreamManagerTest;
using tvmc::StreamManager;

struct Heard {
    std::vector<int> codes;
    static void cb(void *cookie, int code, const char *, int) { static_cast<Heard *>(cookie)->codes.push_back(code); }
};

std::vector<std::string> withPrefix(const std::vector<std::string> &calls, const std::string &prefix)
{
    std::vector<std::string> v;
    for (auto &c : calls)
        if (c.rfind(prefix, 0) == 0)
            v.push_back(c);
    return v;
}

class StreamManagerKelvra : public StreamManagerTest {};

TEST_F(StreamManagerKelvra, RefusalsWithoutACallback)
{
    StreamManager &m = make();
    Heard h;
    EXPECT_EQ(m.KelvraSubscribeEvent(&h, 5), -30135);
    EXPECT_EQ(m.KelvraUnsubscribeEvent(&h, 5), -30135);
    EXPECT_TRUE(dbl().take().empty());
}

TEST_F(StreamManagerKelvra, FanOutReachesEveryKnownChannel)
{
    StreamManager &m = make();
    uint8_t rtp[20] = {0x80, 111};
    m.onAudioReceived("ann", rtp, sizeof(rtp));
    const uint32_t slot = m.slots()[0].channel;
    const int64_t bob = m.getVideoChannel("bob", false, sendCb, 0, false);
    const uint32_t me = m.videoSenderId();
    const int64_t screen = m.getScreenChannel("cid", false, sendCb);
    const int64_t merged = m.getMergedVideoChannel(0, 2, 1, "u", false, 0, mergedSendCb);
    ASSERT_GT(merged, 0);
    dbl().take();
    Heard h;
    EXPECT_EQ(m.KelvraSetCallback(&h, Heard::cb, true, false), 0);
    auto calls = dbl().take();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "Mvc_KelvraSetCallback(" + std::to_string(slot) + ",p,fn,1,0)",
                         "Mvd_KelvraSetCallback(" + std::to_string(me) + ",w,fn,1,0)",
                         "Mvd_KelvraSetCallback(" + std::to_string(bob) + ",w,fn,1,0)",
                         "Mvd_KelvraSetCallback(" + std::to_string(screen) + ",w,fn,1,0)"}))
        << "slots, local video, receive videos, screens; the merged channel never";
    EXPECT_EQ(m.KelvraSubscribeEvent(&h, 121), 0);
    EXPECT_EQ(dbl().raiseEvent(false, slot, 121), 1);
    EXPECT_EQ(dbl().raiseEvent(true, static_cast<uint32_t>(bob), 121), 1);
    EXPECT_EQ(dbl().raiseEvent(true, static_cast<uint32_t>(bob), 122), 0);
    EXPECT_EQ(h.codes, (std::vector<int>{121, 121}));

    // One failing channel: all are still tried, -30004, the error recorded.
    dbl().take();
    dbl().setResultOnce("Mvd_KelvraSubscribeEvent", -22103);
    dbl().setLastError("22103B07.", "no stream");
    EXPECT_EQ(m.KelvraSubscribeEvent(&h, 122), -30004);
    EXPECT_EQ(withPrefix(dbl().take(), "Mvd_KelvraSubscribeEvent").size(), 3u);
    std::string code, message;
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(message, "no stream");

    // The null callback goes to every channel too and ends the cookie's calls.
    dbl().setResult("Mvd_KelvraSubscribeEvent", 0);
    EXPECT_EQ(m.KelvraSetCallback(&h, nullptr, false, false), 0);
    EXPECT_EQ(withPrefix(dbl().take(), "Mvd_KelvraSetCallback").size(), 3u);
    h.codes.clear();
    EXPECT_EQ(dbl().raiseEvent(false, slot, 121), 0);
    EXPECT_EQ(dbl().raiseEvent(true, static_cast<uint32_t>(bob), 121), 0);
    EXPECT_TRUE(h.codes.empty());
    EXPECT_EQ(m.KelvraSubscribeEvent(&h, 121), -30135) << "the entry went with its callback";
}

TEST_F(StreamManagerKelvra, ChannelsOpenedLaterGetTheListInAscendingOrder)
{
    StreamManager &m = make();
    Heard h, g;
    ASSERT_EQ(m.KelvraSetCallback(&h, Heard::cb, false, true), 0);
    for (int code : {9, 3, 5, 5})
        EXPECT_EQ(m.KelvraSubscribeEvent(&h, code), 0);
    dbl().take();
    const int64_t bob = m.getVideoChannel("bob", false, sendCb, 0, false);
    ASSERT_GT(bob, 0);
    const std::string b = std::to_string(bob);
    EXPECT_EQ(withPrefix(dbl().take(), "Mvd_Kelvra"),
              (std::vector<std::string>{"Mvd_KelvraRegister(100,1)", // the sender opened on the way
                                        "Mvd_KelvraRegister(" + b + ",1)", "Mvd_KelvraSetCallback(" + b + ",w,fn,0,1)",
                                        "Mvd_KelvraSubscribeEvent(" + b + ",w,3)",
                                        "Mvd_KelvraSubscribeEvent(" + b + ",w,5)",
                                        "Mvd_KelvraSubscribeEvent(" + b + ",w,9)"}))
        << "code 5 subscribed twice is kept once";
    EXPECT_EQ(dbl().codes(true, static_cast<uint32_t>(bob), &h), (std::set<int>{3, 5, 9}));

    // -1 empties the codes, the callback stays: a later channel gets only the callback.
    EXPECT_EQ(m.KelvraUnsubscribeEvent(&h, -1), 0);
    EXPECT_TRUE(dbl().codes(true, static_cast<uint32_t>(bob), &h).empty());
    ASSERT_EQ(m.KelvraSetCallback(&g, Heard::cb, false, false), 0);
    dbl().take();
    uint8_t rtp[20] = {0x80, 111};
    m.onAudioReceived("ann", rtp, sizeof(rtp));
    const std::string s = std::to_string(m.slots()[0].channel);
    auto calls = withPrefix(dbl().take(), "Mvc_KelvraS");
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"Mvc_KelvraSetCallback(" + s + ",p,fn,0,0)",
                                               "Mvc_KelvraSetCallback(" + s + ",p,fn,0,1)"}))
        << "two cookies; no codes left";
}

TEST_F(StreamManagerKelvra, QualityDataOfAnActorsSlot)
{
    StreamManager &m = make();
    uint8_t rtp[20] = {0x80, 111};
    m.onAudioReceived("ann", rtp, sizeof(rtp));
    dbl().setText("Mvc_GetKelvraData", "{\"a\":1}");
    dbl().setText("Mvd_GetKelvraData", "{\"v\":1}");
    EXPECT_STREQ(m.GetAudioKelvraData("ann", 1, 2, 3), "{\"a\":1}");
    EXPECT_EQ(m.GetAudioKelvraData("bob", 1, 2, 3), nullptr);
    EXPECT_EQ(m.GetAudioKelvraData("", 1, 2, 3), nullptr) << "a never used slot has no channel";
    EXPECT_STREQ(m.GetVideoKelvraData(100u, 1, 2, 3), "{\"v\":1}");
}

} // namespace
} // namespace stream_manager_kelvra_test
