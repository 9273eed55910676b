// A default module with three simulcast children driven from four threads at
// once, as the engine drives them: the module process thread, a receive
// thread, an encoder thread and an API thread. Run under ThreadSanitizer by
// scripts/test-tsan; here it checks that nothing deadlocks or crashes.
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace ruvedor;
using namespace rtptest;

namespace {

// Driving all four roles at once is the point: each thread calls def, a child or both, so the
// modules' own locking is what gets exercised.
TEST(RtpRtcpThreads, DefaultWithChildrenUnderConcurrentUse)
{
    auto destroy = [](RtpRtcp* m) { RtpRtcp::DestroyRtpRtcp(m); };
    // Declared ahead of children so that it is destroyed after them, even when an ASSERT in the
    // set-up loop returns early.
    std::unique_ptr<RtpRtcp, decltype(destroy)> def(RtpRtcp::CreateRtpRtcp(1, 0, false), destroy);
    std::vector<std::unique_ptr<RtpRtcp, decltype(destroy)>> children;
    CapturingTransport transport[3];
    VideoCodec codec = videoCodec("I420", 99, kVideoCodecI420, 2000);
    codec.numberOfSimulcastStreams = 3;
    for (int i = 0; i < 3; ++i) {
        // Gives the three streams ceilings of 300000, 600000 and 900000.
        codec.simulcastStreams[i].maxBitrate = 300000u * (i + 1);
        children.emplace_back(RtpRtcp::CreateRtpRtcp(10 + i, static_cast<uint8_t>(i), false), destroy);
        RtpRtcp& c = *children.back();
        ASSERT_EQ(c.RegisterDefaultModule(def.get()), 0);
        c.RegisterSendTransport(&transport[i]);
        c.InitSender();
        c.SetRTCPStatus(kRtcpCompound);
        c.SetReceivingStatus(true, true);
        c.RegisterSendPayload(videoCodec("I420", 99, kVideoCodecI420));
        c.RegisterReceivePayload(videoCodec("I420", 99, kVideoCodecI420));
        c.SetStorePacketsStatus(true, 100);
        c.SetNACKStatus(kNackRtcp);
        c.SetSendingStatus(true);
    }
    def->RegisterSendPayload(codec);
    def->SetSendBitrate(900000, 30, 3000);

    std::atomic<bool> stop{false};
    // The lambdas capture locals by reference, so every thread must be joined before the test
    // returns. Use no ASSERT between here and the joins: an early return would destroy a joinable
    // std::thread, which terminates the process.
    std::thread process([&] {
        while (!stop) {
            def->Process();
            for (auto& c : children)
                c->Process();
            std::this_thread::yield();
        }
    });
    std::thread receive([&] {
        for (uint16_t i = 0; i < 400; ++i) {
            RtpPacket p;
            p.pt = 99;
            // Packets are dealt out in turn, so one child sees 0, 3, 6 and so on: a steady run of
            // sequence gaps while NACK is on.
            p.seq = i;
            p.ts = i * 3000u;
            p.ssrc = 0x5000 + i % 3;
            p.payload.assign(50, static_cast<uint8_t>(i));
            const Bytes b = p.bytes();
            children[i % 3]->IncomingPacket(b.data(), static_cast<uint16_t>(b.size()));
            // A receiver report about the child's own stream, with NACKs every so often.
            Bytes rr = {0x81, 201, 0x00, 0x07};
            // Seven words after the 4-byte header match the length field of 7. The value 10 puts
            // zero in the fraction-lost byte and 10 in the cumulative loss; i is the highest
            // sequence number.
            const uint32_t words[] = {0x5000u + i % 3, children[i % 3]->SSRC(), 10, i, 0, 0, 0};
            for (uint32_t w : words)
                for (int k = 3; k >= 0; --k)
                    rr.push_back(static_cast<uint8_t>(w >> (8 * k)));
            children[i % 3]->IncomingPacket(rr.data(), static_cast<uint16_t>(rr.size()));
        }
    });
    std::thread encode([&] {
        const uint8_t frame[600] = {};
        for (uint32_t i = 0; i < 300; ++i) {
            RTPVideoHeader header{};
            header.simulcastIdx = static_cast<uint8_t>(i % 3);
            // Key frames fall at i = 0, 30, 60 and so on, all multiples of 3, so they land on
            // simulcast index 0.
            def->SendOutgoingData(i % 30 ? kVideoFrameDelta : kVideoFrameKey, 99, i * 3000, frame,
                                  sizeof(frame), nullptr, &header);
        }
    });
    std::thread api([&] {
        for (uint32_t i = 0; i < 300; ++i) {
            const uint32_t csrc[] = {i, i + 1};
            def->SetCSRCs(csrc, 2);
            def->SetMaximumBitrateEstimate(400000 + 1000 * i);
            def->SetCameraDelay(static_cast<int32_t>(i % 50));
            uint32_t total = 0;
            def->BitrateSent(&total, nullptr, nullptr, nullptr);
            (void)def->MaxDataPayloadLength();
            (void)def->NumberChildModules();
            (void)def->SendingMedia();
            const uint16_t nack[] = {static_cast<uint16_t>(i)};
            children[i % 3]->SendNACK(nack, 1);
            children[(i + 1) % 3]->RequestKeyFrame();
        }
    });
    // The three bounded loops are joined first, so Process() keeps running beside them until the
    // last has finished; only then is stop set.
    receive.join();
    encode.join();
    api.join();
    stop = true;
    process.join();
    EXPECT_EQ(def->NumberChildModules(), 3u);
    size_t sent = 0;
    for (auto& t : transport) {
        std::lock_guard<std::mutex> lock(t.m);
        sent += t.packets.size();
    }
    EXPECT_GE(sent, 300u);   // a packet per frame to its stream's child, plus resends and intra requests
    // Children leave before the default goes.
    children.clear();
    EXPECT_EQ(def->NumberChildModules(), 0u);
}

} // namespace
