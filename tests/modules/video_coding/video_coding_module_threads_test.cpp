// wexo:sanitize
// The coding module's threads together on the real clock: a receive thread
// feeding packets (some lost), a decode thread, the module process thread
// with its statistics, NACK and key-request timers, a dual decode thread,
// and an API thread changing the receive codec, the NACK mode, robustness
// and the round trip and resetting the decoder meanwhile. Run under
// ThreadSanitizer too; every wait has a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/modules/video_coding/vcm_module_fakes.h"
#include "tests/modules/video_coding/vcm_test_packet.h"

using namespace ruvedor;
using namespace wexo::test;

namespace {

// Sets the module up on the main thread, then lets four loops call it at once while its process
// thread runs. Pictures flow from the receive loop through the module to the renderer, whose count
// ends the run. One atomic flag stops the loops, and teardown waits for them all before the module
// is taken off the process thread. The codec settings are shared by reference and are filled in
// before any loop starts.
TEST(VcmModuleThreads, ReceiveDecodeProcessAndApiChanges)
{
    std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(3));
    VcmRecordingRenderer renderer;
    VcmRecordingFrameType frameType;
    VcmRecordingNack nack;
    VcmRecordingReceiveStats stats;
    ASSERT_EQ(vcm->InitializeReceiver(), 0);
    vcm->RegisterReceiveCallback(&renderer);
    vcm->RegisterFrameTypeCallback(&frameType);
    vcm->RegisterPacketRequestCallback(&nack);
    vcm->RegisterReceiveStatisticsCallback(&stats);
    VideoCodec codec{};
    VideoCodingModule::Codec(kVideoCodecI420, &codec);
    codec.width = 8;
    codec.height = 8;
    ASSERT_EQ(vcm->RegisterReceiveCodec(&codec, 1), 0);
    vcm->SetVideoProtection(kProtectNackReceive, true);

    std::unique_ptr<ProcessThread, void (*)(ProcessThread*)> process(ProcessThread::CreateProcessThread(),
                                                                     ProcessThread::DestroyProcessThread);
    ASSERT_EQ(process->RegisterModule(vcm.get()), 0);
    ASSERT_EQ(process->Start(), 0);

    std::atomic<bool> stop{false};
    std::thread receive([&] {
        // An 8x8 I420 picture takes 64 luma and 32 chroma bytes, so 96 in all, sent as two halves
        // of 48.
        uint8_t picture[96] = {};
        uint16_t seq = 0;
        uint32_t ts = 0;
        for (int n = 0; !stop; ++n) {
            // Two packets a picture; every seventh picture loses its second.
            for (int part = 0; part < 2; ++part, ++seq) {
                // The continue still runs ++seq, so the loss leaves a gap in the sequence numbers:
                // picture 3 sends 6, skips 7, and picture 4 starts at 8. Key pictures can be hit
                // too, first at n = 150.
                if (n % 7 == 3 && part == 1)
                    continue;
                RuveDorRTPHeader h = VideoPacketHeader(seq, ts, part == 0, part == 1,
                                                       n % 30 == 0 ? kVideoFrameKey : kVideoFrameDelta);
                h.payloadType = codec.payloadType;
                vcm->IncomingPacket(picture + part * 48, 48, h);
            }
            ts += 3000;
            std::this_thread::yield();
        }
    });
    std::thread decode([&] {
        // The result is ignored, since a call that yields no picture is simply followed by
        // another.
        while (!stop)
            vcm->Decode(5);
    });
    std::thread dual([&] {
        while (!stop)
            vcm->DecodeDualFrame(5);
    });
    std::thread api([&] {
        for (int i = 0; !stop; ++i) {
            switch (i % 6) {
            case 0:
                // Here i is a multiple of 6, so i % 12 turns NACK on at 0, off at 6 and on again
                // at 12.
                vcm->SetVideoProtection(kProtectNackReceive, i % 12 == 0);
                break;
            case 1:
                // i runs 1, 7, 13, 19, so i % 4 alternates between 1 and 3 and the two modes take
                // turns.
                vcm->SetReceiverRobustnessMode(i % 4 == 1 ? VideoCodingModule::kDualDecoder
                                                          : VideoCodingModule::kHardNack,
                                               VideoCodingModule::kAllowDecodeErrors);
                break;
            case 2:
                vcm->RegisterReceiveCodec(&codec, 1, false);
                break;
            case 3:
                // Passes 3, 9, 15 and so on up to 297, then starts again at 3.
                vcm->SetReceiveChannelParameters(static_cast<uint32_t>(i % 300));
                break;
            case 4:
                vcm->ResetDecoder();
                break;
            default: {
                VCMFrameCount count;
                vcm->ReceivedFrameCount(count);
                uint32_t rate = 0;
                vcm->ProcessDecodedFrameRate(rate);
                vcm->SetVideoProtection(kProtectKeyOnLoss, true);
                break;
            }
            }
            std::this_thread::yield();
        }
    });

    // The outcome is kept and checked only after the joins, because leaving the test with a
    // joinable std::thread would terminate the program.
    const bool enough = renderer.WaitFor(200, std::chrono::seconds(20));
    stop = true;
    receive.join();
    decode.join();
    dual.join();
    api.join();
    process->Stop();
    process->DeRegisterModule(vcm.get());
    EXPECT_TRUE(enough) << renderer.Count() << " pictures";
}

} // namespace
