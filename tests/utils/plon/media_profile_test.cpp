// The media profile: the default join-request profile in short and long keys
// against a model that tests/utils/plon/media_profile_model.py builds from
// the profile's tables (compared after jq -S), the behaviours as one table,
// every request ladder against the model's NumPy arithmetic in float32 and
// float64, a server profile read and written again, and codec names that
// need escapes.
// wexo:sanitize
#include "utils/plon/media_profile.h"

#include "tests/support/test_support.h"
#include "tests/utils/plon/plon_log_capture.h"
#include "utils/plon/plon_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace media_profile_test {

using plon::json_o;
using plon::MediaProfile;
using plon_test::LogCapture;
using wexo::test::TempDir;

// Appends args to the shell command unquoted, so callers pass plain words such as "short" or
// "ladders"; only the script path is quoted. The input text goes to the script's standard input. A
// failed run is reported here, but whatever it printed is still returned, so callers also assert
// that the result is not empty before they compare.
std::string model(const std::string &args, const std::string &input = {})
{
    const auto r = wexo::test::runOracle("/usr/bin/python3 " +
                                             wexo::test::shellQuote(wexo::test::sourceDir() +
                                                                    "/tests/utils/plon/media_profile_model.py") +
                                             " " + args,
                                         input);
    // A fatal ASSERT needs a function that returns void, so this is an EXPECT and the test goes on
    // after a failure.
    EXPECT_EQ(r.exitCode, 0) << args;
    return r.out;
}

// The text as jq -S -c prints it; empty when jq refuses it.
std::string sorted(const std::string &json)
{
    // Sorting the keys makes two texts equal when they differ just in member order or blanks. A
    // test that cares about the order has to look at the raw text as well.
    const auto r = wexo::test::runOracle("jq -S -c .", json);
    return r.exitCode == 0 ? r.out : std::string();
}

// With -j jq prints a string decoded and without a trailing newline, so the result can be compared
// byte for byte with a C++ string. The marker text keeps a failed run distinct from an empty
// value.
std::string jqRaw(const std::string &filter, const std::string &json)
{
    const auto r = wexo::test::runOracle("jq -j " + wexo::test::shellQuote(filter), json);
    return r.exitCode == 0 ? r.out : "(jq failed)";
}

// The process's settings table back at its defaults before and after each
// test, so that no test sees another's file.
class Profile : public ::testing::Test {
public:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
    // Writes a file of default settings and initialises a throwaway profile from it. The profile
    // is dropped, but the settings it loaded stay behind, because they belong to the process and
    // are read through the static GetConfigValue. An ASSERT here or in the helpers below leaves
    // just that helper; the calling test carries on.
    void resetSettings()
    {
        const std::string path = dir_.file("defaults.ini");
        plon::PLONConfig defaults;
        ASSERT_EQ(defaults.SaveConfigToFile(path.c_str()), 0);
        MediaProfile p;
        ASSERT_EQ(p.init(path.c_str(), false), 0);
    }
    // A profile initialised from a settings file with these lines.
    void initWith(MediaProfile &p, const std::string &lines)
    {
        const std::string path = dir_.file("plon_config.ini");
        // Each line in the argument must end with its own newline, since the text is written as
        // given after the version line.
        ASSERT_TRUE(wexo::test::writeFile(path, "version=4\n" + lines));
        ASSERT_EQ(p.init(path.c_str(), false), 0);
    }
    // Parses the text and applies it to p the way a profile from the server is applied. What the
    // text leaves out keeps its present value, which many cases below rely on.
    void read(MediaProfile &p, const std::string &text)
    {
        json_o o;
        ASSERT_TRUE(o.from(text)) << text;
        EXPECT_EQ(p.setProfile(&o), 0);
    }

protected:
    TempDir dir_;
};

TEST_F(Profile, DefaultsAsTheModelBuildsThem)
{
    MediaProfile p;
    // Nothing creates missing.ini in the temporary directory. init still has to return 0 and leave
    // the built-in defaults in place.
    ASSERT_EQ(p.init(dir_.file("missing.ini").c_str(), false), 0);
    for (bool shortKeys : {true, false}) {
        SCOPED_TRACE(shortKeys ? "short keys" : "long keys");
        const std::string ours = p.getProfile(shortKeys);
        // This can search the whole text because the default codec names hold no blanks
        // themselves.
        EXPECT_EQ(ours.find(' '), std::string::npos) << "no blanks";
        const std::string want = sorted(model(shortKeys ? "short" : "long"));
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(sorted(ours), want) << ours;
    }
    // Peers read the version unquoted, and the members in this order.
    const std::string s = p.getProfile(true);
    // rfind with position 0 can match just at the start, so this is a prefix test. It runs on the
    // raw text because the sorted comparison above hides both the member order and the way the
    // version is written.
    EXPECT_EQ(s.rfind("{\"mdver\":2.0,\"aud\":{\"cdc\":\"opus\",\"pt\":116,", 0), 0u) << s;
    EXPECT_NE(s.find("\"keyp\":0,\"tors\":2,\"vidqg\":0,\"slnum\":3,\"tlnum\":2,\"lprof\":[{\"wid\":160,\"hei\":90,"
                     "\"fr\":24,\"pbrs\":[42000,56000,70000,"),
              std::string::npos);
    // A missing "vid" would give npos, which is not less than anything, so the check fails in that
    // case too.
    EXPECT_LT(s.find("\"vid\":"), s.find("\"scr\":"));
    EXPECT_EQ(p.getProfile(false).rfind("{\"PlonMediaVersion\":2.0,\"PlonAudioProfile\":{", 0), 0u);
}

// One row of the behaviour table. run gets a fresh profile and the fixture, whose read and
// initWith helpers it may call. The functions return void, so an ASSERT inside one ends that row
// and the loop goes on with the next.
struct Case {
    const char *what;
    std::function<void(MediaProfile &, Profile &)> run;
};

TEST_F(Profile, Behaviours)
{
    using plon::tagPLON_SVC_OPTS;
    const Case cases[] = {
        {"no settings file",
         [](MediaProfile &p, Profile &) {
             plon::AudioProfileElement a;
             plon::VideoProfileElement v, s;
             p.getAudioProfile(a);
             ASSERT_EQ(p.getVideoProfile(plon::kVideoProfile, v), 0);
             ASSERT_EQ(p.getVideoProfile(plon::kScreenProfile, s), 0);
             EXPECT_EQ(a.codec, "opus");
             EXPECT_EQ(a.payload, 116);
             EXPECT_EQ(a.redPayload, 114);
             EXPECT_EQ(a.fec, 1);
             for (const auto *e : {&v, &s}) {
                 EXPECT_EQ(e->codec, "H264-SVC");
                 EXPECT_EQ(e->payload, 125);
                 EXPECT_EQ(e->fecPayload, 123);
                 EXPECT_EQ(e->redPayload, 124);
                 EXPECT_EQ(e->fec, 1);
                 EXPECT_EQ(e->keyPeriod, 0);
             }
             EXPECT_EQ(s.screenMode, 1);
             EXPECT_EQ(p.getVideoLayerProfileType(), 0);
             EXPECT_EQ(p.getSVCLayersProfile()->spatialLayers, 3);
             EXPECT_EQ(p.getSVCLayersProfile()->totalBitrate, 730000);
             EXPECT_EQ(p.getNackHighRttThreshold(), 600);
             EXPECT_EQ(p.getAudioReqBitrate(), 17600);
             EXPECT_EQ(p.getVideoPreferTemporal(), 2);
             EXPECT_EQ(p.getVideoDefaultSubLvl(), -1);
             EXPECT_EQ(p.getStartTmmbr(), -1);
             EXPECT_EQ(p.mtu(), 1236);
             EXPECT_EQ(p.getAudioFecLevel(), 2);
             EXPECT_EQ(p.getVideoFecLevel(), 2);
             // The false result says that no ratio has been set, yet the output is still filled
             // with 16:9. Starting from 0 shows that the call wrote it.
             float r = 0;
             EXPECT_FALSE(p.getVideoAspect(r));
             EXPECT_FLOAT_EQ(r, 16.0f / 9.0f);
         }},
        {"settings: quality groups, FEC switches, key periods",
         [](MediaProfile &p, Profile &t) {
             // Out of range, negative and not a number: each falls back to group 0. The value 3 is
             // refused although a server may send it as the screen section's vidqg, as the
             // round-trip test below does.
             for (const char *group : {"3", "-1", "x"}) {
                 t.initWith(p, std::string("profile.video.quality.layer=") + group + "\n");
                 EXPECT_EQ(p.getVideoLayerProfileType(), 0) << group;
             }
             // The same profile is initialised once more, so a second init has to replace what the
             // first one loaded.
             t.initWith(
                 p, "profile.video.quality.layer=2\nfec.video.enable=0\nfec.audio.enable=0\nvideo.key.period=3000\n"
                    "screen.key.period=5000\nnack.high.rtt.threshold=450\n");
             EXPECT_EQ(p.getVideoLayerProfileType(), 2);
             EXPECT_EQ(p.getSVCLayersProfile()->totalBitrate, 4210000);
             EXPECT_EQ(p.getSVCLayersProfile()->layers[3].width, 1920);
             plon::AudioProfileElement a;
             plon::VideoProfileElement v, s;
             p.getAudioProfile(a);
             p.getVideoProfile(plon::kVideoProfile, v);
             p.getVideoProfile(plon::kScreenProfile, s);
             EXPECT_EQ(a.fec, 0);
             EXPECT_EQ(v.fec, 0);
             // fec.video.enable governs the screen as well as the video, while the key periods
             // have a setting each.
             EXPECT_EQ(s.fec, 0);
             EXPECT_EQ(v.keyPeriod, 3000);
             EXPECT_EQ(s.keyPeriod, 5000);
             EXPECT_EQ(p.getNackHighRttThreshold(), 450);
             int n = 0;
             // The lookup is static, so it reads the process's table and not p. This is why the
             // fixture resets that table around tests.
             EXPECT_EQ(MediaProfile::GetConfigValue("video.key.period", n), 0);
             EXPECT_EQ(n, 3000);
             EXPECT_EQ(MediaProfile::GetConfigValue("no.such.key", n), -1);
             // With audio, video and screen FEC all off, no section of the text may still carry
             // the switch as 1.
             EXPECT_EQ(p.getProfile(true).find("\"fec\":1"), std::string::npos);
         }},
        {"the delivery presets",
         [](MediaProfile &p, Profile &) {
             EXPECT_EQ(p.getDeliverLayersProfile(false)->width, 848);
             EXPECT_EQ(p.getDeliverLayersProfile(false)->bitrate, 600);
             // The presets run from 0 to 3; the values just outside that range are refused.
             EXPECT_EQ(p.setDeliverLayerProfileType(4, 30, true), -1);
             EXPECT_EQ(p.setDeliverLayerProfileType(-1, 30, true), -1);
             EXPECT_EQ(p.setDeliverLayerProfileType(3, 15, true), 0);
             const plon::DeliverLayerProfile *d = p.getDeliverLayersProfile(false);
             EXPECT_EQ(d->width, 1920);
             EXPECT_EQ(d->frameRate, 15);
             EXPECT_TRUE(d->portrait);
             // The frame rate follows the caller, 15 here, while the reference frame rate stays at
             // 24.
             EXPECT_FLOAT_EQ(d->refFrameRate, 24.0f);
             EXPECT_TRUE(p.getDeliverLayersProfile(true)->portrait);
             // A bitrate of 0 asks for one worked out from size and frame rate. The 1176 expected
             // below equals the formula of the screen case further down with 100 in place of 75:
             // for 921600 pixels at 30 frames, 0.8285 * 4.7335 * 3 * 100 = 1176.5, cut to 1176.
             ASSERT_EQ(p.setDeliverLayerProfileType_i(1280, 720, 30, 0), 0);
             d = p.getDeliverLayersProfile(true);
             EXPECT_EQ(d->bitrate, 1176);
             EXPECT_EQ(d->width, 1280);
             EXPECT_EQ(d->frameRate, 30);
             EXPECT_FLOAT_EQ(d->refFrameRate, 24.0f);
             // Each row breaks one limit and keeps the other values valid, mostly by a single
             // step: width 32 to 4096, height 32 to 2160, frame rate 1 to 60, bitrate at most
             // 10000. A bitrate of 50 is too low although 0 is allowed, because 0 means "work it
             // out".
             const int refused[][4] = {{1280, 720, 30, 50},  {31, 720, 30, 0},   {4097, 720, 30, 0},
                                       {1280, 31, 30, 0},    {1280, 2161, 30, 0}, {1280, 720, 0, 0},
                                       {1280, 720, 61, 0},   {1280, 720, 30, 10001}, {1280, 720, 30, -5}};
             for (const auto &r : refused)
                 EXPECT_EQ(p.setDeliverLayerProfileType_i(r[0], r[1], r[2], r[3]), -1) << r[0] << "x" << r[1];
             EXPECT_EQ(p.getDeliverLayersProfile(true)->bitrate, 1176) << "a refusal changes nothing";
             // The largest and the smallest accepted values, so that the limits themselves count
             // as valid.
             EXPECT_EQ(p.setDeliverLayerProfileType_i(4096, 2160, 60, 10000), 0);
             EXPECT_EQ(p.setDeliverLayerProfileType_i(32, 32, 1, 100), 0);
         }},
        {"screen parameters",
         [](MediaProfile &p, Profile &) {
             // An empty object still counts as a request and gives the defaults, 1920x1080 at 12
             // frames. The formula below gives 753.86 for that size, which is cut to 753 kbit/s
             // and stored as 753000.
             json_o empty("{}");
             ASSERT_EQ(p.setScreenParams(&empty), 0);
             // The pointer is taken once and read after each later call, so setScreenParams has to
             // change this table in place and not swap it for another.
             const tagPLON_SVC_OPTS *s = p.getScreenSVCLayersProfile();
             EXPECT_EQ(s->layers[0].width, 1920);
             EXPECT_EQ(s->layers[0].height, 1080);
             EXPECT_FLOAT_EQ(s->layers[0].frameRate, 12.0f);
             EXPECT_EQ(s->totalBitrate, 753000);
             EXPECT_FALSE(p.screenProfileChanged(false)) << "the defaults: nothing changed";
             EXPECT_EQ(p.setScreenParams(nullptr), 0);
             EXPECT_FALSE(p.screenProfileChanged(false));

             // PlonVideoSize is a pixel count, not a side: 921600 becomes 1280x720 at the 16:9
             // ratio. The unknown member is skipped.
             json_o hd("{\"PlonVideoSize\":921600,\"other\":[1]}");
             ASSERT_EQ(p.setScreenParams(&hd), 0);
             EXPECT_EQ(s->layers[0].width, 1280);
             EXPECT_EQ(s->layers[0].height, 720);
             EXPECT_FLOAT_EQ(s->layers[0].frameRate, 12.0f);
             const double c = 12, px = 921600;
             // The expected bitrate in kbit/s, in double and cut to a whole number before the
             // factor of 1000. For 921600 pixels at 12 frames it is 1.0031 * 4.7335 * 1.2 * 75 =
             // 427.3, so 427000 bit/s, with a ladder from 106750 up to 427000.
             const int kbps = int((1.1195 - 0.0097 * c) * std::pow(100000 / (px + 0.1), 0.3) * (px / 100000) *
                                  (c / 10) * 75);
             EXPECT_EQ(s->totalBitrate, kbps * 1000);
             EXPECT_EQ(s->layers[0].bitrate, kbps * 1000);
             EXPECT_EQ(s->reqBitrates[0][14], uint32_t(kbps * 1000));
             EXPECT_EQ(s->reqBitrates[0][0], uint32_t(kbps * 1000 / 4)) << "the ramp from a quarter";
             // Passing true reports the change and clears it, so the next question answers false.
             // The order of these two lines matters.
             EXPECT_TRUE(p.screenProfileChanged(true));
             EXPECT_FALSE(p.screenProfileChanged(false));

             // Quoted numbers are accepted here, unlike in the profile sections, where the audio
             // case below sees one ignored. A given bitrate is in kbit/s and replaces the formula,
             // so 300 is stored as 300000.
             json_o texts("{\"PlonVideoSize\":\"921600\",\"PlonVideoFramerate\":\"5\",\"PlonVideoBitrate\":300,"
                          "\"PlonScreenMode\":2}");
             ASSERT_EQ(p.setScreenParams(&texts), 0);
             EXPECT_EQ(s->totalBitrate, 300000);
             EXPECT_FLOAT_EQ(s->layers[0].frameRate, 5.0f);
             plon::VideoProfileElement e;
             p.getVideoProfile(plon::kScreenProfile, e);
             EXPECT_EQ(e.screenMode, 2);
             EXPECT_TRUE(p.screenProfileChanged(true));
             json_o huge("{\"PlonVideoBitrate\":2147483647,\"PlonVideoSize\":2147483647}");
             ASSERT_EQ(p.setScreenParams(&huge), 0) << "held where an int ends";
             // 2147483647 kbit/s times 1000 does not fit an int. A product that wrapped could come
             // out negative or zero, which is what this check looks for.
             EXPECT_GT(s->totalBitrate, 0);
         }},
        {"a screen table of two layers refuses screen parameters",
         [](MediaProfile &p, Profile &t) {
             // The capture has to exist before the call that logs, and the count of one also shows
             // that the warning is not repeated.
             LogCapture log;
             t.read(p, "{\"scr\":{\"slnum\":2}}");
             json_o empty("{}");
             EXPECT_EQ(p.setScreenParams(&empty), -30129);
             EXPECT_EQ(log.count("setScreenParams failed; only support one screen svc spatial layer, currently 2. "
                                 "possible reason: update server.",
                                 ZOS_LOG_LEVEL_WARN),
                       1u);
         }},
        {"the aspect: 640x360 read at 4:3 becomes 544x416",
         [](MediaProfile &p, Profile &t) {
             // Set twice so that a repeat of the same ratio, before anything was fitted, does not
             // drop the pending change.
             EXPECT_EQ(p.setVideoAspect(true, 4.0f / 3.0f), 0);
             EXPECT_EQ(p.setVideoAspect(true, 4.0f / 3.0f), 0);
             EXPECT_TRUE(p.aspectChanged());
             // Long keys carry no layers, so there is nothing to fit and the change has to stay
             // pending.
             EXPECT_EQ(p.getProfile(false).find("lprof"), std::string::npos);
             EXPECT_TRUE(p.aspectChanged()) << "long keys leave it";
             // The screen section comes first on purpose: its layers must neither be reshaped nor
             // use up the pending change before the video layers arrive.
             t.read(
                 p, "{\"scr\":{\"lprof\":[{\"wid\":1920,\"hei\":1080}]},"
                    "\"vid\":{\"lprof\":[{\"wid\":640,\"hei\":360,\"fr\":24,\"pbrs\":[100]}]}}");
             EXPECT_FALSE(p.aspectChanged());
             // The pixel count is kept: 640 * 360 = 230400, divided by 4/3 is 172800, whose root
             // 415.7 rounds to 416, a multiple of 16 already. The width is 416 * 4/3 = 554.7,
             // taken down to the multiple of 16 below it, 544.
             EXPECT_EQ(p.getSVCLayersProfile()->layers[0].width, 544);
             EXPECT_EQ(p.getSVCLayersProfile()->layers[0].height, 416);
             EXPECT_EQ(p.getScreenSVCLayersProfile()->layers[0].width, 1920) << "the screen keeps its size";
             float r = 0;
             EXPECT_TRUE(p.getVideoAspect(r));
             EXPECT_FLOAT_EQ(r, 4.0f / 3.0f);
         }},
        {"the aspect: the writer fits the stored layers",
         [](MediaProfile &p, Profile &) {
             p.setVideoAspect(true, 1.5f);
             p.setVideoAspect(true, 1.5f);
             EXPECT_TRUE(p.aspectChanged()) << "a repeat keeps it";
             EXPECT_NE(p.videoToString(plon::kScreenProfile, true).find("lprof"), std::string::npos);
             EXPECT_TRUE(p.aspectChanged()) << "the screen section leaves it";
             // Writing short keys is not a pure read. It fits the stored video layers to the
             // pending ratio and clears the change.
             const std::string s = p.getProfile(true);
             EXPECT_FALSE(p.aspectChanged());
             // 160x90 at 1.5: sqrt(14400 / 1.5) = 97.98 -> 98 -> 96, 1.5 * 96 = 144.
             EXPECT_NE(s.find("{\"wid\":144,\"hei\":96,"), std::string::npos) << s;
             // The fitted size is stored as well as written, so the table and the text agree.
             EXPECT_EQ(p.getSVCLayersProfile()->layers[0].width, 144);
             p.setVideoAspect(true, 1.5f);
             EXPECT_FALSE(p.aspectChanged()) << "the same ratio is no change";
             // The layers are not fitted a second time; repeated rounding could otherwise shift
             // the sizes from one text to the next.
             EXPECT_EQ(p.getProfile(true), s);
         }},
        {"quality groups from the server",
         [](MediaProfile &p, Profile &t) {
             auto &c = t;
             // A group outside the range is ignored, and the group in the screen section does not
             // move the video to another table.
             c.read(p, "{\"vid\":{\"vidqg\":5}}");
             EXPECT_EQ(p.getVideoLayerProfileType(), 0);
             c.read(p, "{\"scr\":{\"vidqg\":1}}");
             EXPECT_EQ(p.getVideoLayerProfileType(), 0);
             // The group picks the table that the rest of the section then fills, so the new width
             // lands in table 1 and table 0 keeps its 160.
             c.read(p, "{\"vid\":{\"vidqg\":1,\"slnum\":2,\"lprof\":[{\"wid\":200,\"hei\":100,\"fr\":15,"
                       "\"pbrs\":[1,2,3]}]}}");
             EXPECT_EQ(p.getVideoLayerProfileType(), 1);
             const plon::tagPLON_SVC_OPTS *t1 = p.getSVCLayersProfile();
             EXPECT_EQ(t1->spatialLayers, 2);
             EXPECT_EQ(t1->layers[0].width, 200);
             EXPECT_FLOAT_EQ(t1->layers[0].frameRate, 15.0f);
             EXPECT_EQ(t1->layers[1].width, 320) << "what the section does not give stays";
             // The total counts the ladders the section gave, by their last rung. One ladder
             // ending in 3 makes 3, although slnum says two layers.
             EXPECT_EQ(t1->totalBitrate, 3);
             EXPECT_EQ(p.layerTable(0).layers[0].width, 160) << "the junior table is left";
         }},
        {"the audio section",
         [](MediaProfile &p, Profile &t) {
             auto &c = t;
             c.read(p, "{\"aud\":{\"pt\":\"99\",\"rpt\":100,\"cdc\":\"G722\",\"pkttime\":20,\"cdckbr\":64,"
                       "\"dpt\":101,\"srtp\":1,\"x\":1}}");
             plon::AudioProfileElement a;
             p.getAudioProfile(a);
             EXPECT_EQ(a.payload, 116) << "a quoted number is ignored";
             EXPECT_EQ(a.redPayload, 100);
             EXPECT_EQ(a.codec, "G722");
             EXPECT_EQ(a.packetTime, 20);
             // cdckbr is in kbit/s, so 64 is 64000. The added 4800 comes to 96 bits for each of
             // the 50 packets a second that a packet time of 20 ms gives.
             EXPECT_EQ(p.getAudioReqBitrate(), 64000 + 4800);
             EXPECT_EQ(a.dtmfPayload, 101);
             EXPECT_EQ(a.srtp, 1);
             EXPECT_EQ(p.getAudioFecLevel(), 2);
             // The first argument is the audio level and the second the video level; a negative
             // one leaves that level alone.
             p.setFecLevel(1, -1);
             EXPECT_EQ(p.getAudioFecLevel(), 1);
             c.read(p, "{\"aud\":{\"fec\":0}}");
             EXPECT_EQ(p.getAudioFecLevel(), 0);
             p.setFecLevel(2, 1);
             // The level reads as 0 while the audio switch is off, whatever was set. The video
             // level set by the same call takes effect.
             EXPECT_EQ(p.getAudioFecLevel(), 0) << "the switch is off";
             EXPECT_EQ(p.getVideoFecLevel(), 1);
             p.setFecLevel(-1, -3);
             EXPECT_EQ(p.getVideoFecLevel(), 1);
             // A packet time of 0 must not be used as a divisor, and 2147483647 kbit/s overflows
             // an int once turned into bit/s. The result is expected at the limit, without
             // wrapping.
             c.read(p, "{\"aud\":{\"pkttime\":0,\"cdckbr\":2147483647}}");
             EXPECT_EQ(p.getAudioReqBitrate(), 2147483647) << "held where an int ends";
         }},
        {"request bitrates from the server",
         [](MediaProfile &p, Profile &t) {
             auto &c = t;
             // The empty object holds its place in the list, so the third one goes to layer 2 and
             // not to layer 1.
             c.read(p, "{\"vid\":{\"lprof\":[{\"wid\":160,\"hei\":90,\"fr\":24,\"pbrs\":[10,20,30]},{},"
                       "{\"pbrs\":[5]}]}}");
             const plon::tagPLON_SVC_OPTS *v = p.getSVCLayersProfile();
             EXPECT_EQ(v->reqBitrates[0][0], 10u);
             EXPECT_EQ(v->reqBitrates[0][2], 30u);
             EXPECT_EQ(v->reqBitrates[0][3], 70000u) << "the rest of the ladder stays";
             // A layer's bitrate becomes the last rung given, here 30, even though the older and
             // higher rungs behind it remain in the ladder.
             EXPECT_EQ(v->layers[0].bitrate, 30);
             EXPECT_EQ(v->layers[1].bitrate, 180000) << "an empty layer object is skipped";
             EXPECT_EQ(v->layers[2].bitrate, 5);
             // 30 + 5. The 180000 of the skipped layer is kept in the layer but not added to the
             // total.
             EXPECT_EQ(v->totalBitrate, 35);
             // Beyond the table: layers past 4, rungs past 15, counts past 4, no finite frame rate.
             std::string big = "{\"vid\":{\"slnum\":9,\"tlnum\":0,\"lprof\":[";
             for (int i = 0; i < 6; ++i) {
                 big += std::string(i ? "," : "") + "{\"wid\":" + std::to_string(100 + i) + ",\"fr\":nan,\"pbrs\":[";
                 // Rung j of layer i is 1000 * (i + 1) + j, so a value tells where it came from:
                 // 4014 is layer 3, rung 14.
                 for (int j = 0; j < 20; ++j)
                     big += std::string(j ? "," : "") + std::to_string(1000 * (i + 1) + j);
                 big += "]}";
             }
             c.read(p, big + "]}}");
             // Counts of 9 and 0 are out of range, so the defaults 3 and 2 stay. Layer 3 is still
             // filled below, because the table has room for four whatever the count says.
             EXPECT_EQ(v->spatialLayers, 3);
             EXPECT_EQ(v->temporalLayers, 2);
             EXPECT_EQ(v->layers[3].width, 103);
             EXPECT_EQ(v->reqBitrates[3][14], 4014u);
             // The top rung is the last one that fits, 4014, and not the 4019 that ended the list
             // sent.
             EXPECT_EQ(v->layers[3].bitrate, 4014);
             EXPECT_FLOAT_EQ(v->layers[0].frameRate, 24.0f);
             EXPECT_NE(sorted(p.getProfile(true)), "");
         }},
        {"SRTP keys and the primary codec",
         [](MediaProfile &p, Profile &) {
             // A key given as a number is taken as its digits, an array gives no key, and an
             // unknown section is skipped.
             json_o keys("{\"aud\":\"a2V5QQ==\",\"vid\":12345678,\"scr\":[1],\"x\":\"y\"}");
             EXPECT_EQ(p.setSrtpKeys(&keys), 0);
             // A null argument is accepted and leaves the keys just set, as the checks below show.
             EXPECT_EQ(p.setSrtpKeys(nullptr), 0);
             plon::AudioProfileElement a;
             plon::VideoProfileElement v, s;
             p.getAudioProfile(a);
             p.getVideoProfile(plon::kVideoProfile, v);
             p.getVideoProfile(plon::kScreenProfile, s);
             EXPECT_EQ(a.srtpKey, "a2V5QQ==");
             EXPECT_EQ(v.srtpKey, "12345678");
             EXPECT_EQ(s.srtpKey, "");
             v.primaryCodec = "AV1";
             v.primaryPayload = 35;
             v.primaryRatio = 0.55f;
             // The element was read first and then changed, so writing it back keeps the payloads,
             // the codec and the key it already held.
             EXPECT_EQ(p.setVideoProfile(plon::kVideoProfile, v), 0);
             for (bool shortKeys : {true, false}) {
                 const std::string out = p.getProfile(shortKeys);
                 // The keys are held in the profile but must not appear in either form of the
                 // text.
                 EXPECT_EQ(out.find("a2V5QQ=="), std::string::npos);
                 EXPECT_EQ(out.find("12345678"), std::string::npos);
             }
             EXPECT_NE(p.getProfile(true).find("\"pt\":125,\"pcdc\":\"AV1\",\"ppt\":35,\"pratio\":0.55,\"fec\":1"),
                       std::string::npos);
             EXPECT_NE(p.getProfile(false).find("\"PlonPrimaryCodec\":\"AV1\",\"PlonPrimaryPayload\":35,"
                                                "\"PlonPrimaryBrRatio\":0.55"),
                       std::string::npos);
             // AV1 is the primary codec set above, so its ratio is the 0.55 from the element. The
             // other codecs here give fixed ratios, and an unknown codec number gives 1.
             EXPECT_FLOAT_EQ(p.getCodecRatio(plon::kCodecAv1, false, 0), 0.55f);
             EXPECT_FLOAT_EQ(p.getCodecRatio(plon::kCodecX264, true, 3), 0.8f);
             EXPECT_FLOAT_EQ(p.getCodecRatio(plon::kCodecH265, false, 0), 0.6f);
             EXPECT_FLOAT_EQ(p.getCodecRatio(plon::kCodecH264Svc, false, 0), 1.0f);
             EXPECT_FLOAT_EQ(p.getCodecRatio(plon::CodecType(9), false, 0), 1.0f);
         }},
        {"long keys, hints and bad types",
         [](MediaProfile &p, Profile &t) {
             LogCapture log;
             // stmmbr is given in the video section alone, yet the screen section below prints it
             // too: it is one value for the profile. tors and dsub belong to the video.
             t.read(p, "{\"vid\":{\"tors\":3,\"dsub\":4,\"stmmbr\":900},\"x\":{}}");
             EXPECT_EQ(p.getVideoPreferTemporal(), 3);
             EXPECT_EQ(p.getVideoDefaultSubLvl(), 4);
             EXPECT_EQ(p.getStartTmmbr(), 900);
             const std::string l = p.getProfile(false);
             for (const char *absent : {"vidqg", "slnum", "tlnum", "lprof", "\"cdc\""})
                 EXPECT_EQ(l.find(absent), std::string::npos) << absent;
             EXPECT_NE(l.find("\"PlonKeyPeriod\":0,\"stmmbr\":900,\"tors\":3,\"dsub\":4}"), std::string::npos) << l;
             EXPECT_NE(l.find("\"PlonScreenProfile\":{\"PlonMediaCodec\":\"H264-SVC\""), std::string::npos);
             EXPECT_NE(l.find("\"PlonKeyPeriod\":0,\"stmmbr\":900}"), std::string::npos) << "the screen: stmmbr only";
             plon::VideoProfileElement e;
             e.codec = "untouched";
             // An unknown type has to leave the caller's element as it was, hence the marker put
             // in the codec beforehand.
             EXPECT_EQ(p.getVideoProfile(plon::mediaProfileType(1), e), -1);
             EXPECT_EQ(e.codec, "untouched");
             EXPECT_EQ(p.setVideoProfile(plon::mediaProfileType(4), e), -1);
             EXPECT_EQ(p.videoToString(1, true), "");
             EXPECT_EQ(log.count("getVideoProfile, unknow profile type", ZOS_LOG_LEVEL_WARN), 1u);
             EXPECT_EQ(log.count("setVideoProfile, unknow profile type", ZOS_LOG_LEVEL_WARN), 1u);
             EXPECT_EQ(log.count("[MediaProfile::videoToString] unknow profile type", ZOS_LOG_LEVEL_WARN), 1u);
             // Roots that change nothing.
             const std::string before = p.getProfile(true);
             for (const char *root : {"[1,2]", "{}", "5", "\"aud\""}) {
                 json_o o;
                 // The result of from is not checked: whether the parser takes such a root or
                 // refuses it, the profile has to stay the same.
                 o.from(root);
                 EXPECT_EQ(p.setProfile(&o), 0);
             }
             EXPECT_EQ(p.setProfile(nullptr), 0);
             EXPECT_EQ(p.getProfile(true), before);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table of cases, so the settings are reset here again.
        // Otherwise the row that switches FEC off would change the defaults of the rows after it.
        resetSettings();
        MediaProfile p;
        ASSERT_EQ(p.init(dir_.file("missing.ini").c_str(), false), 0);
        c.run(p, *this);
    }
}

TEST_F(Profile, LaddersAsNumPyComputesThem)
{
    // A fixed seed gives the same inputs on each run, so a failing line can be found again.
    std::mt19937 rng(20240101);
    std::vector<std::pair<int, uint32_t>> inputs;
    // Besides ordinary bitrates these hold the places where the arithmetic can slip: 0 and tiny
    // values, 16777217, the first whole number a float32 cannot hold, and the largest int and
    // uint32_t.
    const uint32_t bitrates[] = {0u,       1u,       3u,         70000u,     180000u,    480000u,   753000u,
                                 1350000u, 2200000u, 16777217u,  123456789u, 2147483647u, 4294967295u};
    // Levels below and above the usual ones are included. Seven levels with 13 fixed and 200
    // random bitrates make 1491 lines.
    for (int t = -1; t <= 5; ++t) {
        for (uint32_t b : bitrates)
            inputs.push_back({t, b});
        for (int i = 0; i < 200; ++i)
            inputs.push_back({t, rng()});
    }
    std::string request, ours;
    // The inputs go to the model as one text, one pair to a line, so Python starts once and not
    // for each pair. The results are collected in the same order.
    for (const auto &[t, b] : inputs) {
        request += std::to_string(t) + " " + std::to_string(b) + "\n";
        uint32_t out[PLON_SVC_REQ_LEVELS];
        MediaProfile::GetReqBrFromTemporalLevel(t, b, out);
        for (int k = 0; k < PLON_SVC_REQ_LEVELS; ++k)
            ours += (k ? " " : "") + std::to_string(out[k]);
        ours += "\n";
    }
    const std::string want = model("ladders", request);
    ASSERT_FALSE(want.empty());
    std::istringstream a(ours), b(want);
    std::string la, lb;
    // Line i of both texts belongs to inputs[i], which lets a failure name its level and bitrate.
    // A model that prints too few lines fails at the inner getline.
    for (size_t i = 0; std::getline(a, la); ++i) {
        ASSERT_TRUE(std::getline(b, lb));
        ASSERT_EQ(la, lb) << "T " << inputs[i].first << ", bitrate " << inputs[i].second;
    }
    // The tables' own ladders are these ladders.
    MediaProfile p;
    p.init(dir_.file("missing.ini").c_str(), false);
    for (int entry = 0; entry < MediaProfile::kLayerTables; ++entry) {
        const plon::tagPLON_SVC_OPTS &t = p.layerTable(entry);
        for (int i = 0; i < t.spatialLayers; ++i) {
            uint32_t out[PLON_SVC_REQ_LEVELS];
            // Entry 3 is built with temporal level 0 and the other entries with level 2. With the
            // wrong level the comparison would fail even for a correct table.
            MediaProfile::GetReqBrFromTemporalLevel(entry == 3 ? 0 : 2, uint32_t(t.layers[i].bitrate), out);
            EXPECT_TRUE(std::equal(out, out + PLON_SVC_REQ_LEVELS, t.reqBitrates[i])) << entry << "/" << i;
        }
    }
}

TEST_F(Profile, AServerProfileReadAndWrittenAgain)
{
    // Fifteen rungs, 1000 apart, so the top rung is base + 14000. Fifteen fills a ladder
    // completely, leaving no default rung to show up in the text written back.
    auto ladder = [](int base) {
        std::string s = "[";
        for (int k = 0; k < 15; ++k)
            s += std::string(k ? "," : "") + std::to_string(base + 1000 * k);
        return s + "]";
    };
    // The values mostly differ from the defaults, so a member that is not read shows up in the
    // comparison. Both sections carry the same stmmbr because the profile holds a single value for
    // them. The screen section has no primary codec, so the writer must leave those members out.
    const std::string server =
        "{\"mdver\":2.0,"
        "\"aud\":{\"cdc\":\"opus\",\"pt\":111,\"fec\":1,\"rpt\":112,\"srtp\":1,\"pkttime\":40,\"cdckbr\":24,"
        "\"dpt\":101},"
        "\"vid\":{\"cdc\":\"H264-SVC\",\"pt\":120,\"pcdc\":\"H265\",\"ppt\":121,\"pratio\":0.6,\"fec\":0,\"fpt\":122,"
        "\"rpt\":123,\"srtp\":1,\"keyp\":4000,\"stmmbr\":1500,\"tors\":1,\"dsub\":2,\"vidqg\":1,\"slnum\":4,"
        "\"tlnum\":3,\"lprof\":[{\"wid\":160,\"hei\":90,\"fr\":7.5,\"pbrs\":" + ladder(10000) +
        "},{\"wid\":320,\"hei\":180,\"fr\":15,\"pbrs\":" + ladder(20000) + "},{\"wid\":640,\"hei\":360,\"fr\":30,"
        "\"pbrs\":" + ladder(30000) + "},{\"wid\":1280,\"hei\":720,\"fr\":30,\"pbrs\":" + ladder(40000) + "}]},"
        "\"scr\":{\"cdc\":\"H264-SVC\",\"pt\":126,\"fec\":1,\"fpt\":127,\"rpt\":124,\"srtp\":0,\"keyp\":0,"
        "\"stmmbr\":1500,\"vidqg\":3,\"slnum\":1,\"tlnum\":1,\"lprof\":[{\"wid\":1280,\"hei\":720,\"fr\":5,"
        "\"pbrs\":" + ladder(50000) + "}]}}";
    MediaProfile p;
    p.init(dir_.file("missing.ini").c_str(), false);
    json_o o;
    ASSERT_TRUE(o.from(server));
    ASSERT_EQ(p.setProfile(&o), 0);
    EXPECT_EQ(sorted(p.getProfile(true)), sorted(server));
    // The sum of the four top rungs: 100000 for the bases and 4 * 14000, together 156000.
    EXPECT_EQ(p.getSVCLayersProfile()->totalBitrate, 10000 + 20000 + 30000 + 40000 + 4 * 14000);
    EXPECT_EQ(p.getScreenSVCLayersProfile()->totalBitrate, 50000 + 14000);
    EXPECT_EQ(p.getAudioFecLevel(), 2) << "audio FEC stays on";
}

TEST_F(Profile, CodecNamesThatNeedEscapes)
{
    MediaProfile p;
    p.init(dir_.file("missing.ini").c_str(), false);
    plon::VideoProfileElement v;
    p.getVideoProfile(plon::kVideoProfile, v);
    // A quote, a backslash, a tab and a control byte, each of which JSON allows in a string only
    // as an escape.
    v.codec = "H\"264\\SVC\ttab\x01";
    p.setVideoProfile(plon::kVideoProfile, v);
    // The audio and screen names come in through the parser and the video name through the setter,
    // so both ways in are covered. With no video section here, the name set above stays.
    json_o server("{\"aud\":{\"cdc\":\"op\\\"us\"},\"scr\":{\"cdc\":\"scr\\\\een\",\"pcdc\":\"A\\\"V1\"}}");
    ASSERT_EQ(p.setProfile(&server), 0);
    for (bool shortKeys : {true, false}) {
        const std::string out = p.getProfile(shortKeys);
        ASSERT_NE(sorted(out), "") << out;
        // jq undoes the escapes, so equality with the original string shows that nothing was lost
        // or escaped twice.
        EXPECT_EQ(jqRaw(shortKeys ? ".vid.cdc" : ".PlonVideoProfile.PlonMediaCodec", out), v.codec);
        EXPECT_EQ(jqRaw(shortKeys ? ".aud.cdc" : ".PlonAudioProfile.PlonMediaCodec", out), "op\"us");
        EXPECT_EQ(jqRaw(shortKeys ? ".scr.cdc" : ".PlonScreenProfile.PlonMediaCodec", out), "scr\\een");
        EXPECT_EQ(jqRaw(shortKeys ? ".scr.pcdc" : ".PlonScreenProfile.PlonPrimaryCodec", out), "A\"V1");
    }
}

} // namespace media_profile_test
