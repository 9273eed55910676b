// The channel manager over real channels, encoders and modules: ids, the
// shared encoder of a receive channel, groups, the voice link, and deletion
// while other threads use channels through scoped lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modules/utility/interface/process_thread.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"
#include "video_engine/vie_performance_monitor.h"
#include "voice_engine/main/interface/voe_base.h"

namespace {

using namespace ruvedor;
using wexo::test::apm::TraceLines;
using wexo::test::voe::RecordingAdm;

class VieChannelManagerTest : public ::testing::Test {
protected:
    VieChannelManagerTest() : monitor_(1), thread_(ProcessThread::CreateProcessThread())
    {
        manager_ = std::make_unique<ViEChannelManager>(1, 1, monitor_);
        manager_->SetModuleProcessThread(*thread_);
    }
    ~VieChannelManagerTest() override
    {
        manager_.reset();
        ProcessThread::DestroyProcessThread(thread_);
    }
    int Create()
    {
        int id = -1;
        return manager_->CreateChannel(id) == 0 ? id : -1;
    }

    ViEPerformanceMonitor monitor_;
    ProcessThread* thread_;
    std::unique_ptr<ViEChannelManager> manager_;
};

TEST_F(VieChannelManagerTest, IdsAreTheLowestFreeUpTo320)
{
    TraceLines trace(kTraceError);
    EXPECT_EQ(Create(), 1);
    EXPECT_EQ(Create(), 2);
    EXPECT_EQ(Create(), 3);
    ASSERT_EQ(0, manager_->DeleteChannel(2));
    EXPECT_EQ(-1, manager_->DeleteChannel(2));
    EXPECT_EQ(Create(), 2);
    for (int expected = 4; expected <= kViEMaxNumberOfChannels; ++expected)
        ASSERT_EQ(Create(), expected);
    trace.drain();
    int id = -1;
    EXPECT_EQ(-1, manager_->CreateChannel(id));
    EXPECT_EQ(-1, manager_->CreateChannel(id, 1, false));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(TraceLines::count(trace.drain(), "Max number of channels reached: 320"), 2u);
}

TEST_F(VieChannelManagerTest, AReceiveChannelSharesTheEncoderUntilItGoes)
{
    TraceLines trace(kTraceInfo);
    ASSERT_EQ(Create(), 1);
    int receive = -1;
    ASSERT_EQ(0, manager_->CreateChannel(receive, 1, false));
    ASSERT_EQ(receive, 2);
    int send = -1;
    ASSERT_EQ(0, manager_->CreateChannel(send, 1, true));
    ViEEncoder* encoder = nullptr;
    {
        ViEChannelManagerScoped scoped(*manager_);
        encoder = scoped.Encoder(1);
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(scoped.Encoder(receive), encoder);
        EXPECT_NE(scoped.Encoder(send), encoder);
        EXPECT_TRUE(scoped.ChannelUsingViEEncoder(1));
        EXPECT_FALSE(scoped.ChannelUsingViEEncoder(send));
        std::list<ViEChannel*> users;
        scoped.ChannelsUsingViEEncoder(1, &users);
        EXPECT_EQ(users, (std::list<ViEChannel*>{scoped.Channel(1), scoped.Channel(receive)}));
        EXPECT_FALSE(scoped.Channel(receive)->Sending());
        EXPECT_EQ(scoped.Channel(99), nullptr);
        EXPECT_EQ(scoped.Encoder(99), nullptr);
    }
    trace.drain();
    ASSERT_EQ(0, manager_->DeleteChannel(1));
    auto lines = trace.drain();
    EXPECT_EQ(TraceLines::count(lines, "ViEEncoder removed from map for channel 1, not deleted"), 1u);
    {
        ViEChannelManagerScoped scoped(*manager_);
        EXPECT_EQ(scoped.Encoder(receive), encoder);
        EXPECT_EQ(scoped.Encoder(receive)->Owner(), 1);
    }
    ASSERT_EQ(0, manager_->DeleteChannel(receive));
    EXPECT_EQ(TraceLines::count(trace.drain(), "ViEEncoder deleted for channel 2"), 1u);
    // The group lives on with the send channel.
    EXPECT_TRUE(manager_->SetRembStatus(send, true, true));
    EXPECT_TRUE(manager_->SetRembStatus(send, false, false));
}

TEST_F(VieChannelManagerTest, FailedCreationLeavesNoIdOrGroup)
{
    int id = -1;
    EXPECT_EQ(-1, manager_->CreateChannel(id, 5, false));
    EXPECT_FALSE(manager_->SetRembStatus(5, true, false));
    EXPECT_EQ(Create(), 1);
    TraceLines trace(kTraceError);
    EXPECT_EQ(-1, manager_->ConnectVoiceChannel(1, 0));
    EXPECT_EQ(TraceLines::count(trace.drain(), "No VoE set"), 1u);
    EXPECT_EQ(-1, manager_->DisconnectVoiceChannel(7));
}

TEST_F(VieChannelManagerTest, VoiceEngineLinksEveryChannel)
{
    RecordingAdm adm;  // outlives the engine
    VoiceEngine* voe = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(voe);
    ASSERT_EQ(0, base->Init(&adm));
    const int voice_channel = base->CreateChannel();
    ASSERT_GE(voice_channel, 0);
    ASSERT_EQ(Create(), 1);
    ASSERT_EQ(0, manager_->SetVoiceEngine(voe));
    EXPECT_EQ(manager_->GetVoiceEngine(), voe);
    EXPECT_EQ(-1, manager_->ConnectVoiceChannel(1, voice_channel + 5));
    EXPECT_EQ(0, manager_->ConnectVoiceChannel(1, voice_channel));
    {
        ViEChannelManagerScoped scoped(*manager_);
        EXPECT_EQ(scoped.Channel(1)->VoiceChannel(), voice_channel);
    }
    EXPECT_EQ(0, manager_->DisconnectVoiceChannel(1));
    {
        ViEChannelManagerScoped scoped(*manager_);
        EXPECT_EQ(scoped.Channel(1)->VoiceChannel(), -1);
    }
    ASSERT_EQ(0, manager_->SetVoiceEngine(nullptr));
    base->DeleteChannel(voice_channel);
    base->Terminate();
    base->Release();
    EXPECT_TRUE(VoiceEngine::Delete(voe));
}

TEST_F(VieChannelManagerTest, DeletionWaitsForScopedReaders)
{
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Create(), i + 1);
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            while (!stop) {
                ViEChannelManagerScoped scoped(*manager_);
                for (int id = 1; id <= 4; ++id) {
                    ViEChannel* channel = scoped.Channel(id);
                    if (channel) {
                        channel->Sending();
                        channel->VoiceChannel();
                        ++lookups;
                    }
                }
                (void)r;
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        const int id = round % 4 + 1;
        ASSERT_EQ(0, manager_->DeleteChannel(id));
        int again = -1;
        ASSERT_EQ(0, manager_->CreateChannel(again));
        ASSERT_EQ(again, id);
    }
    EXPECT_TRUE(wexo::test::waitFor([&] { return lookups.load() > 100; }));
    stop = true;
    for (auto& t : readers)
        t.join();
}

} // namespace
