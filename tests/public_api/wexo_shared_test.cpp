// The shared classes: parameter defaults, the blank test, results, log lines
// and upload, dates, files and folders, the audio route and orientations.
#include "public_api/wexo_log.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_result.h"
#include "public_api/wexo_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <regex>
#include <string>

#include "platform/appinfo/app_info.h"
#include "platform/audio/audio_session.h"
#include "platform/datadir/data_dir.h"
#include "tests/public_api/public_api_test_util.h"
#include "tests/support/test_support.h"
#include "util/zjson.h"

namespace wexo_shared_test {

using namespace wexo::api;
using public_api_test::LogCapture;
using wexo::platform::AudioSession;

TEST(WexoParams, Defaults)
{
    // Everything is read from a freshly built object with no setter called, so a changed default
    // fails here first.
    const WexoChannelConfig c;
    EXPECT_TRUE(c.publishLocalAudio);
    EXPECT_TRUE(c.publishLocalVideo);
    EXPECT_FALSE(c.volumeChangeNotify);
    EXPECT_EQ(c.capacity, 16);
    EXPECT_EQ(c.heartbeatTime, 20);
    EXPECT_EQ(c.heartbeatTimeout, 60);
    EXPECT_EQ(c.frameRate, 24);
    EXPECT_EQ(c.defaultBitrate, 0);
    EXPECT_EQ(c.degradationMode, 1);
    EXPECT_EQ(c.maxResolution, 0);
    EXPECT_EQ(c.customVideoResolution, "");
    // The ratio is compared as text at two decimals, which avoids an exact floating-point
    // comparison: 1.7778 prints as 1.78 and passes.
    char ratio[16];
    snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(c.videoRatio));
    EXPECT_STREQ(ratio, "1.78");

    const WexoConfJoinParam j;
    EXPECT_EQ(j.capacity, 6);
    EXPECT_EQ(j.timeout, 10);
    EXPECT_EQ(j.heartbeatTime, -1);
    EXPECT_EQ(j.heartbeatTimeout, -1);
    // The channel id starts unset, whereas customVideoResolution above starts as an empty text.
    EXPECT_FALSE(j.channelId);
    EXPECT_FALSE(j.localAudio || j.localVideo || j.video || j.smoothMode || j.joinUriMode);
    // These fields are checked as one sum, so a failure shows the total and not which default
    // moved.
    EXPECT_EQ(j.regionId + j.customRole + j.customState + j.frameRate + j.maxBitrate + j.defaultBitrate, 0);
    EXPECT_EQ(j.imageRatio, 0.f);

    // The classes without initialisers start at 0, NO and nil.
    const WexoConfMediaParam m;
    EXPECT_TRUE(m.type == 0 && !m.on && !m.camera && m.ratio == 0 && m.pictureSize == 0);
    EXPECT_TRUE(WexoConfStatisticsParam().partArray.empty());
    EXPECT_FALSE(WexoConfClientInitResult().result);
    EXPECT_FALSE(WexoConfRegion().name);
}

TEST(WexoParams, IsEmpty)
{
    // Blank covers more than ASCII spaces. The fifth text is UTF-8 for the no-break space, the
    // ideographic space and the next-line control, all of which count as blank. The zero-width
    // space (e2 80 8b) does not, because Unicode does not class it as white space.
    struct {
        const char *text;
        bool empty;
    } cases[] = {{nullptr, true}, {"", true}, {"   ", true}, {" \n\t\r\n ", true}, {"\xc2\xa0\xe3\x80\x80\xc2\x85", true},
                 {" a ", false}, {"\n0\n", false}, {"\xe2\x80\x8b", false}, {"-", false}};
    for (auto &c : cases) {
        EXPECT_EQ(IsEmpty::isEmpty(c.text), c.empty) << (c.text ? c.text : "(nil)");
        // A null pointer becomes an unset WexoText; building a text from it would read through
        // null.
        const WexoText t = c.text ? WexoText(c.text) : WexoText();
        EXPECT_EQ(IsEmpty::isEmpty(t), c.empty);
        // The std::string form has no way to express null, so that case is left out here.
        if (c.text) {
            EXPECT_EQ(IsEmpty::isEmpty(std::string(c.text)), c.empty);
        }
    }
    // Values read from JSON: the null object is empty, a number is not.
    struct {
        // Content decides for strings but not for other kinds: an object without members and the
        // number 0 both count as not empty, while a string of white space does.
        ZJSON *value;
        bool empty;
    } values[] = {{Zjson_CreateObject(), false}, {Zjson_CreateNumberX(0), false}, {Zjson_CreateString(" \n"), true},
                  {Zjson_CreateString("x"), false}};
    for (auto &v : values) {
        EXPECT_EQ(IsEmpty::isEmpty(v.value), v.empty);
        Zjson_Delete(v.value);
    }
    // A JSON null is obtained by parsing; 6 is the length of the text. The element belongs to the
    // array, so it is checked before the array is deleted and is not deleted itself.
    ZJSON *array = Zjson_Parse(nullptr, "[null]", 6);
    ASSERT_NE(array, nullptr);
    EXPECT_TRUE(IsEmpty::isEmpty(static_cast<const ZJSON *>(Zjson_ArrayGet(array, 0))));
    // The cast selects the JSON overload for a null pointer.
    EXPECT_TRUE(IsEmpty::isEmpty(static_cast<const ZJSON *>(nullptr)));
    Zjson_Delete(array);
}

TEST(WexoResult, Initialisers)
{
    // Each row pairs one factory with all five fields, so a factory that also touched a field it
    // does not name would fail. The cookie comes before the value or the error in the factory
    // arguments but last in the row: initCookieError(false, 9, 1001) gives error 1001 and cookie
    // 9. 33554433 is 2^25 + 1, which a 32-bit float cannot hold, so a detour through float would
    // show.
    struct {
        WexoResult r;
        bool succ;
        int64_t longValue;
        const char *str;
        int error, cookie;
    } cases[] = {
        {WexoResult::init(true), true, 0, nullptr, 0, 0},
        {WexoResult::initLongValue(false, 33554433), false, 33554433, nullptr, 0, 0},
        {WexoResult::initStrValue(true, "id"), true, 0, "id", 0, 0},
        {WexoResult::initLongValueStrValue(true, 4, "four"), true, 4, "four", 0, 0},
        {WexoResult::initCookieLongValue(true, 9, 12), true, 12, nullptr, 0, 9},
        {WexoResult::initCookieError(false, 9, 1001), false, 0, nullptr, 1001, 9},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.r.succ, c.succ);
        EXPECT_EQ(c.r.longValue, c.longValue);
        // A null string in the row stands for an unset text, which differs from an empty one.
        EXPECT_EQ(c.r.strValue, c.str ? WexoText(c.str) : WexoText());
        EXPECT_EQ(c.r.error, c.error);
        EXPECT_EQ(c.r.cookie, c.cookie);
    }
}

TEST(WexoLog, LinesReachTheBridgeOnceInstalled)
{
    // The bridge and the version outlive a single test, so both are cleared first. Without a
    // bridge a line is dropped and an upload answers 7.
    LogCapture::done();
    WexoLog::setLogVersion(std::nullopt);
    WexoLog::info("Early", "dropped %d", 1);
    EXPECT_EQ(WexoLog::uploadLog("memo"), 7);
    auto log = LogCapture::install();
    // The early line is not kept and replayed once a bridge is installed.
    EXPECT_TRUE(log->lines().empty());
    WexoLog::info("WexoChannel", "join %s %d", "room", 3);
    // A missing tag and an unset version are both written as "(null)", and neither stops the line.
    WexoLog::error(nullptr, "no tag");
    WexoLog::setLogVersion("3.2.1");
    // 3000 characters must arrive uncut, so the formatter may not rely on a short fixed buffer.
    WexoLog::debug("Tag", "%s", std::string(3000, 'x').c_str());
    auto lines = log->lines();
    // Lines keep the order of the calls. The type is 0 for info, 1 for error and 2 for debug, and
    // the version set midway appears from the next line on.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].type, 0);
    EXPECT_EQ(lines[0].log, "WexoLogInfo-(null):WexoChannel join room 3");
    EXPECT_EQ(lines[1].type, 1);
    EXPECT_EQ(lines[1].log, "WexoLogError-(null):(null) no tag");
    EXPECT_EQ(lines[2].type, 2);
    EXPECT_EQ(lines[2].log, "WexoLogDebug-3.2.1:Tag " + std::string(3000, 'x'));

    EXPECT_EQ(WexoLog::uploadLog("why"), 0);
    // A refused upload still hands its memo to the bridge, so both memos are recorded. The one
    // sent before installation is not among them.
    log->uploadOk = false;
    EXPECT_EQ(WexoLog::uploadLog("again"), 7);
    EXPECT_EQ(log->memos(), (std::vector<std::string>{"why", "again"}));
    // The version goes back to unset because other tests expect "(null)" in the prefix of their
    // lines.
    WexoLog::setLogVersion(std::nullopt);
    LogCapture::done();
}

TEST(WexoLog, TimeValueToDateCutsToSeconds)
{
    using namespace std::chrono;
    // Milliseconds are cut towards zero, not rounded down: 1999 gives 1, and -1500 gives -1 where
    // a floor would give -2.
    struct {
        int64_t ms, seconds;
    } cases[] = {{1999, 1}, {0, 0}, {999, 0}, {1700000000123, 1700000000}, {-1500, -1}};
    for (auto &c : cases)
        EXPECT_EQ(WexoLog::timeValueTODate(c.ms).time_since_epoch(), seconds(c.seconds)) << c.ms;
    // The same value is taken through the calendar in UTC, so the result does not depend on the
    // machine's time zone.
    const time_t t = system_clock::to_time_t(WexoLog::timeValueTODate(1999));
    tm u{};
    gmtime_r(&t, &u);
    EXPECT_EQ(u.tm_year + 1900, 1970);
    EXPECT_EQ(u.tm_sec, 1);
}

TEST(WexoUtils, FormatDatePatterns)
{
    using namespace std::chrono;
    // 2024-03-05 15:04:09.123 UTC, a Tuesday.
    const auto at = system_clock::time_point(milliseconds(1709651049123));
    // formatDate works in the local zone, so the zone is pinned before any text is compared.
    wexo::test::ZoneScope utc("UTC0");
    // At 15:04, K counts hours from 0 to 11 and gives 3, while k counts from 1 to 24 and gives 15.
    // D is the day of the year: 31 + 29 + 5 = 65 in a leap year. S takes leading digits of the
    // fraction, so 123 ms gives 1, then 12, and is padded to 1230. Quoted text is copied as it
    // stands, and two quotes in a row give one quote.
    struct {
        const char *pattern, *text;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss.SSS", "2024-03-05 15:04:09.123"},
        {"hh:mm a", "03:04 PM"},
        {"h:m:s", "3:4:9"},
        {"K k H", "3 15 15"},
        {"EEE, d MMM yy", "Tue, 5 Mar 24"},
        {"EEEE MMMM", "Tuesday March"},
        {"D y M/L", "65 2024 3/3"},
        {"'at' HH'h' ''", "at 15h '"},
        {"'it''s'", "it's"},
        {"S SS SSSS", "1 12 1230"},
        {"Z|ZZZZ|ZZZZZ", "+0000|GMT+00:00|Z"},
        {"yyyyMMddHHmmss", "20240305150409"},
    };
    for (auto &c : cases)
        EXPECT_EQ(WexoUtils::formatDate(at, c.pattern), c.text) << c.pattern;
    EXPECT_EQ(WexoUtils::formatDate(at, "EEE MMM a", "en_US"), "Tue Mar PM");
    // An unknown locale falls back to English names instead of failing or giving an empty text.
    EXPECT_EQ(WexoUtils::formatDate(at, "MMMM", "xx_NOWHERE"), "March");
    // POSIX zone strings count westwards, so "UTC-8" lies eight hours east of UTC and 15:04
    // becomes 23:04. Likewise 16 hours after the epoch is local midnight, which hh writes as 12
    // and K as 0.
    wexo::test::ZoneScope east("UTC-8");
    EXPECT_EQ(WexoUtils::formatDate(at, "HH:mm Z ZZZZZ"), "23:04 +0800 +08:00");
    // Midnight in the twelve-hour forms.
    EXPECT_EQ(WexoUtils::formatDate(system_clock::time_point(hours(16)), "hh K a"), "12 0 AM");
}

TEST(WexoUtils, FilesAndFolders)
{
    wexo::test::TempDir tmp;
    ASSERT_EQ(Pdata_SetDir(tmp.path().c_str()), 0);
    // Asking for the folder is enough to have it on disk: the path lies under the data directory
    // set above, and it exists right after the call.
    const std::string sdk = WexoUtils::getSdkInfoDir();
    EXPECT_EQ(sdk, tmp.path() + "/Documents/KorvaneCloud");
    EXPECT_TRUE(WexoUtils::isFileExist(sdk));
    // The data directory is a process-wide setting, so it is cleared here; the remaining checks
    // use full paths.
    Pdata_SetDir(nullptr);

    EXPECT_FALSE(WexoUtils::isFileExist(std::nullopt));
    EXPECT_FALSE(WexoUtils::isFileExist(tmp.file("missing")));
    // A missing file has size 0, the same answer as for an empty one, so the size alone does not
    // prove that a file exists.
    EXPECT_EQ(WexoUtils::getFileSize(tmp.file("missing")), 0);
    ASSERT_TRUE(wexo::test::writeFile(tmp.file("f.txt"), "12345"));
    EXPECT_EQ(WexoUtils::getFileSize(tmp.file("f.txt")), 5);
    EXPECT_TRUE(WexoUtils::createDirIfNeed(tmp.file("f.txt"))); // it exists
    // Missing parents are created as well, since neither a nor a/b exists yet.
    EXPECT_TRUE(WexoUtils::createDirIfNeed(tmp.file("a/b/c")));
    struct stat st {};
    EXPECT_TRUE(stat(tmp.file("a/b/c").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    // A regular file stands where a parent folder is needed, so creation fails.
    EXPECT_FALSE(WexoUtils::createDirIfNeed(tmp.file("f.txt/sub")));
    EXPECT_TRUE(WexoUtils::ignoreBackup(tmp.file("f.txt")));

    const auto path = WexoUtils::genFilePath(tmp.file("rec/x"), "mp4");
    ASSERT_TRUE(path);
    // The name is a UUID in upper-case hex, grouped 8-4-4-4-12, with the extension added after a
    // dot. A second call for the same folder gives another name.
    EXPECT_TRUE(std::regex_match(*path, std::regex(tmp.file("rec/x") +
                                                   "/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mp4")))
        << *path;
    EXPECT_NE(*WexoUtils::genFilePath(tmp.file("rec/x"), "mp4"), *path);
    // No path comes back when the folder would have to lie beneath a regular file.
    EXPECT_FALSE(WexoUtils::genFilePath(tmp.file("f.txt/y"), "mp4"));
}

TEST(WexoUtils, BundleVersionAndLanguage)
{
    // With no bundle version set, the answer is "1".
    EXPECT_EQ(WexoUtils::getAppVer(), "1");
    Papp_SetBundleVersion("2.3.1");
    EXPECT_EQ(WexoUtils::getAppVer(), "2.3.1");
    Papp_SetBundleVersion(nullptr);

    const char *old = getenv("LANG");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    // Afterwards that pointer just tells whether the variable existed.
    const std::string saved = old ? old : "";
    // The encoding after the dot and the modifier after @ are cut off, and the underscore becomes
    // a hyphen: zh_CN.GB18030@x gives zh-CN. "C" and an empty value name no language and give en.
    struct {
        const char *lang, *language;
    } cases[] = {{"de_DE.UTF-8", "de-DE"}, {"zh_CN.GB18030@x", "zh-CN"}, {"C", "en"}, {"", "en"}, {"fr", "fr"}};
    for (auto &c : cases) {
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(WexoUtils::getPreferredLanguage(), c.language) << c.lang;
    }
    // A language set explicitly wins over LANG, which still holds "fr" from the last row.
    Papp_SetLanguage("zh-Hans-CN");
    EXPECT_EQ(WexoUtils::getPreferredLanguage(), "zh-Hans-CN");
    Papp_SetLanguage(nullptr);
    // If LANG was absent it is removed again, since an empty variable is not the same as none.
    if (old)
        setenv("LANG", saved.c_str(), 1);
    else
        unsetenv("LANG");
}

TEST(WexoUtils, OrientationToAngle)
{
    // The values 1 to 4 map to the four quarter turns, not in rising order: 2 gives 180 and 3
    // gives 90. Values outside that range, negative ones included, give 0, so an angle of 0 does
    // not imply orientation 1.
    const std::pair<int64_t, int> cases[] = {{1, 0}, {2, 180}, {3, 90}, {4, 270}, {5, 0}, {6, 0}, {0, 0}, {-3, 0}};
    for (auto &c : cases)
        EXPECT_EQ(WexoUtils::orientationToAngle(c.first), c.second) << c.first;
}

// The audio session is shared by the whole process, so it is reset on both sides of each test.
// Routes, overrides and planned faults then cannot leak from one test into the next.
class WexoSpeaker : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioSession::shared().reset();
        log = LogCapture::install();
    }
    void TearDown() override
    {
        AudioSession::shared().reset();
        LogCapture::done();
    }
    std::shared_ptr<LogCapture> log;
};

TEST_F(WexoSpeaker, RoutesPerOutput)
{
    using namespace wexo::platform;
    // The options for switching on depend on the current output: 14 is 2 + 4 + 8, and the
    // Bluetooth ports get 10, without the bit of value 4. Switching off gives 6 for each port,
    // which is 14 without the bit of value 8.
    struct {
        const char *port;
        uint32_t onOptions;
        bool headset;
    } cases[] = {{kAudioSessionPortBluetoothA2DP, 10, true},
                 {kAudioSessionPortBluetoothLE, 10, true},
                 {kAudioSessionPortBluetoothHFP, 10, true},
                 {kAudioSessionPortHeadphones, 14, true},
                 {kAudioSessionPortBuiltInReceiver, 14, false},
                 {kAudioSessionPortBuiltInSpeaker, 14, false}};
    auto &s = AudioSession::shared();
    for (auto &c : cases) {
        SCOPED_TRACE(c.port);
        s.setRouteOutputs({c.port}, 1);
        EXPECT_EQ(WexoUtils::getAudioOutputType(), c.port);
        EXPECT_EQ(WexoUtils::isAnyHeadsetPortType(), c.headset);
        const bool speaker = std::string(c.port) == kAudioSessionPortBuiltInSpeaker;
        EXPECT_EQ(WexoUtils::isSpeaker(), speaker);
        // The log is emptied for each port so that the counts below are per port.
        log->clear();
        EXPECT_TRUE(WexoUtils::setSpeaker(true));
        EXPECT_EQ(s.category(), kAudioSessionCategoryPlayAndRecord);
        EXPECT_EQ(s.options(), c.onOptions);
        EXPECT_TRUE(s.speakerOverride());
        // Once overridden, the speaker is reported for every port in the table, headsets included.
        EXPECT_TRUE(WexoUtils::isSpeaker());
        // The number at the end of the line is the outcome of the override: 1 when it worked, 0
        // when it was refused.
        EXPECT_EQ(log->count("WexoLogInfo-(null):WexoUtils turn on the speaker ：1"), 1u);
        EXPECT_TRUE(WexoUtils::setSpeaker(false));
        EXPECT_EQ(s.options(), 6u);
        EXPECT_FALSE(s.speakerOverride());
        // Dropping the override brings back the output that was connected before.
        EXPECT_EQ(WexoUtils::getAudioOutputType(), c.port);
        EXPECT_EQ(log->count("turn off the speaker ：1"), 1u);
    }
    // A route without outputs.
    s.setRouteOutputs({}, 2);
    // With no outputs the type is an empty text, and no headset is reported.
    EXPECT_EQ(WexoUtils::getAudioOutputType(), "");
    EXPECT_FALSE(WexoUtils::isAnyHeadsetPortType());
    EXPECT_TRUE(WexoUtils::isAudioReceiver(kAudioSessionPortBuiltInReceiver));
    EXPECT_FALSE(WexoUtils::isAudioReceiver(kAudioSessionPortBuiltInSpeaker));
}

TEST_F(WexoSpeaker, RefusedCategoryOrOverride)
{
    auto &s = AudioSession::shared();
    // Two category calls are made to fail, one for each setSpeaker call below. A refused category
    // ends the work there, so the port override is not attempted and no speaker line is written.
    s.faults().fail("setCategory", 2, -50);
    EXPECT_FALSE(WexoUtils::setSpeaker(true));
    EXPECT_FALSE(WexoUtils::setSpeaker(false));
    EXPECT_EQ(s.faults().calls("overrideOutputAudioPort"), 0);
    EXPECT_EQ(log->count("speaker"), 0u);
    // Behind headphones only the override reaches the speaker.
    s.setRouteOutputs({wexo::platform::kAudioSessionPortHeadphones}, 1);
    s.faults().fail("overrideOutputAudioPort", 1, -50);
    EXPECT_FALSE(WexoUtils::setSpeaker(true));
    // This time the category was accepted and the override refused, so the line is written, ending
    // in 0.
    EXPECT_EQ(log->count("turn on the speaker ：0"), 1u);
    EXPECT_FALSE(WexoUtils::isSpeaker());
    // The planned fault covered a single call, so the same request now succeeds and no state from
    // the failure is in the way.
    EXPECT_TRUE(WexoUtils::setSpeaker(true));
    EXPECT_TRUE(WexoUtils::isSpeaker());
}

} // namespace wexo_shared_test
