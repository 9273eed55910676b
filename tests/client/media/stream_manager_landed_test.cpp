// The stream manager over the landed voice and video channel C APIs (their
// adapters over the recording engine doubles of tests/mme/): the channels it
// opens get real quality-event recorders, and the subscriptions it fans out
// reach them; a null callback ends every call to its cookie, a channel opened
// later hears the codes subscribed before.
#include "client/media/stream_manager.h"
#include "tests/mme/mvcw_double.h"
#include "tests/mme/mvdw_double.h"
#include "mme/kelvra_mvcw.h"
#include "mme/kelvra_mvdw.h"

#include <memory>

namespace stream_manager_landed_test {
namespace {

using tvmc::StreamManager;

int sendCb(uint32_t, void *, const uint8_t *, int, int, uint32_t)
{
    return 0;
}

struct Heard {
    std::mutex mu;
    std::vector<int> codes;
    static void cb(void *cookie, int code, const char *, int)
    {
        auto *h = static_cast<Heard *>(cookie);
        std::lock_guard<std::mutex> g(h->mu);
        h->codes.push_back(code);
    }
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<int> v;
        v.swap(codes);
        return v;
    }
};

template <class S> void raise(S *s, int code)
{
    const int keys[2] = {-1, 0};
    const int values[2] = {0, code};
    s->pKelvra->KelvraRecord(keys, values, 2, false);
}

class StreamManagerLanded : public wexo::test::MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer([]() -> MvcwEngine * {
            return Mvcw_MakeVoiceEngine(wexo::test::g_voe = new wexo::test::RecordingVoe());
        });
        ASSERT_EQ(Mvc_TaskStart(), 0);
        Mvdw_SetEngineMaker([]() -> MvdwEngine * {
            return Mvdw_MakeVideoEngine(wexo::test::g_vie = new wexo::test::RecordingVie());
        });
        Mvd_CfgLocate()->ucInitCount = 0;
        ASSERT_EQ(Mvd_TaskStart(), 0);
        // The landed functions, less the encoder send levels, which the video
        // channel table does not fill yet (-22003 would close every channel).
        api_.Mvd_SetEncoderSendLevel = [](uint32_t, int, uint32_t) { return 0; };
        tvmc::setMmeApi(&api_);
        m_ = std::make_unique<StreamManager>();
        m_->init(&profile_, &user_, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        if (m_)
            m_->fin();
        m_.reset();
        StreamManager::term();
        tvmc::setMmeApi(nullptr);
        Mvd_TaskStop();
        Mvdw_SetEngineMaker(nullptr);
        stopLayer();
        MmeTest::TearDown();
    }
    uint32_t slotChannel(const char *actor)
    {
        uint8_t rtp[20] = {0x80, 111};
        m_->onAudioReceived(actor, rtp, sizeof(rtp));
        for (auto &s : m_->slots())
            if (s.actorId == actor)
                return s.channel;
        return 0;
    }
    tvmc::MmeApi api_;
    plon::MediaProfile profile_;
    int user_ = 0;
    std::unique_ptr<StreamManager> m_;
};

TEST_F(StreamManagerLanded, SubscriptionsReachTheRecordersAndANullCallbackEndsThem)
{
    const uint32_t voice = slotChannel("ann");
    ASSERT_GT(voice, 0u) << "a receive voice channel over the landed layer";
    const int64_t video = m_->getVideoChannel("bob", false, sendCb, 0, false);
    ASSERT_GT(video, 0) << "a receive video channel over the landed layer";
    ST_MVCW_STRM *vs = Mvcw_StrmFromId(voice);
    ST_MVDW_STRM *ds = Mvdw_StrmFromId(static_cast<uint32_t>(video));
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ds, nullptr);

    Heard h;
    EXPECT_EQ(m_->KelvraSetCallback(&h, Heard::cb, false, false), 0);
    EXPECT_EQ(m_->KelvraSubscribeEvent(&h, 121), 0);
    EXPECT_EQ(m_->KelvraSubscribeEvent(&h, 300), 0);
    raise(vs, 121);
    raise(ds, 300);
    raise(ds, 301);
    EXPECT_EQ(h.take(), (std::vector<int>{121, 300}));

    // A channel opened later hears the codes subscribed before.
    const int64_t later = m_->getVideoChannel("cid", false, sendCb, 0, false);
    ASSERT_GT(later, 0);
    raise(Mvdw_StrmFromId(static_cast<uint32_t>(later)), 300);
    EXPECT_EQ(h.take(), (std::vector<int>{300}));

    // The null callback: every recorder stops calling the cookie.
    EXPECT_EQ(m_->KelvraSetCallback(&h, nullptr, false, false), 0);
    raise(vs, 121);
    raise(ds, 300);
    raise(Mvdw_StrmFromId(static_cast<uint32_t>(later)), 300);
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(m_->KelvraSubscribeEvent(&h, 300), -30135);
}

} // namespace
} // namespace stream_manager_landed_test
