// The media client over the engine double: the C wrappers' checks, lines and
// last errors, the engine's start and stop, the emulation stages, room
// events, packet routing, the send path, share data, upload records,
// subscriptions and the configuration keys.
// wexo:sanitize
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/media/tvm_api.h"
#include "client/media/tvm_client.h"
#include "client/plon_tvm.h"
#include "mme/mvdw_msg.h"
#include "tests/client/media/stream_manager_fixture.h"
#include "tests/utils/plon/plon_log_capture.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/transport/tvm_header.h"
#include "utils/plon/transport/udp_transport.h"
#include "zos/zos_log.h"

namespace {

using stream_manager_test::dbl;
using tvmc::StreamManager;
using tvmc::tvm_client_impl;

// What the room's send function saw.
struct Room {
    // Guards sent and bytes, because a packet held back by an emulation delay can reach send after
    // SendPacket has returned, while the test thread is in waitFor or count.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> sent;   // "toId:length:kind"
    // Copies of the payloads, at the same index as their entry in sent.
    std::vector<std::vector<uint8_t>> bytes;
    // Returning length matters: SendPacket hands this result back, which is how
    // SendPacketStopsAtRelease gets its 8. A null toId is stored as an empty string.
    static int send(void *room, const char *toId, const void *data, int length, unsigned char kind, void *)
    {
        auto *r = static_cast<Room *>(room);
        std::lock_guard<std::mutex> hold(r->mu);
        r->sent.push_back(std::string(toId ? toId : "") + ":" + std::to_string(length) + ":" + std::to_string(kind));
        const auto *b = static_cast<const uint8_t *>(data);
        r->bytes.emplace_back(b, b + length);
        r->cv.notify_all();
        return length;
    }
    // True once at least n packets have arrived, false after ms milliseconds without them. The
    // predicate is tested before sleeping, so packets sent before the call count too.
    bool waitFor(size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> hold(mu);
        return cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return sent.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(mu);
        return sent.size();
    }
};

// The code on its own, such as "30012B06.": the positive error number, then the module's suffix. A
// test that expects a failure empties the last error first, so that an old one can't pass for the
// new.
std::string lastCode()
{
    std::string code, message;
    plon::getLastError(code, message);
    return code;
}

std::string lastMessage()
{
    std::string code, message;
    plon::getLastError(code, message);
    return message;
}

// Lines holding text.
size_t linesWith(const plon_test::LogCapture &log, const std::string &text)
{
    // Counts lines, not occurrences: a line holding text twice adds one.
    size_t n = 0;
    for (const auto &l : log.lines())
        n += l.text.find(text) != std::string::npos;
    return n;
}

// Passing position 0 to rfind makes it a prefix test, so "Mme_Stop" matches "Mme_Stop()" but not a
// call that merely mentions it in its arguments.
bool callsHave(const std::vector<std::string> &calls, const std::string &prefix)
{
    for (const auto &c : calls)
        if (c.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// A TVM packet for the sender with this index: the header, then a payload that starts like RTP
// version 2 (0x80) with payload type 96. The rest is zero. With a payload under two bytes those
// two are left out, so nothing is written past the end.
std::vector<uint8_t> tvm(uint16_t index, uint8_t type, size_t payload = 20)
{
    std::vector<uint8_t> p(plon::kTvmHeaderLength + payload, 0);
    plon::BuildTVMHeader(p.data(), index, 0, type, 0, 7, 0);
    if (payload >= 2) {
        p[plon::kTvmHeaderLength] = 0x80;
        p[plon::kTvmHeaderLength + 1] = 96;
    }
    return p;
}

// A remote actor that records the subscriptions made of it.
class RecordingActor : public tvmc::RemoteActor {
public:
    explicit RecordingActor(const std::string &id) : RemoteActor(id) {}
    // Records type, layer, level and force in that order: "sub 2 1 14 0" is type 2, layer 1, level
    // 14, not forced. In these tests type 1 comes from the audio calls and type 2 from the video
    // calls.
    int Subscribe(int type, int layer, int level, bool force) override
    {
        seen.push_back("sub " + std::to_string(type) + " " + std::to_string(layer) + " " + std::to_string(level) +
                       " " + (force ? "1" : "0"));
        // Set whatever the type, and UnSubscribe doesn't clear it. A test that needs the actor to
        // count as unsubscribed has to reset the field itself.
        subscribed_ = true;
        return 0;
    }
    int UnSubscribe(int type) override
    {
        seen.push_back("unsub " + std::to_string(type));
        return 0;
    }
    // Answers from the field, so a test can steer the number of videos that SubscribeVideo2 sees
    // when it picks a layer automatically.
    bool bVideoSub() override { return subscribed_; }
    std::vector<std::string> seen;
    bool subscribed_ = false;
};

// Gives each test a room, a client made on demand and actors that record. Tests that go through
// the C handles create and delete their own clients instead of calling make.
class TvmClientTest : public stream_manager_test::StreamManagerTest {
protected:
    void SetUp() override
    {
        StreamManagerTest::SetUp();
        dbl().setLogging(true);
    }
    void TearDown() override
    {
        // The client has to go first, while what the base fixture set up still stands; the base
        // teardown follows.
        client.reset();
        StreamManagerTest::TearDown();
    }
    tvm_client_impl &make(const std::string &self = "me")
    {
        // The client keeps the address of room and calls Room::send with it. A second make in one
        // test destroys the earlier client, and references to it dangle from then on.
        client = std::make_unique<tvm_client_impl>(self, &room, &Room::send, nullptr, nullptr, nullptr);
        return *client;
    }
    // A remote actor registered under id with index.
    RecordingActor *recording(const std::string &id, int index)
    {
        // The returned pointer is borrowed: it stays good while the client's list holds the actor,
        // so it must not be used after the actor leaves or the client is reset.
        auto *a = new RecordingActor(id);
        // Must come before Release: the list has to hold its own reference before the one from new
        // is given up, or the actor would be freed here.
        client->Actors().AddActor(id, tvmc::ActorPtr(a));
        a->Release();   // the list holds it
        a->SetMediaProfile(&client->Profile());
        a->update("room", index, false, false);
        return a;
    }
    void setLayers(plon::tagPLON_SVC_OPTS &o, std::vector<std::pair<int, int>> sizes)
    {
        // Sets the count and the sizes of that many entries. Later entries keep their old sizes,
        // so an empty list means "no layers" through the count alone. The list must not be longer
        // than o.layers.
        o.spatialLayers = static_cast<uint8_t>(sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            o.layers[i].width = sizes[i].first;
            o.layers[i].height = sizes[i].second;
        }
    }

    // Declared before client on purpose of order: members are destroyed in reverse, so the room
    // outlives the client that points to it.
    Room room;
    std::unique_ptr<tvm_client_impl> client;
};

// ---- wrappers ----

TEST_F(TvmClientTest, NullHandleAndArgumentChecksAsATable)
{
    plon_test::LogCapture log;
    // The low nibble of the first byte asks for layers. With bits set there the wrapper sees a
    // real request, not an unsubscription.
    const uint8_t request[4] = {0x0F, 0, 0, 0};
    struct Case {
        const char *name;
        // Held as a function so that the call runs inside the loop, after the log and the last
        // error have been emptied for its row.
        std::function<int()> call;
        int expected;
    };
    // The names that appear twice or more show the order of the checks: Tvm_OnLeave with a null
    // handle and a good id gives -30012, but with a null id as well it gives -30002. Arguments are
    // therefore tested before the handle.
    const std::vector<Case> cases = {
        {"Tvm_Release", [] { return Tvm_Release(nullptr); }, -30012},
        {"Tvm_OnSenderChanged", [] { return Tvm_OnSenderChanged(nullptr, "r", "a", 1, 1, 1, nullptr); }, -30012},
        {"Tvm_OnLeave", [] { return Tvm_OnLeave(nullptr, "a"); }, -30012},
        {"Tvm_OnLeave", [] { return Tvm_OnLeave(nullptr, nullptr); }, -30002},
        {"Tvm_OnHeart", [] { return Tvm_OnHeart(nullptr); }, -30012},
        {"Tvm_OnScreenChanged", [] { return Tvm_OnScreenChanged(nullptr, "r", "s"); }, -30012},
        {"Tvm_OnScreenChanged", [] { return Tvm_OnScreenChanged(nullptr, "r", nullptr); }, -30002},
        {"Tvm_RecvRtp", [] { return Tvm_RecvRtp(nullptr, 1, "x", 1); }, -30012},
        {"Tvm_SendShareData", [] { return Tvm_SendShareData(nullptr, "x", 1, nullptr); }, -30012},
        {"Tvm_SendShareData", [] { return Tvm_SendShareData(nullptr, nullptr, 1, nullptr); }, -30002},
        {"Tvm_SendShareData", [] { return Tvm_SendShareData(nullptr, "x", 0, nullptr); }, -30002},
        {"Tvm_RecvShareData", [] { return Tvm_RecvShareData(nullptr, nullptr, nullptr); }, -30012},
        {"Tvm_SubscribeVideo", [&] { return Tvm_SubscribeVideo(nullptr, "a", request, "me"); }, -30012},
        {"Tvm_SubscribeVideo2", [] { return Tvm_SubscribeVideo2(nullptr, "a", 1, 1); }, -30012},
        {"Tvm_SubscribeAudio", [] { return Tvm_SubscribeAudio(nullptr, "a", 1, "me"); }, -30012},
        {"Tvm_DtmfSend", [] { return Tvm_DtmfSend(nullptr, 1, 100, 0); }, -30012},
        {"Tvm_DtmfAddCallback", [] { return Tvm_DtmfAddCallback(nullptr, nullptr, nullptr); }, -30012},
        {"Tvm_OnReceived", [] { return Tvm_OnReceived(nullptr, "a", "xyz", 3); }, -30012},
    };
    for (const Case &c : cases) {
        log.clear();
        // Without this, a row whose call set no error would pass on the code left by the row
        // before it.
        plon::setLastError("", "");
        EXPECT_EQ(c.call(), c.expected) << c.name;
        // For -30012 this gives "30012B06.": the sign is dropped and the suffix added.
        const std::string code = std::to_string(-c.expected) + "B06.";
        EXPECT_EQ(lastCode(), code) << c.name;
        EXPECT_EQ(lastMessage().rfind(std::string(c.name) + "(", 0), 0u) << c.name << ": " << lastMessage();
        // Exactly one line for each failure, for example "-30012=Tvm_Release(". A second one would
        // mean that the failure was logged at two levels.
        EXPECT_EQ(linesWith(log, std::to_string(c.expected) + "=" + c.name + "("), 1u) << c.name;
    }
    // A read through a null handle is no error: it returns 0 and leaves the output as it was,
    // which the 7 makes visible.
    int v = 7;
    EXPECT_EQ(Tvm_GetConfig(nullptr, "TvmProfileType:%d", &v), 0);
    EXPECT_EQ(v, 7);
}

TEST_F(TvmClientTest, SuccessLinesAreExactAndNoneComePerPacket)
{
    plon_test::LogCapture log;
    // A local room: it must outlive h, so Tvm_Delete comes before the end of the test.
    Room r;
    tvm_t h = Tvm_Client2("me", &r, &Room::send, nullptr);
    ASSERT_NE(h, nullptr);
    // The handle as the log prints it, in the "%p" form. The null pointer in the expected line
    // below is "(nil)", as glibc prints it.
    char handle[32];
    std::snprintf(handle, sizeof handle, "%p", static_cast<void *>(h));
    log.clear();
    EXPECT_EQ(Tvm_OnSenderChanged(h, "room", "me", 3, 1, 1, nullptr), 0);
    const std::string prefix = std::string("0=Tvm_OnSenderChanged(") + handle + ",room,me,3,1,1,(nil))";
    // The elapsed milliseconds follow the closing bracket and can't be predicted, so the prefix is
    // compared exactly and the rest must hold nothing but digits. If several lines match, the last
    // one decides.
    bool found = false;
    for (const auto &l : log.lines())
        if (l.module == "TVM" && l.text.rfind(prefix, 0) == 0 && l.level == ZOS_LOG_LEVEL_INFO)
            found = l.text.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    EXPECT_TRUE(found);
    // 0x10 and 0x20 have bits in the high nibble only, so the wrapper finds no layer asked for and
    // prints an empty list.
    const uint8_t request[4] = {0x10, 0x20, 0, 0};
    Tvm_SubscribeVideo(h, "nobody", request, "me");
    // No low-nibble bit: null, an unsubscription of an unknown actor.
    EXPECT_EQ(linesWith(log, std::string("-30008=Tvm_SubscribeVideo(") + handle + ",nobody,[],me)"), 1u);

    // Drops the success line of Tvm_OnSenderChanged, which the check after the loop would
    // otherwise find.
    log.clear();
    // No sender was announced with index 9, yet receiving the packet still returns 0: an unknown
    // index is passed over and not reported as an error.
    const auto packet = tvm(9, plon::kTvmAudio);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Tvm_OnHeart(h), 0);
        EXPECT_EQ(Tvm_OnReceived(h, "srv", packet.data(), static_cast<int>(packet.size())), 0);
        Tvm_RecvRtp(h, 1, packet.data(), static_cast<int>(packet.size()));
    }
    // Looks for success lines only. These calls run for every packet or heartbeat, and a line for
    // each would flood the log.
    for (const auto &l : log.lines())
        EXPECT_NE(l.text.rfind("0=Tvm_", 0), 0u) << l.text;
    EXPECT_EQ(Tvm_Release(h), 0);
    // Release does log its success, with an empty text after the handle.
    EXPECT_EQ(linesWith(log, std::string("0=Tvm_Release(") + handle + ",)"), 1u);
    Tvm_Delete(h);
}

TEST_F(TvmClientTest, ClientNeedsSelfIdAndSend)
{
    plon::setLastError("", "");
    // The self id and the send function are each required; a missing one gives a null handle, with
    // -30002's code as the last error. The room pointer and the last argument are not what is
    // tested here.
    EXPECT_EQ(Tvm_Client2(nullptr, &room, &Room::send, nullptr), nullptr);
    EXPECT_EQ(lastCode(), "30002B06.");
    plon::setLastError("", "");
    EXPECT_EQ(Tvm_Client2("me", &room, nullptr, nullptr), nullptr);
    EXPECT_EQ(lastCode(), "30002B06.");
    tvm_t h = Tvm_Client("me", &room, &Room::send);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(Tvm_GetVersion(), "2.0");
    Tvm_Delete(h);
    // A null handle is accepted by Tvm_Delete.
    Tvm_Delete(nullptr);
}

TEST_F(TvmClientTest, EngineFailureKeepsTheEnginesLastError)
{
    plon_test::LogCapture log;
    // Makes the engine call behind TvmDspAECMode fail, while the next line sets the error that the
    // engine leaves behind.
    dbl().setResult("Mvc_DspSetAecMode", -24001);
    dbl().setLastError("24001B05.", "bad mode");
    // Two codes result from one failure: the wrapper returns its own -30004, but the last error
    // stays the engine's 24001B05., so the cause is not overwritten with 30004B06.
    EXPECT_EQ(Tvm_SetConfig(nullptr, "TvmDspAECMode:%d", 9), -30004);
    EXPECT_EQ(lastCode().rfind("24001B05.", 0), 0u) << lastCode();
    EXPECT_EQ(lastMessage(), "bad mode");
    EXPECT_EQ(linesWith(log, "24001B05.=bad mode, plon_func:SetEnvironment, at "), 1u);
    // The line ends in the elapsed milliseconds, whatever they are.
    const std::string line = "-30004=Tvm_SetConfigV((nil),TvmDspAECMode:9)";
    // Besides the digits-only tail, the size test demands at least one digit, so a line that ends
    // right after the bracket is not counted.
    size_t lines = 0;
    for (const auto &l : log.lines())
        lines += l.level == ZOS_LOG_LEVEL_FATAL && l.text.rfind(line, 0) == 0 &&
                 l.text.size() > line.size() && l.text.find_first_not_of("0123456789", line.size()) == std::string::npos;
    EXPECT_EQ(lines, 1u);
    // A positive result is a failure without a line of its own.
    dbl().setResult("Mvc_DspSetAecMode", 3);
    EXPECT_EQ(Tvm_SetConfig(nullptr, "TvmDspAECMode:%d", 9), -30004);
}

TEST_F(TvmClientTest, InitializeFailsAtEachStepAndStopsInOrder)
{
    struct Case {
        const char *step;
        const char *line;
    };
    // Each step in turn is made to return 1. The stop order checked below is the reverse of this
    // list.
    for (const Case &c : {Case{"Zos_SysInit", "ZOS sys init failed "}, Case{"Mme_Start", "MME start failed "},
                          Case{"Mvc_TaskStart", "MVC start failed "}, Case{"Mvd_TaskStart", "MVD start failed "}}) {
        plon_test::LogCapture log;
        // Clears the result forced for the previous step, so just one step fails in each round.
        dbl().reset();
        dbl().setResult(c.step, 1);
        EXPECT_EQ(Tvm_Initialize2("", 1), -30131) << c.step;
        EXPECT_EQ(log.count(c.line, ZOS_LOG_LEVEL_WARN), 1u) << c.step;
        std::vector<std::string> calls = dbl().take();
        // Must stop the test, not merely report: with fewer than four calls, calls.end() - 4 would
        // point before the start of the vector.
        ASSERT_GE(calls.size(), 4u);
        // Whichever step fails, the same four stops end the call list, even when Zos_SysInit
        // failed and the later parts never started.
        std::vector<std::string> tail(calls.end() - 4, calls.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"Mvd_TaskStop()", "Mvc_TaskStop()", "Mme_Stop()",
                                                  "Zos_SysDestroy()"}))
            << c.step;
        EXPECT_FALSE(callsHave(calls, "Mme_CfgSetCfgDir")) << "an empty dir leaves the directories";
        EXPECT_TRUE(linesWith(log, "-30131=Tvm_Initialize2()") == 1) << c.step;
    }
    // The failure set for Mvd_TaskStart is still in force after the loop and would spoil the
    // successful start.
    dbl().reset();
    EXPECT_EQ(Tvm_Initialize2("/tmp/wexo-cfg", 1), 0);
    const auto calls = dbl().take();
    // The directory has to be the very first call, before any part of the engine starts.
    EXPECT_EQ(calls.front(), "Mme_CfgSetCfgDir(\"/tmp/wexo-cfg\")");
    EXPECT_TRUE(callsHave(calls, "Mvd_TaskStart()"));
    EXPECT_FALSE(callsHave(calls, "Mme_Stop"));
    // With 0 as the second argument the engine is left alone: the call succeeds, the record stays
    // empty and the directory is not set either.
    EXPECT_EQ(Tvm_Initialize2("/tmp/x", 0), 0);
    EXPECT_TRUE(dbl().take().empty());
    // A normal shutdown makes the same calls in the same order as the cleanup after a failed
    // start.
    Tvm_Finalize2(1);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_TaskStop()", "Mvc_TaskStop()", "Mme_Stop()",
                                                       "Zos_SysDestroy()"}));
}

// ---- stages ----

TEST_F(TvmClientTest, NetworkLimitsReachTheStageInItsOrder)
{
    // Both stages are single instances shared by the whole process. Limits left in them would
    // delay packets in later tests, which is why the test ends by setting them to zero.
    tvm::UDPSender &s = tvm::UDPSender::Instance();
    tvm::UDPReceiver &r = tvm::UDPReceiver::Instance();
    // The last argument picks the stage, 1 for the sender and 0 for the receiver. The getters
    // below are read in another order than the arguments: bandwidth comes before reorder, so 64000
    // / 8 = 8000 stands ahead of 10.
    EXPECT_EQ(Tvm_SetNetworkLimits(100, 20, 5, 10, 64000, 50, 1), 0);
    EXPECT_EQ(std::vector<int>({s.delay(), s.jitter(), s.loss(), s.bandwidth(), s.reorder(), s.maxQueue()}),
              std::vector<int>({100, 20, 5, 64000 / 8, 10, 50}));   // kept in bytes a second
    // Setting the sender's limits must leave the receiver's alone.
    EXPECT_EQ(r.delay(), 0);
    EXPECT_EQ(Tvm_SetNetworkLimits(100, 20, 5, 10, 64000, 50, 0), 0);
    EXPECT_EQ(std::vector<int>({r.delay(), r.jitter(), r.loss(), r.bandwidth(), r.reorder(), r.maxQueue()}),
              std::vector<int>({100, 20, 5, 64000 / 8, 10, 50}));
    // Zero in the first five values switches a stage off. The queue size of 1000 does not by
    // itself make it count as limited.
    Tvm_SetNetworkLimits(0, 0, 0, 0, 0, 1000, 1);
    Tvm_SetNetworkLimits(0, 0, 0, 0, 0, 1000, 0);
    EXPECT_FALSE(s.limited());
    EXPECT_FALSE(r.limited());
}

TEST_F(TvmClientTest, NothingQueuedForADeletedHandleArrives)
{
    // One room for each handle, so an arrival shows which client it came from.
    Room gone, kept;
    tvm_t a = Tvm_Client2("a", &gone, &Room::send, nullptr);
    tvm_t b = Tvm_Client2("b", &kept, &Room::send, nullptr);
    // Both stages hold packets back, so the deleted handle has one waiting on the way out and one
    // on the way in.
    Tvm_SetNetworkLimits(100, 0, 0, 0, 0, 1000, 1);
    Tvm_SetNetworkLimits(100, 0, 0, 0, 0, 1000, 0);
    const uint8_t data[16] = {1};
    static_cast<tvm_client_impl *>(a)->SendPacket("x", data, sizeof data, 0, nullptr);
    const auto packet = tvm(1, plon::kTvmAudio);
    Tvm_OnReceived(a, "srv", packet.data(), static_cast<int>(packet.size()));
    EXPECT_EQ(tvm::UDPReceiver::Instance().queued(), 1u);
    Tvm_Delete(a);
    // Deleting the handle must also take its packets out of the receiver's queue, since delivering
    // them would use a freed client.
    EXPECT_EQ(tvm::UDPReceiver::Instance().queued(), 0u);
    // Queued after the deleted one's packet with the same delay: due later.
    static_cast<tvm_client_impl *>(b)->SendPacket("y", data, sizeof data, 0, nullptr);
    // Waiting for this packet gives the next check its force: by now the first client's packet
    // would have been due as well, so its absence means it was dropped and is not just late.
    EXPECT_TRUE(kept.waitFor(1));
    EXPECT_EQ(gone.count(), 0u);
    // The limits are lifted before the second client goes, and for the tests that follow, as the
    // stages outlive both clients.
    Tvm_SetNetworkLimits(0, 0, 0, 0, 0, 1000, 1);
    Tvm_SetNetworkLimits(0, 0, 0, 0, 0, 1000, 0);
    Tvm_Delete(b);
}

// ---- room events ----

TEST_F(TvmClientTest, SelfIndexRegistersTheLocalActorOnTheServerChannel)
{
    tvm_client_impl &c = make();
    // The id equals the client's own, so the index becomes the self index and the actor is the
    // local one.
    EXPECT_EQ(c.OnSenderChanged("room", "me", 3, true, 1, &room), 0);
    EXPECT_EQ(c.Channels().SelfIndex(), 3);
    tvmc::ActorPtr self = c.Actors().GetActor("me");
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->bLocal());
    ASSERT_TRUE(self->Channel());
    EXPECT_EQ(self->Channel()->ChannelId(), "room");

    // An index of -1 for an id that isn't registered returns 0 and must not create an actor.
    EXPECT_EQ(c.OnSenderChanged("room", "ghost", -1, true, 1, nullptr), 0);
    EXPECT_FALSE(c.Actors().GetActor("ghost"));

    // Set before bob is announced: he is announced with audio and video, but with rendering
    // disabled his actor reports neither.
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmDisableRender:%d", 1), 0);
    EXPECT_EQ(c.OnSenderChanged("room", "bob", 2, true, 1, nullptr), 0);
    tvmc::ActorPtr bob = c.Actors().GetActor("bob");
    ASSERT_TRUE(bob);
    EXPECT_FALSE(bob->Audio());
    EXPECT_FALSE(bob->Video());
    // In server mode the local and the remote actors share one channel, so the pointers themselves
    // are compared.
    EXPECT_EQ(bob->Channel().get(), self->Channel().get());
    // Again: only the update; no second actor or channel.
    EXPECT_EQ(c.OnSenderChanged("room", "bob", 2, true, 1, nullptr), 0);
    // The two are "me" and bob; "ghost" never got in.
    EXPECT_EQ(c.Actors().Size(), 2u);
    EXPECT_EQ(c.OnLeave("bob"), 0);
    EXPECT_FALSE(c.Actors().GetActor("bob"));
    // A screen sharer that isn't registered is no error.
    EXPECT_EQ(c.OnScreenChanged("room", "nobody"), 0);
}

TEST_F(TvmClientTest, PeerChannelsStartWithTheRoomsAudioWish)
{
    tvm_client_impl &c = make();
    // The mode has to be set before any sender is announced, because it decides which channels
    // those calls create.
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmP2PMode:%d", 1), 0);
    // No channel exists yet, so the wish is kept as the default for later ones. In peer mode this
    // returns 0; in server mode without a channel the same request gives -1, as
    // SubscribeAudioPerActorOrRoom shows.
    EXPECT_EQ(c.SubscribeAudio("room", false, ""), 0);
    EXPECT_FALSE(c.AudioDefault());
    c.OnSenderChanged("room", "me", 1, true, 1, nullptr);
    EXPECT_FALSE(c.Local().Channel()) << "no channel of its own";
    c.OnSenderChanged("room", "peer", 2, true, 1, nullptr);
    tvmc::ActorPtr peer = c.Actors().GetActor("peer");
    ASSERT_TRUE(peer && peer->Channel());
    // Here the channel is named after the peer, not after the room as in server mode.
    EXPECT_EQ(peer->Channel()->ChannelId(), "peer");
    // The channel was created after audio had been declined, so it starts without an audio
    // request.
    EXPECT_FALSE(peer->Channel()->AudioRequestSent());
}

// ---- received packets ----

TEST_F(TvmClientTest, RoutingOfReceivedPackets)
{
    plon_test::LogCapture log;
    tvm_client_impl &c = make();
    c.OnSenderChanged("room", "me", 3, true, 1, nullptr);
    c.OnSenderChanged("room", "bob", 2, false, 0, nullptr);
    // One byte under the minimum: the three-byte packet below is accepted.
    const uint8_t two[2] = {0, 1};
    EXPECT_EQ(c.OnReceived("srv", two, 2), -30002);
    // The length is fine here, so it is the null pointer that is refused.
    EXPECT_EQ(c.OnReceived("srv", nullptr, 30), -30002);
    const uint8_t three[3] = {0, 1, 0x01};
    EXPECT_EQ(c.OnReceived("srv", three, 3), 0);
    // Bob sends no audio: his actor refuses it.
    auto audio = tvm(2, plon::kTvmAudio);
    // Bob was announced with his audio flag false. The packet does reach his actor, and the
    // actor's own -30127 comes back to the caller.
    EXPECT_EQ(c.OnReceived("srv", audio.data(), static_cast<int>(audio.size())), -30127);
    // The local index is never handed to the local actor.
    auto own = tvm(3, plon::kTvmAudio);
    // Index 3 is the client's own. The result is 0, so a packet echoed by the server is dropped
    // quietly.
    EXPECT_EQ(c.OnReceived("srv", own.data(), static_cast<int>(own.size())), 0);
    // A server channel's control packet under another index than 0.
    std::vector<uint8_t> tvcp(20, 0);
    plon::BuildTVCPHeader(tvcp.data(), 5);
    // The result is still 0; the line in the log is the one sign that the index was wrong.
    EXPECT_EQ(c.OnReceived("srv", tvcp.data(), 20), 0);
    EXPECT_EQ(log.count("OnReceived invalid index:5, size:20"), 1u);
    // Rendering disabled: nothing reaches an actor.
    Tvm_SetConfig(&c, "TvmDisableRender:%d", 1);
    // The very packet that gave -30127 above now gives 0, which shows that it stops before bob's
    // actor.
    EXPECT_EQ(c.OnReceived("srv", audio.data(), static_cast<int>(audio.size())), 0);
    EXPECT_EQ(c.Release(), 0);
    // After Release, a well-formed packet gives -30013.
    EXPECT_EQ(c.OnReceived("srv", audio.data(), static_cast<int>(audio.size())), -30013);
    EXPECT_EQ(c.OnReceived("srv", two, 2), -30002) << "the size test comes first";
    EXPECT_EQ(c.OnHeart(), -30013);
    EXPECT_EQ(c.Release(), 0) << "again";
}

TEST_F(TvmClientTest, PeerControlPacketsReachTheirChannelWhateverTheIndex)
{
    plon_test::LogCapture log;
    tvm_client_impl &c = make();
    Tvm_SetConfig(&c, "TvmP2PMode:%d", 1);
    c.OnSenderChanged("room", "me", 1, true, 1, nullptr);
    c.OnSenderChanged("room", "peer", 2, true, 1, nullptr);
    std::vector<uint8_t> tvcp(20, 0);
    // Index 2 would be reported as invalid on a server channel, where control packets carry 0. In
    // peer mode the channel is found by the sender's id, so no such line may appear.
    plon::BuildTVCPHeader(tvcp.data(), 2);
    EXPECT_EQ(c.OnReceived("peer", tvcp.data(), 20), 0);
    EXPECT_EQ(linesWith(log, "invalid index"), 0u);
}

TEST_F(TvmClientTest, ApplicationRtp)
{
    tvm_client_impl &c = make();
    c.OnSenderChanged("room", "me", 3, true, 1, nullptr);
    std::vector<uint8_t> rtp(40, 0);
    rtp[0] = 0x80;
    rtp[1] = 96;
    // The packet itself is valid, so -30001 comes from the first argument alone.
    EXPECT_EQ(c.RecvRtp(false, rtp.data(), 40), -30001);
    // 12 bytes are just RTP's fixed header, with no payload behind it.
    EXPECT_EQ(c.RecvRtp(true, rtp.data(), 12), -30002);
    EXPECT_EQ(c.RecvRtp(true, nullptr, 40), -30002);
    // As a second byte, 0xC8 is 200, RTCP's sender report. The first byte 0x40 has version 1 in
    // its top two bits, so the packet would fail the version test if it got that far.
    rtp[1] = 0xC8;
    rtp[0] = 0x40;
    EXPECT_EQ(c.RecvRtp(true, rtp.data(), 40), 0) << "RTCP is ignored before the version test";
    // Now it is RTP with payload type 96, and the same wrong version gives -30115. Restoring 0x80,
    // version 2, makes it pass.
    rtp[1] = 96;
    EXPECT_EQ(c.RecvRtp(true, rtp.data(), 40), -30115);
    rtp[0] = 0x80;
    EXPECT_EQ(c.RecvRtp(true, rtp.data(), 40), 0);
    // Clearing the local actor makes the packet that just passed fail with -30116.
    c.Local().Clear();
    EXPECT_EQ(c.RecvRtp(true, rtp.data(), 40), -30116);
}

// ---- sent packets ----

struct Events {
    std::vector<int> codes;
    static void cb(void *cookie, int32_t code, const char *, int32_t) { static_cast<Events *>(cookie)->codes.push_back(code); }
};

TEST_F(TvmClientTest, SendCallbacksSetTheMicLevelAndFirstSentEventsOnce)
{
    tvm_client_impl &c = make();
    c.OnSenderChanged("room", "me", 3, true, 1, nullptr);
    Events ev;
    // ev lives on the stack but the client lasts until TearDown, so the callback is removed at the
    // end of the test, before ev is gone.
    c.Local().Kelvra().KelvraSetCallback(&ev, Events::cb, false, false);
    // Events are delivered by subscription; the codes expected below are the two asked for here.
    c.Local().Kelvra().KelvraSubscribeEvent(&ev, 120);
    c.Local().Kelvra().KelvraSubscribeEvent(&ev, 214);
    std::vector<uint8_t> rtp(40, 0);
    rtp[0] = 0x80;
    // The level is shared by all clients, so it starts from a value that none of the calls below
    // would produce.
    tvmc::_iMicVoiceLevel = 33;
    // The fifth argument tells RTP (1) from RTCP (0). For RTCP the level byte 64 is ignored and 33
    // stays.
    EXPECT_EQ(tvm_client_impl::_send_audio(1, &c, rtp.data(), 40, 0, 64), 0) << "RTCP";
    EXPECT_EQ(tvmc::_iMicVoiceLevel.load(), 33);
    // A level byte of 0x80 leaves the old value in place, even on an RTP packet.
    tvm_client_impl::_send_audio(1, &c, rtp.data(), 40, 1, 0x80);
    EXPECT_EQ(tvmc::_iMicVoiceLevel.load(), 33);
    // The scale runs backwards: a byte of 64 gives 50, and 0 gives the full 100.
    tvm_client_impl::_send_audio(1, &c, rtp.data(), 40, 1, 64);
    EXPECT_EQ(tvmc::_iMicVoiceLevel.load(), 50);
    tvm_client_impl::_send_audio(1, &c, rtp.data(), 40, 1, 0);
    EXPECT_EQ(tvmc::_iMicVoiceLevel.load(), 100);
    tvm_client_impl::_send_video(100, &c, rtp.data(), 40, 1, 0);
    tvm_client_impl::_send_video(100, &c, rtp.data(), 40, 1, 0);
    // One event of each code, although the audio callback ran four times and the video callback
    // twice.
    EXPECT_EQ(ev.codes, (std::vector<int>{120, 214}));
    // This callback does not send and answers -1.
    EXPECT_EQ(tvm_client_impl::_send_audio_nal(1, &c, rtp.data(), 40, 0, 0), -1);
    c.Local().Kelvra().KelvraSetCallback(&ev, nullptr, false, false);
}

TEST_F(TvmClientTest, SendPacketStopsAtRelease)
{
    tvm_client_impl &c = make();
    const uint8_t data[8] = {};
    EXPECT_EQ(c.SendPacket("to", data, 8, 4, nullptr), 8);
    // Reading sent without the lock is fine here: no emulation delay is set, so the room's send
    // has finished by the time SendPacket returns. The assertion also protects the access to
    // sent[0].
    ASSERT_EQ(room.sent.size(), 1u);
    EXPECT_EQ(room.sent[0], "to:8:4");
    c.Release();
    // After Release the result is 0 and not an error code, and the room sees nothing more.
    EXPECT_EQ(c.SendPacket("to", data, 8, 4, nullptr), 0);
    EXPECT_EQ(room.sent.size(), 1u);
}

// ---- share data and network reports ----

struct Shares {
    std::vector<std::string> got;
    tvm_client_impl *client = nullptr;
    static void cb(void *cookie, const void *data, int length)
    {
        auto *s = static_cast<Shares *>(cookie);
        // Built from pointer and length, since share data carries no promise of a terminating
        // zero.
        s->got.emplace_back(static_cast<const char *>(data), length);
        char buffer[1024];
        // The lock is recursive: polling from the callback works.
        EXPECT_EQ(s->client->RecvShareData(buffer, nullptr), length);
    }
};

TEST_F(TvmClientTest, ShareDataCallbackAndPolling)
{
    tvm_client_impl &c = make();
    // The empty id stands for no particular receiver, and without a server channel the send fails
    // with -30007.
    EXPECT_EQ(c.SendShareData("x", 1, ""), -30007) << "no server channel yet";
    // s is on the stack. Its callback is dropped by the poll inside Shares::cb, so the client
    // doesn't call into it again.
    Shares s{{}, &c};
    EXPECT_EQ(c.RecvShareData(&s, Shares::cb), 0);
    c.OnShareData(reinterpret_cast<const uint8_t *>("hello"), 5);
    EXPECT_EQ(s.got, (std::vector<std::string>{"hello"}));
    // The polling form replaced the callback.
    c.OnShareData(reinterpret_cast<const uint8_t *>("again"), 5);
    // Still one entry: polling from within the first callback took the callback's place, so
    // "again" was stored but not announced.
    EXPECT_EQ(s.got.size(), 1u);
    std::string big(1500, 'b');
    c.OnShareData(reinterpret_cast<const uint8_t *>(big.data()), 1500);
    std::vector<char> buffer(1500, 0);
    // A poll hands out at most 1019 bytes, so of the 1500 only the first part arrives. Bytes 0 to
    // 1018 are data and byte 1019 is zero.
    EXPECT_EQ(c.RecvShareData(buffer.data(), nullptr), 1019);
    EXPECT_EQ(buffer[1018], 'b');
    EXPECT_EQ(buffer[1019], 0);
}

TEST_F(TvmClientTest, UploadRecordsOfWholeEightBytes)
{
    plon_test::LogCapture log;
    tvm_client_impl &c = make();
    c.OnSenderChanged("room", "me", 3, true, 1, nullptr);
    c.OnSenderChanged("room", "bob", 2, false, 0, nullptr);
    // bob: cap 5, loss 0, rtt 0, jitter 0; then 4 bytes of a second record.
    const uint8_t block[12] = {0, 2, 5, 0, 0, 0, 0, 0, 0, 3, 5, 0};
    // Twelve bytes hold one whole record. The first two bytes are the index, here 2 for bob; the
    // remaining four, which start with index 3, must be ignored, not read past the end.
    c.OnUploadNetworkUpdate(block, 12);
    tvmc::ActorPtr bob = c.Actors().GetActor("bob");
    // With no loss, delay or jitter the score is 100 * 98 * 98 = 960400, above the 909999 needed
    // for 5, and a cap of 5 lets it through.
    EXPECT_EQ(bob->NetState(), 5);
    // The first record is the client's own (index 3, cap 2); the second is bob's (index 2, cap 0,
    // loss 9).
    const uint8_t own[16] = {0, 3, 2, 0, 0, 0, 0, 0, 0, 2, 0, 9, 0, 10, 0, 0};
    c.OnUploadNetworkUpdate(own, 16);
    EXPECT_EQ(log.count("UploadNetworkState From Server: state 2"), 1u);
    // The state from the own record is logged, but it isn't stored in the local actor.
    EXPECT_EQ(c.Local().NetState(), 0);
    EXPECT_EQ(bob->NetState(), 0) << "cap 0";
    // The loss is taken over even when the cap of 0 forces the state to 0.
    EXPECT_EQ(bob->UpLoss(), 9);
}

TEST_F(TvmClientTest, NetworkScoreEqualsThePythonModelOverAGrid)
{
    // The score's formula in Python floats, truncated and clamped the same way.
    const char *model = R"PY(
import math
def s(v): return max(0, min(100, math.trunc(v)))
def ev(rtt, loss, jit, cap):
    if cap == 0: return 0
    sc = s(loss * -1.4257 + 102.36) * s(rtt * -0.0394 + 98.924) * s(jit * -0.353 + 98.836)
    if cap >= 5 and sc > 909999: return 5
    if cap >= 4 and sc > 709999: return 4
    if cap >= 3 and sc >= 510000: return 3
    if cap >= 2 and sc >= 310000: return 2
    return 1
out = []
for rtt in range(0, 2600, 37):
    for loss in range(0, 75, 3):
        for jit in range(0, 290, 11):
            for cap in range(0, 7):
                out.append(str(ev(rtt, loss, jit, cap)))
print("".join(out))
)PY";
    // The script goes through a file, which avoids quoting it for the shell.
    const std::string path = ::testing::TempDir() + "/netw_model.py";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(model, f);
    std::fclose(f);
    FILE *p = popen(("/usr/bin/python3 " + path).c_str(), "r");
    ASSERT_TRUE(p);
    std::string expected;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        expected.append(buf, n);
    // pclose waits for the script, so the output has to be read to its end first. A result other
    // than 0 means that the script failed and that expected is not worth comparing.
    ASSERT_EQ(pclose(p), 0);
    // print ends its output with a newline that the string built below doesn't have.
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    std::string got;
    // Both sides must use the same steps and the same nesting, since results are matched by
    // position alone. The grid has 71 * 25 * 27 * 7 = 335475 points, with one digit for each.
    for (int rtt = 0; rtt < 2600; rtt += 37)
        for (unsigned loss = 0; loss < 75; loss += 3)
            for (unsigned jit = 0; jit < 290; jit += 11)
                for (unsigned cap = 0; cap < 7; ++cap)
                    got += static_cast<char>('0' + tvmc::evalNetwStatus(rtt, loss, jit, cap));
    EXPECT_EQ(got.size(), expected.size());
    // Compared as a truth value, so that a mismatch doesn't print two strings of 335475
    // characters.
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(tvmc::evalNetwStatus(0, 0, 0, 5), 5);
    // A loss of 70 gives 70 * -1.4257 + 102.36 = 2.561, truncated to 2. The score is 2 * 98 * 98 =
    // 19208, under the 310000 needed for 2, so the state is 1 despite the cap of 5.
    EXPECT_EQ(tvmc::evalNetwStatus(0, 70, 0, 5), 1);
}

// ---- key-frame jobs ----

TEST_F(TvmClientTest, KeyFrameJobsForDeletedClientsDoNothing)
{
    // Nothing is compared in this test; it passes by getting through each call without a crash or
    // a sanitizer report.
    Room r;
    tvm_t h = Tvm_Client2("me", &r, &Room::send, nullptr);
    auto *impl = static_cast<tvm_client_impl *>(h);
    ST_MVD_EVNT ev{5, sizeof(ST_MVD_EVNT), 100};
    tvm_client_impl::PerformMvdMessage(sizeof ev, &ev, impl);   // no actor with that stream
    Tvm_Delete(h);
    // impl dangles here and serves as a mere value: a job may still be waiting when its client is
    // deleted, so the pointer has to be checked against the living clients before it is followed.
    tvm_client_impl::PerformMvdMessage(sizeof ev, &ev, impl);   // freed: never touched
    tvm_client_impl::PerformMvdMessage(sizeof ev, &ev, nullptr);
    ST_MVD_EVNT other{2, sizeof(ST_MVD_EVNT), 100};
    tvm_client_impl::ProcMvdMessage(&other, 0);
}

// ---- subscriptions ----

TEST_F(TvmClientTest, SubscribeVideoFoldsRequestsAboveTheLayers)
{
    tvm_client_impl &c = make();
    setLayers(*c.Profile().getSVCLayersProfile(), {{320, 180}, {640, 360}});
    RecordingActor *bob = recording("bob", 2);
    // Bits 0 to 3 ask for four layers, but the profile has two. The requests for layers 2 and 3
    // fold down onto the highest one there is, so layer 1 is subscribed.
    const uint8_t folded[4] = {0x0F, 0, 0, 0x0F};
    EXPECT_EQ(c.SubscribeVideo("bob", folded, "me"), 0);
    // Bit 0 asks for layer 0, and the top bit is the force flag, which shows up as the last 1 in
    // "sub 2 0 14 1".
    const uint8_t flagged[4] = {0x81, 0, 0, 0};
    EXPECT_EQ(c.SubscribeVideo("bob", flagged, "me"), 0);
    EXPECT_EQ(bob->seen, (std::vector<std::string>{"sub 2 1 14 0", "sub 2 0 14 1"}));
    // Force without any layer bit. The class refuses it with -30107, whereas the C wrapper turns a
    // request without layer bits into null, which means unsubscribe.
    const uint8_t none[4] = {0x80, 0, 0, 0};
    EXPECT_EQ(c.SubscribeVideo("bob", none, "me"), -30107);
    // Nobody subscribes to their own video; this has a code apart from that of an unknown actor.
    EXPECT_EQ(c.SubscribeVideo("me", folded, "me"), -30106);
    EXPECT_EQ(c.SubscribeVideo("nobody", folded, "me"), -30008);
    EXPECT_EQ(c.SubscribeVideo("bob", nullptr, "me"), 0);
    EXPECT_EQ(bob->seen.back(), "unsub 2");
    // With a count of 0 there is no layer to fold onto.
    setLayers(*c.Profile().getSVCLayersProfile(), {});
    EXPECT_EQ(c.SubscribeVideo("bob", folded, "me"), -30107) << "no layers";
}

TEST_F(TvmClientTest, SubscribeVideo2PicksByCostAndCount)
{
    tvm_client_impl &c = make();
    RecordingActor *bob = recording("bob", 2);
    setLayers(*c.Profile().getSVCLayersProfile(), {{320, 180}, {640, 360}, {1280, 720}});
    // 640x360 matches layer 1 exactly.
    EXPECT_EQ(c.SubscribeVideo2("bob", 640, 360), 0);
    setLayers(*c.Profile().getSVCLayersProfile(), {{320, 180}, {960, 540}});
    // There is no exact match now. The request has 230400 pixels: 172800 more than layer 0 and
    // 288000 fewer than layer 1. Layer 0 is chosen.
    EXPECT_EQ(c.SubscribeVideo2("bob", 640, 360), 0);
    EXPECT_EQ(bob->seen, (std::vector<std::string>{"sub 2 1 14 0", "sub 2 0 14 0"}));
    EXPECT_EQ(c.SubscribeVideo2("me", 640, 360), -30106);
    // A width of 0 means unsubscribe, while -1 for both sizes, used below, asks for the automatic
    // choice.
    EXPECT_EQ(c.SubscribeVideo2("bob", 0, 360), 0);
    EXPECT_EQ(bob->seen.back(), "unsub 2");

    // Automatic: the layer by the number of videos shown.
    setLayers(*c.Profile().getSVCLayersProfile(), {{320, 180}, {640, 360}, {1280, 720}});
    RecordingActor *one = recording("one", 5);
    EXPECT_EQ(c.SubscribeVideo2("one", -1, -1), 0);   // bob was subscribed: 2 with this one
    EXPECT_EQ(one->seen.back(), "sub 2 1 14 0");
    // Cleared by hand, since the recorder's UnSubscribe leaves the flag set. Now "one" is the
    // single video, and it gets the highest layer.
    bob->subscribed_ = false;
    one->subscribed_ = false;
    EXPECT_EQ(c.SubscribeVideo2("one", -1, -1), 0);
    EXPECT_EQ(one->seen.back(), "sub 2 2 14 0");
    // The index is built from the digit's character code: '1' is 49, so the four get 59 to 62,
    // clear of the 2 and 5 in use. With "one" that makes five videos, and the choice drops to
    // layer 0.
    for (const char *id : {"p1", "p2", "p3", "p4"})
        recording(id, 10 + id[1])->subscribed_ = true;
    EXPECT_EQ(c.SubscribeVideo2("one", -1, -1), 0);
    EXPECT_EQ(one->seen.back(), "sub 2 0 14 0");
}

TEST_F(TvmClientTest, SubscribeAudioPerActorOrRoom)
{
    tvm_client_impl &c = make();
    RecordingActor *bob = recording("bob", 2);
    EXPECT_EQ(c.SubscribeAudio("bob", true, "me"), 0);
    EXPECT_EQ(c.SubscribeAudio("bob", false, "me"), 0);
    EXPECT_EQ(bob->seen, (std::vector<std::string>{"sub 1 0 0 0", "unsub 1"}));
    // The request fails for lack of a channel, but the wish is stored all the same, as the next
    // line shows.
    EXPECT_EQ(c.SubscribeAudio("room", false, "me"), -1) << "no server channel";
    EXPECT_FALSE(c.AudioDefault());
}

// ---- configuration keys ----

TEST_F(TvmClientTest, ClientKeys)
{
    plon_test::LogCapture log;
    tvm_client_impl &c = make();
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmNetwMtu:%d", 1200), 0);
    EXPECT_EQ(c.Profile().mtu(), 1200);
    EXPECT_EQ(linesWith(log, "0=Tvm_SetConfigV("), 1u);
    EXPECT_EQ(linesWith(log, ",TvmNetwMtu:1200)"), 1u);
    // The space after the colon makes it another key. Key texts have to match exactly, and a
    // refused one leaves the value at 1200.
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmNetwMtu: %d", 1300), -30126);
    EXPECT_EQ(c.Profile().mtu(), 1200);
    EXPECT_EQ(lastCode(), "30126B06.");
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmDspMicAgc:%d %d", 1, 50), -30126) << "environment only";
    EXPECT_EQ(Tvm_SetConfig(nullptr, "TvmNetwMtu:%d", 1200), -30126) << "client only";

    // Both keys take the send value first and the receive value second.
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmMinSndRecvBWE:%d %d", 100, 200), 0);
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmMaxSndRecvBWE:%d %d", 3000, 4000), 0);
    EXPECT_EQ(std::vector<int>({c.Profile().minSendBwe(), c.Profile().minRecvBwe(), c.Profile().maxSendBwe(),
                                c.Profile().maxRecvBwe()}),
              std::vector<int>({100, 200, 3000, 4000}));
    // The merged picture's custom preset: the size in multiples of 16 and 8,
    // a bitrate under 100 derived from the size.
    Tvm_SetConfig(&c, "TvmMediaMergeConfig_i:%d %d %d %d", 1001, 563, 7, 99);
    const plon::DeliverLayerProfile *custom = c.Profile().getDeliverLayersProfile(true);
    EXPECT_EQ(std::vector<int>({custom->width, custom->height, custom->frameRate}), std::vector<int>({992, 560, 7}));
    EXPECT_NE(custom->bitrate, 99);
    Tvm_SetConfig(&c, "TvmMediaMergeConfig_i:%d %d %d %d", 1001, 563, 7, 150);
    EXPECT_EQ(c.Profile().getDeliverLayersProfile(true)->bitrate, 150);
    Tvm_SetConfig(&c, "TvmScreenCapture:%s", "screen0");
    EXPECT_EQ(c.ScreenCaptureName(), "screen0");
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmP2PMode:%d", 1), 0);
    EXPECT_TRUE(c.PeerToPeer());
    // The mode is held in two places, the client and its channel list, and the key has to reach
    // both.
    EXPECT_TRUE(c.Channels().PeerToPeer());
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmFecRedLevel:%d %d", 3, 4), 0);
    // Of the two values, the second is the one read back as the video level.
    EXPECT_EQ(c.Profile().getVideoFecLevel(), 4);
    Tvm_SetConfig(&c, "TvmVideoAspect:%d %f", 1, 1.5);
    float ratio = 0;
    EXPECT_TRUE(c.Profile().getVideoAspect(ratio));
    EXPECT_FLOAT_EQ(ratio, 1.5f);
    // The log level belongs to the process and not to the client, so the key is set back to 0
    // before the test goes on.
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmReleaseMode:%d", 1), 0);
    EXPECT_FALSE(plon::plonLogOn(plon::kLogDebug));
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmReleaseMode:%d", 0), 0);
    EXPECT_TRUE(plon::plonLogOn(plon::kLogDebug));
    // The actor's and the stream manager's keys: recognised; their results are the operations'.
    for (const char *k : {"TvmVideoMergeMode:%d", "TvmDisableRender:%d", "TvmVideoAsScreen:%d",
                          "TvmMediaMergeMode:%d", "TvmMediaMergeKeyInterval:%d", "TvmMediaMergeCapture:%d",
                          "TvmFileAsMicrophonePause:%d", "TvmDspSpkMute:%d", "TvmDspMicMute:%d",
                          "TvmMediaRecordSync:%d", "TvmVideoSendProtect:%d"})
        EXPECT_NE(Tvm_SetConfig(&c, k, 0), -30126) << k;
    // For these keys the test asks just that they are recognised. An operation may well fail on
    // such arguments, so any result other than -30126 will do.
    EXPECT_NE(Tvm_SetConfig(&c, "TvmVideoCapture:%s %d", "", 0), -30126);
    EXPECT_NE(Tvm_SetConfig(&c, "TvmMediaMergeConfig:%d %d %d", 1, 2, 3), -30126);
    EXPECT_NE(Tvm_SetConfig(&c, "TvmMediaMergeMode_i:%d %d %s %d %d", 1, 2, "x", 3, 4), -30126);
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmJsonStatsParam:%d %d %d %s", 0, 1, 2, "ep"), 0);
    EXPECT_NE(Tvm_SetConfig(&c, "TvmFileAsMicrophone:%s %d %d", "", 0, 0), -30126);
    EXPECT_NE(Tvm_SetConfig(&c, "TvmFileAsMicrophoneTime:%s %d %d %d %d", "", 0, 0, 0, 0), -30126);
    EXPECT_NE(Tvm_SetConfig(&c, "TvmFileAsMicrophoneSpeed:%f", 1.0), -30126);
    EXPECT_NE(Tvm_SetConfig(&c, "TvmDspRxAnr:%d %d", 1, 2), -30126);
    // The results from here on are not compared: the calls exercise the merged picture's screen
    // and focus with a sharer who has no actor, and end by clearing both.
    Tvm_SetConfig(&c, "TvmVideoMergeScreen:%s", "a");
    c.OnScreenChanged("screenroom", "sharer");
    dbl().take();
    Tvm_SetConfig(&c, "TvmVideoMergeFocus:%s", "");
    Tvm_SetConfig(&c, "TvmVideoMergeScreen:%s", "");
}

TEST_F(TvmClientTest, ProfileKeysAndReads)
{
    tvm_client_impl &c = make();
    setLayers(*c.Profile().getSVCLayersProfile(), {{320, 180}, {640, 360}});
    char sizes[64];
    // Filled with a character so that the terminating zero has to come from the read itself.
    std::memset(sizes, 'x', sizeof sizes);
    EXPECT_EQ(Tvm_GetConfig(&c, "TvmVideoSizes:%s", sizes), 0);
    // Four width and height pairs, the highest layer first. Layers that the profile doesn't have
    // are written as "0 0".
    EXPECT_STREQ(sizes, "0 0 0 0 640 360 320 180");
    int type = -1;
    EXPECT_EQ(Tvm_GetConfig(&c, "TvmProfileType:%d", &type), 0);
    EXPECT_EQ(type, c.Profile().getVideoLayerProfileType());
    // Room for the 8191 characters that the reader allows, plus the terminating zero.
    std::vector<char> profile(8192, 0);
    EXPECT_EQ(Tvm_GetConfig(&c, "TvmMediaProfile:%s", profile.data()), 0);
    EXPECT_EQ(std::string(profile.data()), c.Profile().getProfile(true));
    // This key can be set but not read, which gets its own code, -30128.
    EXPECT_EQ(Tvm_GetConfig(&c, "TvmNetwMtu:%d", &type), -30128);
    EXPECT_EQ(lastCode(), "30128B06.");
    // The percent sign is part of the value and must not be taken for a format when the setting is
    // passed on or logged.
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmMediaProfile:%s", "{\"aud\":{\"codec\":\"100%\"}}"), 0);
    // Text that can't be parsed as JSON still returns 0, so the result alone doesn't tell whether
    // a profile was taken over.
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmMediaProfile:%s", "not json"), 0);
    // The screen table's one layer from the room's screen parameters.
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmScreenParam:%s",
                            "{\"PlonVideoSize\":\"921600\",\"PlonVideoFramerate\":\"15\",\"PlonVideoBitrate\":\"900\"}"),
              0);
    const plon::tagPLON_SVC_LAYER &screen = c.Profile().getScreenSVCLayersProfile()->layers[0];
    // The room gives the bitrate in thousands: 900 becomes 900000 in the layer.
    EXPECT_EQ(std::vector<double>({screen.frameRate, double(screen.bitrate)}), std::vector<double>({15, 900000}));
    // A profile text longer than the reader's 8191 characters is refused, the buffer untouched.
    const std::string codec(8200, 'c');
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmMediaProfile:%s", ("{\"vid\":{\"cdc\":\"" + codec + "\"}}").c_str()), 0);
    // Makes sure that the long text really went into the profile; otherwise the refusal below
    // would not be put to the test.
    ASSERT_GT(c.Profile().getProfile(true).size(), 8191u);
    std::fill(profile.begin(), profile.end(), 'x');
    EXPECT_EQ(Tvm_GetConfig(&c, "TvmMediaProfile:%s", profile.data()), -30111);
    EXPECT_EQ(profile[0], 'x');
}

TEST_F(TvmClientTest, SrtpKeysNeverReachTheLog)
{
    plon_test::LogCapture log;
    tvm_client_impl &c = make();
    const std::string secret = "QUEAMYJCO5fWImmARH3ZSILVA7FXUqnNTDlnCcWk";
    const std::string keys = "{\"aud\":\"" + secret + "\",\"vid\":\"" + secret + "\",\"scr\":\"" + secret + "\"}";
    EXPECT_EQ(Tvm_SetConfig(&c, "TvmSrtpKeys:%s", keys.c_str()), 0);
    // What may be logged is the key's name and the length of its value.
    EXPECT_EQ(linesWith(log, "TvmSrtpKeys:(" + std::to_string(keys.size()) + " bytes)"), 1u);
    // A search for the first 12 characters also catches a value that was cut short on its way into
    // the log.
    for (const auto &l : log.lines())
        EXPECT_EQ(l.text.find(secret.substr(0, 12)), std::string::npos) << l.text;
    // The capture's records are searched as well as its lines, so the text can't slip through in
    // either.
    for (const auto &r : log.records())
        EXPECT_EQ(r.text.find(secret.substr(0, 12)), std::string::npos) << r.text;
}

TEST_F(TvmClientTest, EnvironmentKeysOnTheDouble)
{
    struct Case {
        std::function<int()> set;
        int result;
        // The exact engine calls in order. An empty list means that the setting must not touch the
        // engine, as with refused values and those kept in StreamManager.
        std::vector<std::string> calls;
    };
    const std::string missing = ::testing::TempDir() + "/no-such-file.wav";
    // Created empty below. Only its existence matters, as the engine double records the call and
    // plays nothing.
    const std::string present = ::testing::TempDir() + "/present.wav";
    FILE *f = std::fopen(present.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    const std::string name40(40, 'n');
    // Values are brought into range before they reach the engine: speaker gain 120 becomes 90 and
    // -5 becomes 0. The microphone target runs backwards, with 0 giving 31, 50 giving 15 and 150
    // giving 0. The stream number 4294967295 is -1 as an unsigned 32-bit value.
    const std::vector<Case> cases = {
        {[] { return Tvm_SetConfig(nullptr, "TvmDspEnable:%d", 1); }, 0,
         {"Mvc_DspSetAecEnable(1)", "Mvc_DspSetAnrEnable(1)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspTxAnr:%d %d", 1, 2); }, 0,
         {"Mvc_DspSetAnrEnable(1)", "Mvc_DspSetAnrMode(2)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspMicAgc:%d %d", 1, 50); }, 0,
         {"Mvc_DspSetAgcEnable(1)", "Mvc_DspSetAgcTgt(15)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspMicAgc:%d %d", 1, 0); }, 0,
         {"Mvc_DspSetAgcEnable(1)", "Mvc_DspSetAgcTgt(31)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspMicAgc:%d %d", 1, 150); }, 0,
         {"Mvc_DspSetAgcEnable(1)", "Mvc_DspSetAgcTgt(0)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspMicAgc:%d %d", 0, 50); }, 0, {"Mvc_DspSetAgcEnable(0)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspMicAgcGain:%d", -3); }, 0, {"Mvc_DspSetAgcGain(0)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspSpkGain:%d", 120); }, 0, {"Mvc_DspSetSpkAgcGain(90)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspSpkGain:%d", -5); }, 0, {"Mvc_DspSetSpkAgcGain(0)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspSpkMute:%d", 1); }, 0, {"Mvc_SetPlay(4294967295,0)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspMicMute:%d", 0); }, 0, {"Mvc_SetRec(4294967295,1)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDevSpkId:%s", "spk"); }, 0, {"Mvc_DevSetOutput(\"spk\")"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDevMicId:%s", "mic"); }, 0, {"Mvc_DevSetInput(\"mic\")"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspSpkScale:%d", 10); }, 0, {"Mvc_SpkSetScale(4294967295,10)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspAECMode:%d", 2); }, 0, {"Mvc_DspSetAecMode(2)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvExternalApmEnable:%d", 1); }, 0, {"Mvc_EnableExtApm(1)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmExternalApmEnable:%d", 1); }, -30126, {}},
        {[] { return Tvm_SetConfig(nullptr, "TvmDspHowlSuppMode:%d", 3); }, 0,
         {"Mvc_DspSetAecSelfCancellationMode(3)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmSingleTalkSupressMode:%d", 4); }, 0,
         {"Mvc_DspSetAecSingletalkSuppMode(4)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmPlayFileToSpeakerSpeed:%f", 2.5); }, -30002, {}},
        {[] { return Tvm_SetConfig(nullptr, "TvmPlayFileToSpeakerSpeed:%f", 2.0); }, 0, {"Mvc_SndPlaySetSpeed(2)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmPlayFileToSpeaker:%s %d", "", 0); }, 0, {"Mvc_SndPlayStop()"}},
        {[&] { return Tvm_SetConfig(nullptr, "TvmPlayFileToSpeaker:%s %d", missing.c_str(), 0); }, -30009, {}},
        {[&] { return Tvm_SetConfig(nullptr, "TvmPlayFileToSpeaker:%s %d", present.c_str(), 0); }, 0,
         {"Mvc_SndPlayStartX(\"" + present + "\",2,0,1,0,0)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmFileAsMicrophone:%s %d %d", "", 1, 0); }, 0,
         {"Mvc_SndSendStop(4294967295)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmFileAsMicrophone:%s %d %d", "a.wav", 1, 1); }, 0,
         {"Mvc_SndSendStartX(4294967295,\"a.wav\",2,0,1,1)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmFileAsMicrophone:%s %d %d", "a.wav", 0, 0); }, 0,
         {"Mvc_SndSendStartXX(4294967295,\"a.wav\",2,0)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmFileAsMicrophoneTime:%s %d %d %d %d", "a.wav", 1, 0, 10, 20); }, 0,
         {"Mvc_SndSendStartByTime(4294967295,\"a.wav\",2,1,0,10,20)"}},
        {[] { return Tvm_SetConfig(nullptr, "TvmAudioJitterBufferParam:%d %d", 1001, 10); }, -30002, {}},
        {[] { return Tvm_SetConfig(nullptr, "TvmAudioJitterBufferParam:%d %d", 100, 0); }, -30002, {}},
        {[] { return Tvm_SetConfig(nullptr, "TvmAudioJitterBufferParam:%d %d", 1000, 1); }, 0, {}},
        {[&] { return Tvm_SetConfig(nullptr, "TvmVideoCodecImpl:%s", name40.c_str()); }, 0, {}},
        {[] { return Tvm_SetConfig(nullptr, "TvmVideoCodecSpeed:%s", "fast"); }, 0, {}},
        {[] { return Tvm_SetConfig(nullptr, "TvmVideoEncoderCapacityProbe:%d", 0); }, 0, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Throws away calls left from before, so that the comparison sees those of this row alone.
        dbl().take();
        EXPECT_EQ(cases[i].set(), cases[i].result) << i;
        EXPECT_EQ(dbl().take(), cases[i].calls) << i;
    }
    // 1000 and 1 are the accepted limits. The rows with 1001 and with a size of 0 were refused, so
    // neither may show up here.
    EXPECT_EQ(StreamManager::_iDelay.load(), 1000);
    EXPECT_EQ(StreamManager::_iMaxSize.load(), 1);
    // The 40 characters are cut to 31, leaving room for the terminating zero in a field of 32.
    EXPECT_EQ(std::string(StreamManager::_videoCodecImpl), name40.substr(0, 31));
    EXPECT_STREQ(StreamManager::_videoCodecSpeed, "fast");
}

// ---- the room client's table ----

TEST_F(TvmClientTest, RoomTableDefaultsReachTheClient)
{
    const plon::TvmApi &api = plon::tvmApi();
    Room r;
    struct Link {
        // The room's send has no kind parameter, so this adapter passes 0 to Room::send.
        static int32_t send(void *room, const char *peer, const void *data, int32_t length)
        {
            return Room::send(room, peer, data, length, 0, nullptr);
        }
    };
    plon::tvm_t c = api.create("me", &r, Link::send, nullptr);
    ASSERT_NE(c, nullptr);
    // The table's handle is the same client class underneath, which lets the test look at the
    // profile directly.
    auto *impl = static_cast<tvm_client_impl *>(c);
    // Here key and value come as one finished text instead of a format with arguments, and have to
    // be split before the key is looked up.
    EXPECT_EQ(api.config(c, "TvmNetwMtu:1100"), 0);
    EXPECT_EQ(impl->Profile().mtu(), 1100);
    EXPECT_EQ(api.config(c, "TvmMinSndRecvBWE:10 20"), 0);
    EXPECT_EQ(impl->Profile().minRecvBwe(), 20);
    EXPECT_EQ(api.config(c, "TvmVideoAspect:1 1.25"), 0);
    // The value itself contains a colon and spaces, so the split has to happen at the first colon
    // and the rest be taken whole.
    EXPECT_EQ(api.config(c, "TvmSrtpKeys:{\"aud\": \"k k\"}"), 0);
    EXPECT_EQ(api.config(c, "TvmNoSuchKey:1"), -30126);
    // Text without a colon gets the same code as an unknown key.
    EXPECT_EQ(api.config(c, "no colon"), -30126);
    setLayers(*impl->Profile().getSVCLayersProfile(), {{320, 180}});
    // Eight bytes hold "0 0 0 0" and its terminating zero, and no more. The list of sizes is
    // longer and must not run past the end.
    char out[8];
    EXPECT_EQ(api.query(c, "TvmVideoSizes", out, sizeof out), 0);
    EXPECT_STREQ(out, "0 0 0 0") << "cut to the room's buffer";
    EXPECT_EQ(api.onSenderChanged(c, "room", "me", 1, true, true, nullptr), 0);
    impl->SendPacket("peer", reinterpret_cast<const uint8_t *>("abcd"), 4, 3, nullptr);
    ASSERT_FALSE(r.sent.empty());
    // Sent with kind 3 but recorded with 0, because the kind is lost on the way through the
    // four-argument send.
    EXPECT_EQ(r.sent.back(), "peer:4:0");
    // Release stops the client and destroy then frees it; both come before r goes out of scope.
    api.release(c);
    api.destroy(c);
}

} // namespace
