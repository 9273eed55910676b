// The actor list's statistics JSON against a Python model of its tables, the
// TMOS classes, ids that need escaping read back by jq, the keyed quality
// values, and the quality data of the actors.
// wexo:sanitize
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/media/actor_list.h"
#include "tests/client/media/actor_fixture.h"

namespace actor_test {
namespace {

// Session reports by stream id; the audio one answers for every stream.
std::map<uint32_t, ST_MVD_SESSION_REPORT> &videoReports()
{
    // The engine lambdas in SetUp capture nothing and reach the reports through this static. It
    // outlives a single test, so SetUp has to empty it.
    static std::map<uint32_t, ST_MVD_SESSION_REPORT> m;
    return m;
}
ST_MVC_SESSION_REPORT &audioReport()
{
    static ST_MVC_SESSION_REPORT r{};
    return r;
}

class ActorListStatsTest : public ActorTest {
protected:
    // The base SetUp runs first, so api_ copies the engine table then in force and replaces two
    // entries; the other calls go where they went before.
    void SetUp() override
    {
        ActorTest::SetUp();
        videoReports().clear();
        audioReport() = {};
        api_ = tvmc::mmeApi();
        api_.Mvd_GetSessionReport = [](uint32_t c, tagMVD_SESSION_REPORT *r) {
            auto it = videoReports().find(c);
            // A stream without a stored report fails with -1 instead of reading as zeros, so a
            // remote's figures come from the report addRemote stored for it.
            if (it == videoReports().end())
                return -1;
            *r = it->second;
            return 0;
        };
        api_.Mvc_GetSessionReport = [](uint32_t, tagMVC_SESSION_REPORT *r) {
            *r = audioReport();
            return 0;
        };
        tvmc::setMmeApi(&api_);
        list.AddActor("alice", tvmc::ActorPtr(local.get()));
        local->update("room", 1, true, true);
    }
    // The list lets go of the actors before they are cleared. The double is installed again while
    // api_, whose address setMmeApi was given, still exists.
    void TearDown() override
    {
        list.Clear();
        for (auto &r : remotes)
            r->Clear();
        remotes.clear();
        dbl().install();
        ActorTest::TearDown();
    }
    // A remote actor receiving video whose report says tmos, size and bitrate.
    RemoteActor &addRemote(const std::string &id, float tmos, uint32_t w, uint32_t h, uint32_t br)
    {
        auto a = fenra::_SharedPtr<RemoteActor>::adopt(new RemoteActor(id));
        a->SetStreamManager(sm);
        a->SetMediaProfile(&profile);
        a->SetChannel(channel);
        // The local actor has index 1, so the remotes count from 2: the first added gets 2, the
        // second 3.
        a->update("room", static_cast<int>(remotes.size()) + 2, true, true);
        a->Subscribe(2, 1, 14, false);
        ST_MVD_SESSION_REPORT r{};
        r.fRecvMos = tmos;
        r.dwRecvWidth = w;
        r.dwRecvHeight = h;
        r.dwRecvBitrate = br;
        r.dwRenderFrameRate = 15;
        // Reports are keyed by stream id, so an actor without a video stream gets none instead of
        // an entry under 0.
        if (a->VideoStream())
            videoReports()[a->VideoStream()] = r;
        list.AddActor(id, tvmc::ActorPtr(a.get()));
        // Kept next to the list's reference, so that TearDown can still clear the actor once the
        // list is empty.
        remotes.push_back(a);
        return *a;
    }
    // Sets the level, runs one pass of handleMediaData to gather the figures, then reads the text;
    // without the pass the text would not reflect the new level.
    std::string json(int level)
    {
        list.setStatsParam(true, 1, level, "");
        list.handleMediaData();
        return list.GetJsonStats();
    }
    void expectModel(const std::string &text, int level, const std::vector<std::string> &ids)
    {
        // The JSON goes to the model as input, the level and roster as arguments, and the exit
        // code is the verdict. The entries are joined with spaces and not quoted, so they must
        // hold no character special to the shell.
        std::string cmd = "/usr/bin/python3 " + wexo::test::sourceDir() + "/tests/client/media/stats_json_model.py " +
                          std::to_string(level);
        for (const std::string &id : ids)
            cmd += " " + id;
        const auto r = wexo::test::runOracle(cmd, text);
        EXPECT_EQ(r.exitCode, 0) << text;
    }

    tvmc::MmeApi api_;
    tvmc::ActorList list;
    std::vector<fenra::_SharedPtr<RemoteActor>> remotes;
};

TEST_F(ActorListStatsTest, LevelsAndActorCountsFollowTheModel)
{
    dbl().setText("Mvd_GetRecvStats", "  R:1\r\n");
    // An entry is an id and a screen flag: "carl:1" is carl with the screen on. Each roster
    // contains the one before it, because the list is not emptied between rounds and only ids it
    // lacks are added.
    const std::vector<std::vector<std::string>> rosters = {{}, {"bob:0"}, {"bob:0", "carl:1", "dave:0"}};
    for (const auto &roster : rosters) {
        SCOPED_TRACE(roster.size());
        for (const std::string &entry : roster) {
            const std::string id = entry.substr(0, entry.find(':'));
            if (!list.GetActor(id)) {
                RemoteActor &a = addRemote(id, id == "bob" ? 2.7f : 3.9f, 100, 60, 300);
                a.SetScreen(entry.back() == '1');
            }
        }
        for (int level : {0, 1, 2}) {
            SCOPED_TRACE(level);
            const std::string text = json(level);
            expectModel(text, level, roster);
            if (roster.empty() && level == 2) {
                // The tail ,"rtt":"0"} is 11 characters long, hence the offset.
                EXPECT_EQ(text.substr(text.size() - 11), ",\"rtt\":\"0\"}") << text;
            }
        }
    }
    // The last text made is that of three actors at level 2. bob's report says 2.7, which falls in
    // class 3, while the zeroed audio report gives "0" and class 0.
    EXPECT_NE(list.GetJsonStats().find("\"actorId\":\"bob\",\"audioTmos\":\"0\",\"audioTmosType\":\"0\","
                                       "\"videoTmos\":\"2.7\",\"videoTmosType\":\"3\""),
              std::string::npos)
        << list.GetJsonStats();
    EXPECT_NE(list.GetJsonStats().find("\"screen\":{}}"), std::string::npos);
}

TEST_F(ActorListStatsTest, TmosClassBounds)
{
    // The bounds do not all fall on the same side: 2.7 is already class 3 while 2.69 is 2, but 4.6
    // is still class 5 and 4.61 is 6. Values of 1.0 or less, and 5.5, give 0.
    const std::vector<std::pair<float, uint32_t>> cases = {
        {0.0f, 0}, {1.0f, 0}, {1.5f, 1}, {2.0f, 1}, {2.7f, 3}, {2.69f, 2}, {3.5f, 3},
        {4.1f, 4}, {4.6f, 5}, {4.61f, 6}, {5.0f, 6}, {5.5f, 0}, {-1.0f, 0},
    };
    for (const auto &[v, c] : cases)
        EXPECT_EQ(tvmc::TmosClass(v), c) << v;
}

TEST_F(ActorListStatsTest, IdsNeedingEscapesComeBackThroughJq)
{
    // A quote, a backslash, a control byte and a newline. The hex escape ends before the t, which
    // is not a hex digit, so the byte is 1.
    const std::string odd = std::string("q\"b\\s\x01t\n");
    auto a = fenra::_SharedPtr<LocalActor>::adopt(new LocalActor(odd));
    // A list of its own, because the fixture's already has alice as local actor.
    tvmc::ActorList own;
    own.AddActor(odd, tvmc::ActorPtr(a.get()));
    a->update(odd + "room", 1, false, false);
    auto r = fenra::_SharedPtr<RemoteActor>::adopt(new RemoteActor(odd + "2"));
    own.AddActor(odd + "2", tvmc::ActorPtr(r.get()));
    own.setStatsParam(true, 1, 0, "");
    own.handleMediaData();
    std::string kelvra;
    own.GetKelvraData(kelvra, 2, 3, 0);
    struct Case {
        std::string text, filter, expected;
    };
    const std::vector<Case> cases = {
        {own.GetJsonStats(), ".localActor", odd},
        {own.GetJsonStats(), ".PlonRoomId", odd + "room"},
        {own.GetJsonStats(), ".remoteactor[0].actorId", odd + "2"},
        {kelvra, ".cb_account_id", odd},
        {kelvra, ".recv_actor[0].cb_account_id", odd + "2"},
        {own.ServiceReply(), ".roomId", odd + "room"},
        {own.ServiceReply(), ".kelvrajson.cb_account_id", odd},
    };
    for (const Case &c : cases) {
        // With -j jq prints the decoded string without adding a newline, so the output must equal
        // the id byte for byte, its own trailing newline included.
        const auto out = wexo::test::runOracle("jq -j " + wexo::test::shellQuote(c.filter), c.text);
        EXPECT_EQ(out.exitCode, 0) << c.text;
        EXPECT_EQ(out.out, c.expected) << c.filter << " of " << c.text;
    }
    own.Clear();
}

TEST_F(ActorListStatsTest, KeyedMosValuesAreTruncatedHundredths)
{
    dbl().setText("Mvd_GetRecvStats", "  R:1\r\n");
    RemoteActor &bob = addRemote("bob", 3.9f, 100, 60, 300);
    bob.SetScreen(true);
    bob.Subscribe(3, 1, 14, false);
    // The screen report below needs a stream id as key; if the subscription opened no screen
    // stream, 999 is set for it.
    if (!bob.ScreenStream())
        bob.SetScreenStream(999);
    ST_MVD_SESSION_REPORT screen{};
    screen.fRecvMos = 4.0f;
    screen.dwRecvWidth = 640;
    screen.dwRecvHeight = 360;
    screen.dwRecvBitrate = 500;
    videoReports()[bob.ScreenStream()] = screen;
    const int reg = 0;
    list.setStatsParam(true, 1, 0, "");
    list.handleMediaData();
    const std::string text = list.GetJsonStats();
    const auto value = [&](const std::string &filter) {
        return wexo::test::runOracle("jq -j " + wexo::test::shellQuote(filter), text).out;
    };
    const std::string pmos = value(".remoteactor[0].videoPmos");
    const std::string smos = value(".remoteactor[0].screen.videoSmos");
    // A null result becomes an empty string, since a std::string must not be built from a null
    // pointer.
    const std::string fragment = bob.Kelvra().GetKelvraData(2, 1, reg) ? bob.Kelvra().GetKelvraData(2, 1, reg) : "";
    const auto keyed = [&](const char *name) {
        const size_t at = fragment.find(std::string("\"") + name + "\":");
        // Skips the name, its two quotes and the colon: for cr_v_smos that is 9 + 3 = 12
        // characters. stoi then stops at the first non-digit, and a missing key gives -1.
        return at == std::string::npos ? -1 : std::stoi(fragment.substr(at + std::strlen(name) + 3));
    };
    // These two must stop the test, because stod and stof throw on an empty string.
    ASSERT_NE(pmos, "") << text;
    ASSERT_NE(smos, "") << text;
    EXPECT_GT(std::stod(smos), 1.0) << text;
    // The fraction is cut, not rounded: a text of "3.456" gives 345. The cr_v_smos key is compared
    // with videoPmos, the cr_s_smos key with the screen's videoSmos.
    EXPECT_EQ(keyed("cr_v_smos"), static_cast<int>(std::trunc(std::stof(pmos) * 100))) << fragment;
    EXPECT_EQ(keyed("cr_s_smos"), static_cast<int>(std::trunc(std::stof(smos) * 100))) << fragment;
}

TEST_F(ActorListStatsTest, QualityData)
{
    tvmc::ActorList empty;
    // Starts non-empty to show that the data replaces the string and is not appended to it.
    std::string out = "x";
    empty.GetKelvraData(out, 2, 3, 0);
    EXPECT_EQ(out, "{}");
    // The time in the reply varies, so only its start and its last 17 characters are compared.
    EXPECT_EQ(empty.ServiceReply().rfind("{\"roomId\":\"\",\"time\":\"", 0), 0u);
    EXPECT_EQ(empty.ServiceReply().substr(empty.ServiceReply().size() - 17), ",\"kelvrajson\":{}}");

    addRemote("bob", 3.9f, 320, 180, 300);
    addRemote("carl", 3.9f, 320, 180, 300);
    list.GetKelvraData(out, 2, 0, 0);
    const auto jq = wexo::test::runOracle("jq -c '[.cb_account_id, (.recv_actor | map(.cb_account_id))]'", out);
    EXPECT_EQ(jq.exitCode, 0) << out;
    EXPECT_EQ(jq.out, "[\"alice\",[\"bob\",\"carl\"]]\n") << out;
    EXPECT_NE(out.find("\"cr_recv_actor_id\":2,"), std::string::npos) << out;

    // The local video fragment drops its part up to the first comma at 13 or later.
    struct Case {
        const char *fragment, *kept;
    };
    // In the first case the comma at 8 is too early and the one at 14 is where the kept part
    // starts. Without a later comma, or with nothing behind it, nothing is left. The last case has
    // no smos key and is kept whole behind an added comma.
    const std::vector<Case> cases = {
        {"\"smos\":1,\"a\":2,\"b\":3", ",\"b\":3"},
        {"\"v_smos\":\"12345\",\"b\":3", ",\"b\":3"},
        {"\"smos\":1,\"a\":2", ""},
        {"\"smos\":1,\"abcdef\":2,", ""},
        {"\"other\":1", ",\"other\":1"},
    };
    for (const Case &c : cases) {
        dbl().setText("Mvd_GetKelvraData", c.fragment);
        // With no audio text the result holds just the account id and what is kept of the video
        // fragment.
        dbl().setText("Mvc_GetKelvraData", nullptr);
        const std::string got = local->GetKelvraData(2, 0, 0);
        EXPECT_EQ(got, std::string("\"cb_account_id\":\"alice\"") + c.kept) << c.fragment;
    }
}

} // namespace
} // namespace actor_test
