// The stream manager over the engine double: the per-layer bit rates by codec
// kind, the audio file types, the receive switches, the merged picture's
// focus and screen placement, the record mute, the SRTP key rule, the shared
// channels of two managers, the pipeline's records and errors.
// wexo:sanitize
#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/client/media/stream_manager_fixture.h"
#include "tests/utils/plon/plon_log_capture.h"
#include "utils/plon/plon_log.h"

namespace stream_manager_test {
namespace {

// Drives StreamManager against an engine double that records the engine calls it receives as text,
// and compares those texts, the returned codes and the stored last error with what is expected. A
// fixture test gets its manager from make(), acts on it, and reads the record through take(),
// which also empties it, so the next check sees just the calls made since. Results forced with
// setResult stay in force until changed or reset, which is why some tests set a 0 back before they
// go on. Several tests depend on tables and codec state shared between managers, so the order of
// opening, releasing and fin matters.
bool has(const std::vector<std::string> &calls, const std::string &call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Matches at position 0 alone, so a call name inside another call's arguments is not counted. A
// prefix that ends in "id," also keeps id 10 from matching id 100.
size_t countPrefix(const std::vector<std::string> &calls, const std::string &prefix)
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [&](const std::string &c) { return c.rfind(prefix, 0) == 0; }));
}

// Each row is run from a clean codec state and a clean double, then the call is repeated to show
// that the support probe is not asked again.
TEST_F(StreamManagerTest, TargetBitrateByCodecKind)
{
    StreamManager &m = make();
    plon::tagPLON_SVC_OPTS o{};
    o.spatialLayers = 2;
    o.layers[0] = {320, 180, 15.0f, 200000};
    o.layers[1] = {640, 360, 30.0f, 600000};
    struct Row {
        const char *codec;
        const char *impl;
        bool x264;
        float ratio;   // 0: the layer bit rates stay, the total too
        // Whether the engine has to be asked about x264 support. The rows expect this for H264-SVC
        // with no implementation name set; a name such as OpenH264 settles the kind without a
        // probe.
        bool probed;
    } rows[] = {
        {"VP8", "", false, 0, false},
        {"AV1", "", false, profile_.getCodecRatio(plon::kCodecAv1, false, 0), false},
        {"H265", "", false, profile_.getCodecRatio(plon::kCodecH265, false, 0), false},
        {"H264-SVC", "OpenH264", true, 0, false},
        {"H264-SVC", "", false, 0, true},
        {"H264-SVC", "", true, profile_.getCodecRatio(plon::kCodecX264, false, 0), true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.codec) + " impl " + r.impl + (r.x264 ? " x264" : ""));
        // The codec kind is static and outlives the row. Without this zero the second H264-SVC row
        // without a name would reuse the kind found by the first and make no probe.
        StreamManager::_videoCodecType = 0;
        std::snprintf(StreamManager::_videoCodecImpl, 32, "%s", r.impl);
        // Has to come before setSupported, since it clears the double's settings along with its
        // call counts. The count of 1 below therefore belongs to this row.
        dbl().reset();
        if (r.x264)
            dbl().setSupported("H264-SVC/x264", true, true);
        ST_MVD_CODEC c{};
        // A marker value: if it is still 12345 afterwards, the total was left alone, which a ratio
        // of 0 calls for.
        c.dwBitrate = 12345;
        EXPECT_EQ(m.getTargetBitrate(r.codec, o, c, false), 0);
        EXPECT_EQ(dbl().count("Mvd_CdcIsSupported2"), r.probed ? 1 : 0);
        // Size and frame rate are copied from the options whatever the codec, so these two checks
        // stand outside the ratio branches.
        EXPECT_EQ(c.astLayer[1].dwWidth, 640u);
        EXPECT_EQ(c.astLayer[1].fFrameRate, 30.0f);
        if (r.ratio == 0) {
            EXPECT_EQ(c.astLayer[0].dwBitrate, 200000u);
            EXPECT_EQ(c.astLayer[1].dwBitrate, 600000u);
            EXPECT_EQ(c.dwBitrate, 12345u);
        } else {
            // The products are cut to whole numbers layer by layer, and the total is the sum of
            // the cut values. A ratio of 0.5 would give 100000 and 300000, so 400000 in all.
            uint32_t l0 = static_cast<uint32_t>(r.ratio * 200000.0f), l1 = static_cast<uint32_t>(r.ratio * 600000.0f);
            EXPECT_EQ(c.astLayer[0].dwBitrate, l0);
            EXPECT_EQ(c.astLayer[1].dwBitrate, l1);
            EXPECT_EQ(c.dwBitrate, l0 + l1);
        }
        // The H264-SVC kind is decided once.
        m.getTargetBitrate(r.codec, o, c, false);
        // The double was not reset between the two calls, so an unchanged count means that the
        // second call made no probe.
        EXPECT_EQ(dbl().count("Mvd_CdcIsSupported2"), r.probed ? 1 : 0);
    }
}

// The text after the last dot decides, and case counts: "a.tar.wav" gives 2, "b.OPUS" gives 0. In
// "dir.d/file" the last dot belongs to the directory, what follows it is no known extension, and
// the result is 0.
TEST(StreamManagerTables, AudioFileTypeByLastExtension)
{
    struct {
        const char *path;
        int type;
    } rows[] = {{"a.pcm", 1}, {"a.wav", 2}, {"a.tar.wav", 2}, {"b.ilbc", 7}, {"b.amr", 7}, {"b.opus", 7},
                {"b.OPUS", 0}, {"b.mp3", 0}, {"nodot", 0}, {"dir.d/file", 0}, {"", 0}, {"x.", 0}};
    for (auto &r : rows)
        EXPECT_EQ(StreamManager::GetAudioFileType(r.path), r.type) << r.path;
}

// In this mode the voice and camera getters answer 0 without touching the engine, while a screen
// channel still opens.
TEST_F(StreamManagerTest, HandOffModeOpensNoChannelsButScreens)
{
    StreamManager &m = make(true);
    EXPECT_EQ(m.getAudioChannel("bob", false, sendCb), 0u);
    EXPECT_EQ(m.getVideoChannel("bob", false, sendCb, 0, false), 0);
    // Checked before the screen channel is asked for, because opening that one does reach the
    // engine.
    EXPECT_TRUE(dbl().take().empty());
    EXPECT_GT(m.getScreenChannel("bob", false, sendCb), 0);
}

TEST_F(StreamManagerTest, ChannelArgumentsAndUnchangedSwitches)
{
    StreamManager &m = make();
    // Channel ids of 0 and below are turned away with -1 before the engine is called.
    EXPECT_EQ(m.AudioEnableFec(0, true), -1);
    EXPECT_EQ(m.AudioEnableFec(-3, true), -1);
    EXPECT_EQ(m.AudioEnableSend(0, true), -1);
    EXPECT_EQ(m.DtmfSend(0, 5, 100, false), -1);
    EXPECT_EQ(m.VideoEnableSend(0, true), -1);
    EXPECT_EQ(m.VideoCaptureAttach(0, "cam", 1), -1);
    EXPECT_EQ(m.AudioGetSendStats(0), nullptr);
    // An unknown actor gives -1 or null depending on the return type, and releasing one is a quiet
    // no-op.
    EXPECT_EQ(m.AudioGetSesstionRecvStats("nobody", nullptr), -1);
    EXPECT_EQ(m.GetAudioKelvraData("nobody", 1, 2, 3), nullptr);
    m.releaseVideoChannel("nobody");
    m.releaseScreenChannel("nobody");
    // No slot has a channel yet, so both switches return 0 and leave no engine call behind.
    EXPECT_EQ(m.setSpkMute(false), 0);
    EXPECT_EQ(m.setRxAnr(true, 3), 0);
    // One look at the record covers the whole run of calls above: none of them may have reached
    // the engine.
    EXPECT_TRUE(dbl().take().empty());
    EXPECT_EQ(m.AudioEnableFec(4, true), 0);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvc_RedEnable(4,1,-1)"}));

    // Receive noise reduction: a changed switch reaches every slot channel.
    uint8_t rtp[20] = {0x80, 111};
    // The first packet from an actor takes a slot and opens its receive channel. That channel is
    // what the switches below act on.
    m.onAudioReceived("ann", rtp, sizeof(rtp));
    uint32_t slot = m.slots()[0].channel;
    ASSERT_NE(slot, 0u);
    // Drops the calls made while the slot was opened, so the exact comparison below sees the
    // switches alone.
    dbl().take();
    // Switching off with the mode unchanged sends the enable call alone. Switching on with mode 1
    // instead of 3 sends the enable call first, then the mode.
    EXPECT_EQ(m.setRxAnr(false, 3), 0);
    EXPECT_EQ(m.setRxAnr(true, 1), 0);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvc_DspSetRxAnrEnable(" + std::to_string(slot) + ",0)",
                                                      "Mvc_DspSetRxAnrEnable(" + std::to_string(slot) + ",1)",
                                                      "Mvc_DspSetRxAnrMode(" + std::to_string(slot) + ",1)"}));
    // The engine's own code is not passed up: the caller gets -30004, and the engine's text is
    // found through plon::getLastError.
    dbl().setResult("Mvc_DspSetRxAnrEnable", -24103);
    dbl().setLastError("24103B07.", "no stream");
    EXPECT_EQ(m.setRxAnr(false, 1), -30004);
    std::string code, message;
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(message, "no stream");
    EXPECT_EQ(m.setSpkMute(true), 0);
    // Muting the speaker is done per slot, by stopping playout on the slot's channel.
    EXPECT_TRUE(has(dbl().take(), "Mvc_SetPlay(" + std::to_string(slot) + ",0)"));
}

// Keys one byte short must open nothing, in any of the three channel kinds; then keys of 30 and 40
// characters are used to see what the engine is handed.
TEST_F(StreamManagerTest, SrtpKeysShorterThanTheEngineReadsAreRefused)
{
    // SRTP is switched on for audio, video and screen, so the key length matters for each of the
    // getters called below.
    applyProfile(profile_, "{\"aud\":{\"srtp\":1},\"vid\":{\"srtp\":2},\"scr\":{\"srtp\":1}}");
    // Exactly the 29 bytes before the 30 the engine would read.
    applyKeys(profile_, "{\"aud\":\"0123456789abcdefghijklmnopqrs\",\"vid\":\"0123456789abcdefghijklmnopqrs\","
                        "\"scr\":\"0123456789abcdefghijklmnopqrs\"}");
    StreamManager &m = make();
    plon_test::LogCapture log;
    EXPECT_EQ(m.getAudioChannel("bob", true, sendCb), 0u);
    EXPECT_EQ(m.getVideoChannel("me", true, sendCb, 0, false), 0);
    EXPECT_EQ(m.getScreenChannel("me", true, sendCb), 0);
    // A refusal must not leave a half-made channel open, so the double is asked for both kinds
    // together.
    EXPECT_EQ(dbl().openVoiceChannels() + dbl().openVideoChannels(), 0);
    EXPECT_EQ(log.count("createAudioChannel, srtp key shorter than 30 bytes"), 1u);
    // Looks for the first ten characters alone, so a log line with a shortened key would be caught
    // too.
    for (auto &l : log.lines())
        EXPECT_EQ(l.text.find("0123456789"), std::string::npos) << "the key stays out of the log";

    // A longer text gives its first 30 bytes, copied out of exactly 30.
    const std::string key40 = "0123456789abcdefghijklmnopqrstUVWXYZ!@#$";
    // The manager already exists here, so the new keys take effect because they are read when a
    // channel is created and not when make() ran.
    applyKeys(profile_, "{\"aud\":\"" + key40 + "\",\"vid\":\"" + key40.substr(0, 30) + "\"}");
    ASSERT_GT(m.getAudioChannel("bob", true, sendCb), 0u);
    // Comparing the whole vector checks the length as well: a 40-byte copy would fail just as a
    // wrong byte would.
    std::vector<uint8_t> k = dbl().lastSrtpKey();
    EXPECT_EQ(std::string(k.begin(), k.end()), key40.substr(0, 30));
    ASSERT_GT(m.getVideoChannel("me", true, sendCb, 0, false), 0);
    k = dbl().lastSrtpKey();
    EXPECT_EQ(std::string(k.begin(), k.end()), key40.substr(0, 30));
    // With SRTP the 10-byte tag comes off the MTU too.
    EXPECT_TRUE(has(dbl().take(), "Mvd_TptSetMtu(100," + std::to_string(profile_.mtu() - 22) + ")"));
}

// Follows one merged picture through its life. In the attach calls the last argument is the role:
// 3 for the focus, 2 for the chosen screen, 1 for a plain tile.
TEST_F(StreamManagerTest, FocusAndScreenPlacementOnTheMergedPicture)
{
    // The order of the following steps carries the test: the focus is kept by actor name and
    // applied once both the actor's channel and the merged channel exist.
    StreamManager &m = make();
    // The focus is chosen before the merged channel exists.
    EXPECT_EQ(m.SetMergeFocusVideo("ann", -1), 0);
    const int64_t me = m.getVideoChannel("me", true, sendCb, 0, false);
    const int64_t ann = m.getVideoChannel("ann", false, sendCb, 0, false);
    const int64_t bob = m.getVideoChannel("bob", false, sendCb, 0, false);
    ASSERT_GT(me, 0);
    ASSERT_GT(ann, 0);
    ASSERT_GT(bob, 0);
    // The remote channels were opened before the merged one, so the attach calls looked for below
    // come from creating the merged channel.
    dbl().take();
    const int64_t merged = m.getMergedVideoChannel(0, 2, 1, "user", false, 0, mergedSendCb);
    ASSERT_GT(merged, 0);
    auto calls = dbl().take();
    const std::string M = std::to_string(merged);
    EXPECT_TRUE(has(calls, "Mvd_RelayAttach(" + M + "," + std::to_string(ann) + ",3)"));
    EXPECT_TRUE(has(calls, "Mvd_RelayAttach(" + M + "," + std::to_string(bob) + ",1)"));
    // The prefix stops after the channel id, so an attach of the own camera would be counted
    // whatever its role.
    EXPECT_EQ(countPrefix(calls, "Mvd_RelayAttach(" + M + "," + std::to_string(me) + ","), 0u)
        << "the own camera is no tile";
    EXPECT_EQ(m.focusVideoChannel(), static_cast<uint32_t>(ann));

    // Focus A to B: A back to a tile (role 1), then B the focus (role 3).
    EXPECT_EQ(m.SetMergeFocusVideo("bob", -1), 0);
    // The exact list fixes the order as well: the old focus is turned into a tile before the new
    // one takes the focus, so the picture is not given two.
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_RelayAttach(" + M + "," + std::to_string(ann) + ",1)",
                                                      "Mvd_RelayAttach(" + M + "," + std::to_string(bob) + ",3)"}));
    EXPECT_EQ(m.SetMergeFocusVideo("bob", -1), 0);
    EXPECT_TRUE(dbl().take().empty()) << "the same focus again changes nothing";
    EXPECT_EQ(m.SetMergeFocusVideo("me", 0), 0);
    // The own camera is not attached to the picture, so choosing "me" just turns bob back into a
    // tile and attaches nothing in his place.
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_RelayAttach(" + M + "," + std::to_string(bob) + ",1)"}));

    // A screen opened for the screen actor after the merged channel: role 2; other screens role 1.
    m.SetMergeScreenVideo("carl", -1);
    // Like the focus, the screen actor was named before the channel existed; opening the channel
    // is what attaches it with role 2.
    const int64_t carl = m.getScreenChannel("carl", false, sendCb);
    calls = dbl().take();
    EXPECT_TRUE(has(calls, "Mvd_RelayAttach(" + M + "," + std::to_string(carl) + ",2)"));
    const int64_t dora = m.getScreenChannel("dora", false, sendCb);
    EXPECT_TRUE(has(dbl().take(), "Mvd_RelayAttach(" + M + "," + std::to_string(dora) + ",1)"));
    // Dora's later screen has not replaced carl's as the chosen one.
    EXPECT_EQ(m.screenVideoChannel(), static_cast<uint32_t>(carl));

    // A failing attach: the engine error is recorded and -30004 returned.
    dbl().setResult("Mvd_RelayAttach", -22103);
    dbl().setLastError("22103B07.", "no stream with that id");
    EXPECT_EQ(m.SetMergeFocusVideo("ann", -1), -30004);
    std::string code, message;
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(message, "no stream with that id");

    // Releasing a shown channel detaches it from the picture and drops the focus.
    dbl().setResult("Mvd_RelayAttach", 0);
    m.releaseVideoChannel("ann");
    calls = dbl().take();
    // Both calls must be present, but has() does not check which of them came first.
    EXPECT_TRUE(has(calls, "Mvd_RelayDetach(" + M + "," + std::to_string(ann) + ")"));
    EXPECT_TRUE(has(calls, "Mvd_Close(" + std::to_string(ann) + ")"));
    // The focus id would otherwise still name a channel that has been closed.
    EXPECT_EQ(m.focusVideoChannel(), 0u);
}

// The record mute covers picture and sound together, and the picture is what it cannot do without.
TEST_F(StreamManagerTest, RecordMuteNeedsTheMergedPicture)
{
    StreamManager &m = make();
    plon_test::LogCapture log;
    // With no merged video channel the call stops at -30005 and writes one log line.
    EXPECT_EQ(m.SetMediaRecordMute(true), -30005);
    EXPECT_EQ(log.count("SetMediaRecordMute, MergedVideoStreamId is invalid"), 1u);
    const uint32_t audio = m.getMergedAudioChannel(mergedSendCb);
    const int64_t video = m.getMergedVideoChannel(0, 2, 1, "user", false, 0, mergedSendCb);
    ASSERT_GT(audio, 0u);
    ASSERT_GT(video, 0);
    dbl().take();
    EXPECT_EQ(m.SetMediaRecordMute(true), 0);
    // The picture is blacked out first, then the output muted, both with the same flag.
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_SetBlackScreen(" + std::to_string(video) + ",1)",
                                                      "Mvc_OutputSetMute(" + std::to_string(audio) + ",1)"}));
    dbl().setResult("Mvc_OutputSetMute", -24103);
    // The failing audio half decides the result, although the video half is not made to fail.
    EXPECT_EQ(m.SetMediaRecordMute(false), -30004);
    // Puts the audio call back in order, so that the -30005 below can come just from the missing
    // picture.
    dbl().setResult("Mvc_OutputSetMute", 0);
    m.releaseMergedVideoChannel(static_cast<uint32_t>(video));
    EXPECT_EQ(m.SetMediaRecordMute(true), -30005);

    // A failing AAC setting leaves no merged audio channel.
    dbl().setResult("Mvc_SetCdc", -24001);
    // This goes through channel creation again, as the log line shows, although an earlier call
    // had returned a channel; the failed setting gives 0 and no merged channel is remembered.
    EXPECT_EQ(m.getMergedAudioChannel(mergedSendCb), 0u);
    EXPECT_EQ(m.mergedAudioChannel(), 0u);
    EXPECT_EQ(log.count("createMergedAudioChannel, set params failed"), 1u);

    // Watermarks on the merged picture (own false) or a given channel.
    dbl().take();
    EXPECT_EQ(m.SetWatermarkState(true, 7, 1), 0);
    // With own false the id -1 is not used. The merged picture was released above, so its id goes
    // to the engine as 0.
    EXPECT_EQ(m.SetTextWatermarkStyle(false, -1, "f.ttf", 12, 1, 2, true, false, true, 3), 0);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_SetWatermarkState(7,1)",
                                                      "Mvd_SetTextWatermarkStyle(0,\"f.ttf\",12,1,2,1,0,1,3,1)"}));
    // Here a positive engine result counts as a failure too: 3 comes back as -30004.
    dbl().setResult("Mvd_SetWatermarkState", 3);
    EXPECT_EQ(m.SetWatermarkState(true, 7, 1), -30004);
}

// The channels of remote actors sit in tables shared by the managers, and each manager holds or
// releases them for itself. A channel closes when its last holder lets go.
TEST_F(StreamManagerTest, TwoManagersShareARemoteActorsChannel)
{
    StreamManager &a = make();
    StreamManager &b = make();
    const int64_t ca = a.getVideoChannel("bob", false, sendCb, 0, false);
    const int64_t cb = b.getVideoChannel("bob", false, sendCb, 0, false);
    ASSERT_GT(ca, 0);
    EXPECT_EQ(ca, cb) << "the second manager gets the first one's channel";
    const int64_t sa = a.getScreenChannel("bob", false, sendCb);
    EXPECT_EQ(b.getScreenChannel("bob", false, sendCb), sa);
    // a's sender, bob's video and bob's screen: b found bob's channel, so it opened no sender.
    EXPECT_EQ(dbl().openVideoChannels(), 3);
    // The first manager's release gives up its own hold and no more; b took one when it asked for
    // the same actor.
    a.releaseVideoChannel("bob");
    a.releaseScreenChannel("bob");
    EXPECT_TRUE(dbl().videoOpen(static_cast<uint32_t>(ca))) << "b still shows it";
    EXPECT_TRUE(dbl().videoOpen(static_cast<uint32_t>(sa)));
    a.releaseVideoChannel("bob"); // a holds it no more: nothing
    EXPECT_TRUE(dbl().videoOpen(static_cast<uint32_t>(ca)));
    b.releaseVideoChannel("bob");
    b.releaseScreenChannel("bob");
    EXPECT_FALSE(dbl().videoOpen(static_cast<uint32_t>(ca)));
    EXPECT_FALSE(dbl().videoOpen(static_cast<uint32_t>(sa)));
    // The getter with just an actor looks up and does not open, so 0 means that the table has no
    // entry left.
    EXPECT_EQ(b.getScreenChannel("bob"), 0u);

    // A manager that goes lets go: a channel it shared stays, one it held alone closes.
    {
        StreamManager c;
        c.init(&profile_, &user_, nullptr, nullptr, nullptr, nullptr);
        const int64_t shared = c.getVideoChannel("dora", false, sendCb, 0, false);
        // Now a holds dora's channel beside c, while emil's screen stays held by c alone. The two
        // cases part when c is destroyed.
        EXPECT_EQ(a.getVideoChannel("dora", false, sendCb, 0, false), shared);
        const int64_t alone = c.getScreenChannel("emil", false, sendCb);
        c.fin();
        ASSERT_GT(alone, 0);
        // fin does not let go of remote channels. That happens when c leaves the scope, which is
        // why this is checked inside the block.
        EXPECT_TRUE(dbl().videoOpen(static_cast<uint32_t>(alone)));
        dbl().take();
        // c goes here
        (void)shared;
    }
    // The entry for emil is gone from the shared table, not merely closed.
    EXPECT_EQ(a.getScreenChannel("emil"), 0u);
    EXPECT_GT(a.getVideoChannel("dora", false, sendCb, 0, false), 0);
    a.releaseVideoChannel("dora");
    // After dora's release nothing else may remain, so c's own sender must have been closed as
    // well.
    EXPECT_EQ(dbl().openVideoChannels(), 1) << "a's sender only";

    // term closes what is left in the tables.
    const int64_t c2 = a.getVideoChannel("carl", false, sendCb, 0, false);
    ASSERT_GT(c2, 0);
    // A static call that needs no manager: it closes carl's channel although a never released it.
    StreamManager::term();
    EXPECT_FALSE(dbl().videoOpen(static_cast<uint32_t>(c2)));
}

// fin closes what belongs to this manager: slot channels, sender and merged picture. A remote
// actor's channel may have other holders and stays open.
TEST_F(StreamManagerTest, FinClosesTheManagersOwnChannels)
{
    StreamManager &m = make();
    uint8_t rtp[20] = {0x80, 111};
    m.onAudioReceived("ann", rtp, sizeof(rtp));
    m.onAudioReceived("bob", rtp, sizeof(rtp));
    // Opening a remote video channel also opens the manager's sender, whose id is read further
    // down.
    const int64_t remote = m.getVideoChannel("bob", false, sendCb, 0, false);
    const int64_t merged = m.getMergedVideoChannel(0, 2, 1, "u", false, 0, mergedSendCb);
    // Read before fin, so that the double can still be asked about this id afterwards.
    const uint32_t sender = m.videoSenderId();
    ASSERT_GT(merged, 0);
    m.fin();
    EXPECT_EQ(dbl().openVoiceChannels(), 0) << "the slots' channels";
    EXPECT_FALSE(dbl().videoOpen(sender));
    EXPECT_FALSE(dbl().videoOpen(static_cast<uint32_t>(merged)));
    EXPECT_TRUE(dbl().videoOpen(static_cast<uint32_t>(remote))) << "the actor's release or term closes it";
    EXPECT_EQ(m.mergedVideoChannel(), 0u);
}

// Asking again for the own channel gives the same id and sends the new mode to the engine, with no
// second opening.
TEST_F(StreamManagerTest, LocalChannelReusedWithItsSendMode)
{
    StreamManager &m = make();
    const int64_t me = m.getVideoChannel("me", true, sendCb, 0, false);
    ASSERT_GT(me, 0);
    dbl().take();
    EXPECT_EQ(m.getVideoChannel("me", true, sendCb, 3, false), me);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_SetSendMode(" + std::to_string(me) + ",3)"}));
    m.releaseVideoChannel("me");
    EXPECT_FALSE(dbl().videoOpen(static_cast<uint32_t>(me)));
    // The local channel is the sender itself, so releasing it clears the sender id too.
    EXPECT_EQ(m.videoSenderId(), 0u);
}

// A running camera channel is set up again for screen content under the same id. The checks cover
// the order of the calls and the codec values.
TEST_F(StreamManagerTest, CameraChannelSwitchedToScreenContent)
{
    applyProfile(profile_, "{\"vid\":{\"cdc\":\"H264-SVC\",\"tors\":1}}");
    StreamManager &m = make();
    const int64_t me = m.getVideoChannel("me", true, sendCb, 0, false);
    ASSERT_GT(me, 0);
    dbl().take();
    ASSERT_EQ(m.updateVideoAsScreen(static_cast<uint32_t>(me), 0, true), 0);
    const auto calls = dbl().take();
    const std::string c = std::to_string(me);
    // The expected size is read from the profile and not written out; the top layer is the last
    // one in use, so with three layers it is index 2.
    const plon::tagPLON_SVC_OPTS &o = *profile_.getScreenSVCLayersProfile();
    const plon::tagPLON_SVC_LAYER &top = o.layers[o.spatialLayers - 1];
    // An assertion that ends the test, because calls[2] and back() below would be read out of
    // range on a short list.
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(calls[2], "Mvd_TptEnableNack(" + c + ",1)");
    // The screen's layers, no quantiser range for screen content.
    const auto cdc = std::find_if(calls.begin(), calls.end(),
                                  [](const std::string &x) { return x.rfind("Mvd_SetCdc(", 0) == 0; });
    ASSERT_NE(cdc, calls.end());
    // The commas on both sides keep a height of 720 from matching 7200.
    EXPECT_NE(cdc->find(",w=" + std::to_string(top.width) + ",h=" + std::to_string(top.height) + ","),
              std::string::npos)
        << *cdc;
    EXPECT_NE(cdc->find(",qp=0-0,"), std::string::npos) << *cdc;
    EXPECT_TRUE(has(calls, "Mvd_SetSendMode(" + c + ",1)"));
    EXPECT_TRUE(has(calls, "Mvd_EnableAdaptiveAspect(" + c + ",1,-1)"));
    // Starting comes last, after the settings are in place.
    EXPECT_EQ(calls.back(), "Mvd_ProcStart(" + c + ")");
    // A failing codec fetch leaves the channel stopped.
    dbl().setResult("Mvd_GetCdc", -22001);
    // Unlike the calls that answer -30004, this one hands the engine's code on unchanged.
    EXPECT_EQ(m.updateVideoAsScreen(static_cast<uint32_t>(me), 0, false), -22001);
    EXPECT_EQ(countPrefix(dbl().take(), "Mvd_ProcStart"), 0u);
}

// The pipeline's errors, each with its last-error text.
TEST_F(StreamManagerTest, PipelineErrorsAndTheirTexts)
{
    StreamManager &m = make();
    std::string code, message;
    // The calls are stored and run one by one in the loop, so that the last error can be read
    // before the next call overwrites it.
    struct Row {
        int expected;
        std::function<int()> run;
        const char *message;
    } rows[] = {
        {-30141, [&] { return m.RegisterGeneralProcessObserver("", false, true); },
         "RegisterGeneralProcessObserver: actorId is empty!"},
        {-30142, [&] { return m.RegisterGeneralProcessObserver("ghost", false, true); },
         "RegisterGeneralProcessObserver: can not find this actorId!"},
        {-30145, [&] { return m.MediaStartStream(77, false); }, "MediaStartStream: can not find this stream id: 77"},
    };
    for (auto &r : rows) {
        EXPECT_EQ(r.run(), r.expected);
        ASSERT_TRUE(plon::getLastError(code, message));
        // The code is the positive number with a suffix: -30141 is stored as "30141B06.".
        EXPECT_EQ(code, std::to_string(-r.expected) + "B06.");
        EXPECT_EQ(message, r.message);
    }
    // Instance -1 answers -1 to everything: every pipeline call fails loudly.
    dbl().setResult("Mvd_MediaAddProxy", -1);
    EXPECT_EQ(m.MediaAddActor("bob", false, true, false, true, true), -30004);
    dbl().setResult("Mvd_MediaStop", -1);
    EXPECT_EQ(m.MediaStop(), -30004);
    // For adding a stream 0 is a failure as well, so the result must be above it to count.
    dbl().setResult("Mvd_MediaAddStream", 0);
    EXPECT_EQ(m.MediaAddStream(1, "x"), -30004);

    // The merger's audio without a merged audio channel.
    dbl().setResult("Mvd_MediaAddProxy", 9);
    // A successful add returns the stream id the engine gave, and MediaStartStream takes that id.
    EXPECT_EQ(m.MediaAddActor("merger", false, false, true, true, false), 9);
    EXPECT_EQ(m.MediaStartStream(9, false), -30143);
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(message, "RegisterGeneralProcessObserver: merger user audio_stream_id is -1");

    // A receive voice channel that cannot be opened.
    dbl().setResult("Mvd_MediaAddProxy", 5);
    EXPECT_EQ(m.MediaAddActor("bob", false, true, false, true, false), 5);
    // Fails a single opening. Bob has no voice channel yet, so starting his stream tries to open
    // one and runs into it.
    dbl().setResultOnce("Mvc_OpenEL", -24001);
    EXPECT_EQ(m.MediaStartStream(5, false), -30144);
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(message, "RegisterGeneralProcessObserver: create audio channel for bob error!");

    // A left actor's stream.
    m.OnActorLeave("bob");
    // The stream id is still known after the actor has left: the answer is -30146 and not the
    // -30145 of an id never added.
    EXPECT_EQ(m.MediaStartStream(5, false), -30146);
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(message, "MediaStartStream: the actor has leaved, stream id: 5");
}

// A stream's voice channel may have been there before the pipeline or be opened by it. Stopping
// must close the second kind and merely unregister the first.
TEST_F(StreamManagerTest, PipelineStartRegistersAndStopClosesOnlyRemoteVoice)
{
    StreamManager &m = make();
    plon_test::LogCapture log;
    // The local participant has its own voice channel; the remote one none yet.
    const uint32_t mine = m.getAudioChannel("me", true, sendCb);
    ASSERT_GT(mine, 0u);
    dbl().setResult("Mvd_MediaAddProxy", 3);
    EXPECT_EQ(m.MediaAddActor("me", true, false, false, true, false), 3);
    dbl().setResult("Mvd_MediaAddProxy", 4);
    EXPECT_EQ(m.MediaAddActor("bob", false, true, false, true, true), 4);
    StreamManager::UserMediaInfo bob;
    ASSERT_TRUE(m.userMedia("bob", bob));
    // Adding an actor stores stream and tracks; the channels stay -1 until the stream is started.
    EXPECT_EQ(bob.audioChannel, -1);
    EXPECT_EQ(bob.videoChannel, -1);
    // The tracks follow from the stream id: stream 4 has 40 for audio and 41 for video, stream 3
    // has 30 for audio.
    EXPECT_EQ(bob.audioTrack, 40);
    EXPECT_EQ(bob.videoTrack, 41);
    dbl().take();
    // Bob has no video channel, yet the start succeeds: the video part is logged and left
    // unregistered, the audio part goes ahead.
    EXPECT_EQ(m.MediaStartStream(4, true), 0);
    EXPECT_EQ(log.count(" RegisterGeneralProcessObserver failed, video stream not exist in stream manager"), 1u);
    ASSERT_TRUE(m.userMedia("bob", bob));
    EXPECT_GT(bob.audioChannel, 0);
    EXPECT_TRUE(bob.audioRegistered);
    EXPECT_FALSE(bob.videoRegistered);
    auto calls = dbl().take();
    const std::string a = std::to_string(bob.audioChannel);
    EXPECT_TRUE(has(calls, "Mvc_RecRegisterGeneralProcessObserver(" + a + ",-1,4,40,0,0)"));
    EXPECT_EQ(m.MediaStartStream(3, false), 0);
    EXPECT_TRUE(has(dbl().take(),
                    "Mvc_RecRegisterGeneralProcessObserver(" + std::to_string(mine) + ",-1,3,30,1,0)"));

    EXPECT_EQ(m.MediaStop(), 0);
    EXPECT_FALSE(dbl().voiceOpen(static_cast<uint32_t>(bob.audioChannel)));
    // This channel came from getAudioChannel and not from the pipeline, so it has to survive the
    // stop.
    EXPECT_TRUE(dbl().voiceOpen(mine));
    calls = dbl().take();
    EXPECT_TRUE(has(calls, "Mvc_RecDeRegisterGeneralProcessObserver(" + std::to_string(mine) + ",0)"));
    EXPECT_TRUE(has(calls, "Mvd_MediaStop(-1)"));
    // The actor's entry outlives the stop, with its stream id back at -1 and its registration flag
    // cleared.
    ASSERT_TRUE(m.userMedia("bob", bob));
    EXPECT_EQ(bob.streamId, -1);
    EXPECT_FALSE(bob.audioRegistered);
}

// An empty name is refused before anything is stored, so the lookup for it finds nothing.
TEST_F(StreamManagerTest, AddMediaTrackWithAnEmptyActorStoresNothing)
{
    StreamManager &m = make();
    EXPECT_EQ(m.AddMediaTrack("", true, 3), -1);
    StreamManager::UserMediaInfo info;
    EXPECT_FALSE(m.userMedia("", info));
    // The first receive voice channel becomes the merged audio channel and the merger's.
    const uint32_t c = m.getAudioChannel("bob", false, sendCb);
    // One opening fills three places with the same id: the merged audio channel, the merger's
    // entry and bob's own.
    EXPECT_EQ(m.mergedAudioChannel(), c);
    EXPECT_EQ(m.mergerInfo().audioChannel, static_cast<int32_t>(c));
    ASSERT_TRUE(m.userMedia("bob", info));
    EXPECT_EQ(info.audioChannel, static_cast<int32_t>(c));
}

} // namespace
} // namespace stream_manager_test
