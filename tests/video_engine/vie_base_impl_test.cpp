// The base sub-interface's channel operations through the engine: creation
// forms, send and receive switches with their codes, links to other and to
// voice channels, the version text and the last error.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_input_manager.h"

namespace vie_base_impl_test {

using namespace ruvedor;
using wexo::test::apm::TraceLines;
using wexo::test::vie::Engine;

class NullTransport : public Transport {
public:
    // Returning len reports the whole packet as sent, so the channel sees a working transport
    // though nothing leaves the process.
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

TEST(ViEBaseImpl, ChannelCallsAndTheirCodes)
{
    Engine e;
    const int channel = e.Channel();
    int receive_only = -1, sibling = -1, failed = 7;
    ASSERT_EQ(e.base->CreateReceiveChannel(receive_only, channel), 0);
    ASSERT_EQ(e.base->CreateChannel(sibling, channel), 0);
    EXPECT_EQ(e.base->CreateChannel(failed, 99), -1);
    EXPECT_EQ(e.base->LastError(), 21003);

    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
    };
    // No channel has the id 99. Two rows rely on channel having neither a transport nor sockets,
    // so the transport is registered only after the table has run.
    const Case cases[] = {
        {"send on no channel", [&] { return e.base->StartSend(99); }, 21003},
        {"send on a receive-only channel", [&] { return e.base->StartSend(receive_only); }, 21008},
        {"send without a transport", [&] { return e.base->StartSend(channel); }, 21012},
        {"stop sending what does not send", [&] { return e.base->StopSend(channel); }, 21007},
        {"receive without sockets", [&] { return e.base->StartReceive(channel); }, 21012},
        {"stop receiving on no channel", [&] { return e.base->StopReceive(99, false); }, 21003},
        {"delete no channel", [&] { return e.base->DeleteChannel(99); }, 21003},
        {"merge into no encoder", [&] { return e.base->ConnectOtherChannel(channel, 99, 1); }, 21003},
        {"merge into a receive-only channel", [&] { return e.base->ConnectOtherChannel(channel, receive_only, 1); },
         21302},
        {"a voice channel without a voice engine", [&] { return e.base->ConnectAudioChannel(channel, 0); }, 21001},
        {"version into nothing", [&] { return e.base->GetVersion(nullptr); }, 21005},
    };
    for (const Case& c : cases) {
        // Clears any code left by an earlier call, so the one read below belongs to this row.
        e.base->LastError();
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(e.base->LastError(), c.code) << c.what;
    }
    // The StartSend refused for this channel must not leave its encoder paused.
    e.WithChannel(receive_only, [](ViEChannel*, ViEEncoder* encoder) { EXPECT_FALSE(encoder->Paused()); });

    // Sending, then sending again: 21006, and the encoder runs on.
    NullTransport transport;
    // The channel now refers to transport, a local declared after e and so destroyed before it.
    // The DeleteChannel at the end of the test removes the channel while transport still exists.
    e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder*) { ASSERT_EQ(c->RegisterSendTransport(transport), 0); });
    ASSERT_EQ(e.base->StartSend(channel), 0);
    EXPECT_EQ(e.base->StartSend(channel), -1);
    EXPECT_EQ(e.base->LastError(), 21006);
    e.WithChannel(channel, [](ViEChannel* c, ViEEncoder* encoder) {
        EXPECT_FALSE(encoder->Paused());
        EXPECT_TRUE(c->Sending());
    });
    EXPECT_EQ(e.base->StopSend(channel), 0);

    // One channel's decoded pictures feed another's encoder, as a merge
    // member (1) or as its only source (0); either is disconnected again
    // (a source left registered fed a deleted encoder).
    for (int type : {1, 0}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(e.base->ConnectOtherChannel(channel, sibling, type), 0);
        auto registered = [&] {
            bool r = false;
            e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder*) {
                // Both channels are needed at once: c comes from the outer call and encoder from
                // the inner one, so this asks whether channel feeds sibling's encoder. The answer
                // leaves through r because the callbacks return nothing.
                e.WithChannel(sibling, [&](ViEChannel*, ViEEncoder* encoder) { r = c->IsFrameCallbackRegistered(encoder); });
            });
            return r;
        };
        EXPECT_TRUE(registered());
        EXPECT_EQ(e.base->DisconnectOtherChannel(channel, sibling), 0);
        EXPECT_FALSE(registered());
        // The link is already gone, so a second disconnect fails. The pass with type 0 starts from
        // this unlinked state.
        EXPECT_EQ(e.base->DisconnectOtherChannel(channel, sibling), -1);
    }

    // Not supported, and silent about it.
    e.base->StartSend(99);
    // The 21003 left by the failed StartSend must survive this call, which shows that it sets no
    // code of its own. The first read clears it, hence 0 from the second.
    EXPECT_EQ(e.base->RegisterGeneralProcessObserver(channel, 1, 2, 3, 4, 5, 6), -1);
    EXPECT_EQ(e.base->LastError(), 21003);
    EXPECT_EQ(e.base->LastError(), 0);

    EXPECT_EQ(e.base->DeleteChannel(receive_only), 0);
    EXPECT_EQ(e.base->DeleteChannel(sibling), 0);
    EXPECT_EQ(e.base->DeleteChannel(channel), 0);
}

TEST(ViEBaseImpl, VersionInitAndTheUninitialisedEngine)
{
    TraceLines trace;
    Engine e(/*init=*/false);
    int id = 5;
    EXPECT_EQ(e.base->CreateChannel(id), -1);
    EXPECT_EQ(e.base->LastError(), 21000);
    char version[1024];
    // Filled with x so the end of the write can be seen: the text is 18 + 30 = 48 characters, its
    // null sits at index 48, and index 49 must still hold x.
    std::memset(version, 'x', sizeof version);
    ASSERT_EQ(e.base->GetVersion(version), 0);
    EXPECT_STREQ(version, "VideoEngine 3.3.0\nBuild: Oct 14 2024 10:34:24 r\n");
    EXPECT_EQ(version[49], 'x');
    EXPECT_EQ(e.base->Init(), 0);
    // Repeating Init is no error. It returns 0 like the first call, and only the trace line
    // checked below tells them apart.
    EXPECT_EQ(e.base->Init(), 0);
    const auto lines = trace.drain();
    EXPECT_EQ(TraceLines::count(lines, "CreateChannel - ViE instance"), 1u);
    EXPECT_EQ(TraceLines::count(lines, "Init called twice"), 1u);
}

} // namespace vie_base_impl_test
