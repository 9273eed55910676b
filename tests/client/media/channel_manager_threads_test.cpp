// The channel manager's table under concurrent use (run under
// ThreadSanitizer by scripts/test-tsan): four threads send media through it
// while peers come and go, control messages arrive on the channels, the
// heartbeat ticks and the encoder is told what the peers want; then Clear.
#include "client/media/channel_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace channel_manager_threads_test {
namespace {

// Puts one manager in peer mode under real threads that share eight peer ids: the main thread
// edits the table while senders, a receiver and a heartbeat loop use it. The client keeps atomic
// counts, so its callbacks may run on several threads at once. The main thread clears the manager
// first, then raises the stop flag, joins the others and reads the counts. The final checks show
// that the encoder and RTT paths ran; finding races is left to the sanitizer.
struct Client : tvmc::VideoEncodeFeedback, tvmc::ChannelPacketSink, tvmc::ChannelNetworkListener,
                tvmc::KelvraDataRecorder {
    void OnRequiredEncodeLevelChanged(uint16_t, const uint8_t level[4], bool, const uint8_t[4]) override
    {
        (void)level;
        told.fetch_add(1);
    }
    void OnReceivedIntraFrameRequest(int, uint8_t) override {}
    void OnFecChanged(bool, int, int) override {}
    int GetSpatioLayerNum(int) override { return 2; }
    void SetSpatioLayerNum(int, int) override {}
    int SendPacket(const std::string &, const uint8_t *, int length, uint8_t, void *) override
    {
        packets.fetch_add(1);
        return length;
    }
    void OnShareData(const uint8_t *, int) override {}
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t) override {}
    void OnRttUpdate(int) override { rtts.fetch_add(1); }
    void KelvraDataRecord(const int *, const int64_t *, int, bool) override {}

    std::atomic<int> told{0}, packets{0}, rtts{0};
};

TEST(ChannelManagerThreads, SendersWhilePeersComeAndGo)
{
    plon::MediaProfile profile;
    // Declared before the manager, as is the profile, so both outlive the object that holds their
    // addresses.
    Client client;
    tvmc::ChannelManager manager;
    manager.SetPacketSink(&client);
    manager.SetEncodeFeedback(&client);
    manager.SetNetworkListener(&client);
    manager.SetQualityRecorder(&client);
    manager.SetMediaProfile(&profile);
    manager.SetPeerToPeer(true);
    manager.SetSelfIdx(1);

    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            // Each sender has its own buffer, so the threads share the manager and not their data.
            // 0x80 is the first byte of a plain RTP version 2 header.
            uint8_t rtp[200] = {0x80, 96};
            while (!stop) {
                // Odd threads send with flags 4 and even ones with 0; thread 3 also differs in
                // stream type, so the senders do not all take the same arguments.
                const uint16_t flags = static_cast<uint16_t>((t % 2) << 2);
                manager.SendData(t == 3 ? 1 : 2, 1, rtp, sizeof(rtp), flags, static_cast<uint8_t>(flags));
                // An encoder's pace: a reader that never pauses starves the table's writers.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    // The transports' receive side: requests and state on whatever channel is there.
    std::thread receiver([&] {
        const uint8_t item[5] = {0, 1, 0x55, 0x00, 0x80};
        const uint8_t state[5] = {3, 0, 0, 0, 40};
        for (int i = 0; !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Cycles through the ids the main loop uses. The channel may leave the table right
            // after this lookup, so the calls below also land on channels already removed.
            tvmc::ChannelPtr c = manager.GetChannel("p" + std::to_string(i % 8));
            if (!c)
                continue;
            c->OnReceivedWADData(2, tvmc::kWadVideoLevels, 5, item, false);
            c->OnReceivedWADData(2, tvmc::kWadRelayState, 5, state, false);
            // The estimate steps from 800000 to 804000 and back, so successive calls bring a
            // changed value.
            c->OnBandwidthEstimateUpdate(true, 800000 + (i % 5) * 1000);
        }
    });
    std::thread heartbeat([&] {
        while (!stop) {
            manager.Process();
            // Called directly on each pass, so these paths run about every 2 ms instead of at the
            // long periods Process keeps for them.
            manager.StatLog();
            manager.UpdateRtt();
            manager.OnRequiredSvcLevelChanged(tvmc::kStreamTypeVideo);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int round = 0; round < 60; ++round) {
        const std::string id = "p" + std::to_string(round % 8);
        // Every third round removes. As 3 and 8 share no factor, each id is both added and removed
        // within 24 rounds; some removals, such as p2 in round 2, find nothing.
        if (round % 3 == 2)
            manager.RemoveChannel(id);
        else
            manager.AddChannel("room", id);
        manager.SetSelfIdx(1 + round % 2);
        const uint8_t share[8] = {1};
        manager.SendShareData(share, sizeof(share));
        manager.SubscribeAudio("", round % 2 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Clear runs before the flag is raised, so the other threads are still calling into the
    // manager while and after it empties.
    manager.Clear();
    stop = true;
    for (auto &s : senders)
        s.join();
    receiver.join();
    heartbeat.join();
    EXPECT_GT(client.told.load(), 0);
    EXPECT_GT(client.rtts.load(), 0);
}

} // namespace
} // namespace channel_manager_threads_test
