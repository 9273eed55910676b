// The actors under concurrent use (run under ThreadSanitizer by
// scripts/test-tsan): engine threads send through the local actor and
// packets arrive at a remote one while the room's thread updates them, the
// channel's feedback arrives, the actor list's visitors and periodic pass
// run, the application drives the merged output, capturers and filters,
// the screen sharer changes and the actors are cleared.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/media/actor.h"
#include "client/media/actor_list.h"
#include "client/media/channel_manager.h"
#include "mme/mvdw_msg.h"
#include "tests/client/media/stream_manager_fixture.h"

namespace actor_threads_test {
namespace {

struct Outlet : tvmc::TranportMediaData {
    std::atomic<int> packets{0};
    int SendData(uint8_t, int, const uint8_t *, int, uint16_t, uint8_t) override
    {
        ++packets;
        return 0;
    }
};

class ActorThreadsTest : public stream_manager_test::StreamManagerTest {};

TEST_F(ActorThreadsTest, SendAndReceiveWhileUpdatedFedBackAndCleared)
{
    tvmc::StreamManager &sm = make();
    tvmc::ChannelManager channels{nullptr};
    channels.SetMediaProfile(&profile_);
    tvmc::ChannelPtr channel = channels.AddChannel("room", "A");
    Outlet outlet;
    auto local = fenra::_SharedPtr<tvmc::LocalActor>::adopt(new tvmc::LocalActor("alice"));
    auto remote = fenra::_SharedPtr<tvmc::RemoteActor>::adopt(new tvmc::RemoteActor("bob"));
    local->SetStreamManager(&sm);
    local->SetMediaProfile(&profile_);
    local->SetChannel(channel);
    local->SetMediaDataCallback(&outlet);
    remote->SetStreamManager(&sm);
    remote->SetMediaProfile(&profile_);
    remote->SetChannel(channel);
    local->update("room", 1, true, true);
    remote->update("room", 2, true, true);
    remote->Subscribe(2, 0, 5, false);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            const uint8_t data[100] = {};
            while (!stop)
                local->SendData(1 + t, data, sizeof data, static_cast<uint16_t>(t << 2));
        });
    threads.emplace_back([&] {
        uint8_t packet[40] = {};
        plon::TVMHeader h{};
        h.headerLength = 12;
        h.index = 2;
        while (!stop)
            for (uint8_t type = 1; type <= 3; ++type) {
                h.type = type;
                h.subtype = type * 20;
                remote->IncomingPacket(h, packet, sizeof packet);
            }
    });
    threads.emplace_back([&] {
        const uint8_t sub[4] = {5, 5, 0, 0};
        uint8_t level[4] = {};
        for (int i = 0; !stop; ++i) {
            level[i % 2] = static_cast<uint8_t>(i % 7);
            local->OnRequiredEncodeLevelChanged(2, level, i % 5 == 0, sub);
            local->OnFecChanged(i % 2, i % 101, i % 3);
            local->OnReceivedIntraFrameRequest(1, 2);
            local->SetSpatioLayerNum(2, 1 + i % 3);
        }
    });
    tvmc::ActorList list;
    list.AddActor("alice", tvmc::ActorPtr(local.get()));
    list.AddActor("bob", tvmc::ActorPtr(remote.get()));
    threads.emplace_back([&] {
        auto ignore = [](void *, const char *, int) {};
        while (!stop) {
            list.GetAudioLevel(nullptr, ignore);
            list.GetNetWorkStatus(nullptr, ignore);
            list.VideoSubCount("carol");
            list.GetActor(2);
            list.Process();
            local->GetSpatioLayerNum(2);
        }
    });
    std::atomic<int> taps{0};
    threads.emplace_back([&] {
        auto tap = [](void *cookie, const char *, int16_t *, int, int, int) { ++*static_cast<std::atomic<int> *>(cookie); };
        std::string text;
        for (int i = 0; !stop; ++i) {
            local->SetVideoCapturer("cam", i % 3 - 1);
            local->setVideoRecvMergeCapturer(i % 2 == 0);
            local->StartRecord(i % 2 ? "x.mp4" : "x.aac", true, false);
            local->PublishMergedVideo(i % 3 ? "pub" : "");
            local->GetMediaMergeStatistics("pub", text);
            local->GetStatistics(i % 2 == 0);
            remote->GetStatistics(false);
            local->StopRecord();
            local->SetRecordFilter(&taps, i % 2 ? +tap : nullptr);
            local->AttachScreen(i % 2 ? "desk" : "");
        }
    });
    threads.emplace_back([&] {
        // The engine's threads: capture rates and the record filter.
        ST_MVDW_EVNT_CAPTURE rate{};
        const char *cam = "cam";
        std::memcpy(&rate.llCaptureId, &cam, sizeof(cam));
        int16_t samples[80] = {};
        for (int i = 0; !stop; ++i) {
            rate.stHdr = {MVDW_MSG_CAPTURE_FR, sizeof(rate), static_cast<uint32_t>(10 + i % 20)};
            tvmc::LocalActor::ProcMvdMessage(&rate.stHdr, reinterpret_cast<unsigned long>(local.get()));
            tvmc::LocalActor::recordFilter(reinterpret_cast<unsigned long>(local.get()), local->AudioStream(), samples,
                                           160, 8000, 1);
        }
    });
    // At least 300 rounds, and on until the senders have run (a loaded machine may hold them back).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 300 || (outlet.packets.load() < 100 && std::chrono::steady_clock::now() < deadline); ++i) {
        local->update("room", 1, i % 3 != 0, i % 2 == 0);
        remote->update("room", 2 + i % 2, true, i % 4 != 0);
        remote->Subscribe(2, i % 3, 10, false);
        remote->UnSubscribe(i % 2 ? 1 : 2);
        local->SetChannel(i % 10 == 0 ? tvmc::ChannelPtr() : channel);
        list.SetScreenShareActorId("room", i % 2 ? "alice" : "bob", i % 7 == 0);
    }
    local->Clear();
    list.Clear();
    const int after = outlet.packets.load();
    stop = true;
    for (std::thread &t : threads)
        t.join();
    // Cleared: nothing more went out.
    EXPECT_EQ(outlet.packets.load(), after);
    EXPECT_GT(after, 0);
    channel = tvmc::ChannelPtr();
    channels.Clear();
}

} // namespace
} // namespace actor_threads_test
