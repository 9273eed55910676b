// wexo:sanitize
// The conference call-detail record: the resolution classes at their edges as a table through
// parse, the audio twins, screen-only details, totals against the users' sums, the header and
// end time on a FakeClock, bad "PlonData", member order on the raw text; every record checked
// against docs/schemas/cdr-1.1.json by python3-jsonschema; and the upload through the cloud
// session to the local service's test router, which gets it only when it asks for call records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Router/RouterClientI.h"
#include "arc/Client/arc_ac.h"
#include "tests/support/clock_drive.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "util/zjson.h"
#include "ziz/ziz_kelvra_cdr.h"
#include "ziz/ziz_kelvra_cdr_const.h"
#include "zos/zos_mem.h"

namespace ziz_kelvra_cdr_test {

using namespace wexo::test;
using Common::StrStrMap;
using Pirol::ZizConfCdr;

const char *const kClasses[] = {"st_90p",  "st_144p",  "st_240p", "st_360p", "st_480p",
                                "st_720p", "st_1080p", "st_2k",   "st_4k"};

// Validates records (one JSON text a line) against the published schema; "" when all pass,
// else the validator's complaints.
std::string schemaFaults(const std::vector<std::string> &records)
{
    std::string lines;
    for (const auto &r : records)
        lines += r + "\n";
    static const char kProgram[] = R"(
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
v = jsonschema.Draft202012Validator(schema)
bad = 0
for n, line in enumerate(sys.stdin):
    for e in v.iter_errors(json.loads(line)):
        bad += 1
        print("record %d: %s at %s" % (n, e.message, list(e.absolute_path)))
print("checked %d" % (n + 1) if not bad else "")
)";
    OracleResult r = runPython(kProgram, {sourceDir() + "/docs/schemas/cdr-1.1.json"}, lines);
    const std::string ok = "checked " + std::to_string(records.size()) + "\n";
    return r.exitCode == 0 && r.out == ok ? std::string() : r.out + " (exit " + std::to_string(r.exitCode) + ")";
}

// A parsed record, freed with it.
struct Json {
    explicit Json(const std::string &text) : root(Zjson_Parse(nullptr, text.c_str(), uint32_t(text.size()))) {}
    ~Json()
    {
        if (root)
            Zjson_Delete(root);
    }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    bool has(const char *name) const { return Zjson_ObjectGet(root, name) != nullptr; }
    int64_t num(const char *name) const { return Zjson_ObjectGetNumber(root, name); }
    std::string str(const char *name) const
    {
        const char *s = Zjson_ObjectGetString(root, name);
        return s ? s : "";
    }
    // "logs" as "usr_id direction bitrate | kind name=n ... | ..." lines.
    std::vector<std::string> logs() const
    {
        std::vector<std::string> out;
        ZJSON *logs = Zjson_ObjectGet(root, "logs");
        for (uint32_t i = 0; i < Zjson_ArraySize(logs); ++i) {
            ZJSON *l = Zjson_ArrayGet(logs, i);
            std::string line = std::string(Zjson_ObjectGetString(l, "usr_id")) + " " +
                               Zjson_ObjectGetString(l, "direction") + " " +
                               std::to_string(Zjson_ObjectGetNumber(l, "bitrate"));
            ZJSON *detail = Zjson_ObjectGet(l, "detail");
            for (uint32_t d = 0; d < Zjson_ArraySize(detail); ++d) {
                ZJSON *o = Zjson_ArrayGet(detail, d);
                line += " |";
                for (uint32_t m = 0; m < Zjson_ObjectSize(o); ++m) {
                    ZJSON *v = Zjson_ObjectEnum(o, m);
                    const std::string name(v->stName.pcData, v->stName.iLen);
                    if (v->ucType == ZJSON_STRING)
                        line += " " + std::string(v->u.stStr.pcData ? v->u.stStr.pcData : "");
                    else
                        line += " " + name + "=" + std::to_string(Zjson_ObjectGetNumber(o, name.c_str()));
                }
            }
            out.push_back(line);
        }
        return out;
    }
    // The top-level counters against the sums of the users' details: "" when they agree.
    std::string totalsFault() const
    {
        std::map<std::string, int64_t> sums;
        ZJSON *logs = Zjson_ObjectGet(root, "logs");
        for (uint32_t i = 0; i < Zjson_ArraySize(logs); ++i) {
            ZJSON *detail = Zjson_ObjectGet(Zjson_ArrayGet(logs, i), "detail");
            for (uint32_t d = 0; d < Zjson_ArraySize(detail); ++d) {
                ZJSON *o = Zjson_ArrayGet(detail, d);
                for (uint32_t m = 0; m < Zjson_ObjectSize(o); ++m) {
                    ZJSON *v = Zjson_ObjectEnum(o, m);
                    if (v->ucType == ZJSON_NUMBER)
                        sums[std::string(v->stName.pcData, v->stName.iLen)] += v->u.stNum.u.llVal;
                }
            }
        }
        std::string fault;
        for (const char *name : {"st_audio", "st_90p", "st_144p", "st_240p", "st_360p", "st_480p", "st_720p",
                                 "st_1080p", "st_2k", "st_4k"})
            if (num(name) != sums[name])
                fault += std::string(name) + " " + std::to_string(num(name)) + " vs " + std::to_string(sums[name]) + "; ";
        return fault;
    }
    ZJSON *root;
};

std::string built(ZizConfCdr &cdr)
{
    char *text = cdr.buildLog();
    std::string out = text ? text : "";
    Zos_SysStrFree(text);
    return out;
}

// Members appear in this order in the raw text (each present).
std::string orderFault(const std::string &text, const std::vector<std::string> &members, size_t from = 0)
{
    size_t at = from;
    for (const auto &m : members) {
        const size_t p = text.find("\"" + m + "\":", at);
        if (p == std::string::npos)
            return "\"" + m + "\" missing or out of order";
        at = p + 1;
    }
    return "";
}

class ZizKelvraCdr : public ZizTest {
protected:
    void SetUp() override
    {
        ZizTest::SetUp();
        startOs();
        drive_.emplace(clock_.driveAll());
    }
    void TearDown() override
    {
        if (!records_.empty()) {
            EXPECT_EQ(schemaFaults(records_), "");
        }
        drive_.reset();
        ZizTest::TearDown();
    }
    // The record's text, kept for the schema check.
    std::string build(ZizConfCdr &cdr)
    {
        std::string text = built(cdr);
        EXPECT_FALSE(text.empty());
        records_.push_back(text);
        return text;
    }
    static StrStrMap record(const std::string &plon)
    {
        return StrStrMap{{"Version", "3.2.1"}, {"RoomId", "r7"}, {"AccountId", "alice@wexo"}, {"PlonData", plon.c_str()}};
    }
    // 12:00:00.250 on the driven day.
    FakeClock clock_{12 * 3600 * 1000 + 250};
    std::optional<ClockDrive> drive_;
    std::vector<std::string> records_;
};

// Video of w x h (and screen of the same when `screen`): the one class it counts in, or none.
struct ClassCase {
    int64_t w, h;
    const char *cls; // nullptr: no class
};

TEST_F(ZizKelvraCdr, ResolutionClassesByTheSignedPixelProduct)
{
    const ClassCase cases[] = {
        {0, 0, nullptr},          {-640, 360, nullptr},     {640, 0, nullptr},        {1, 1, "st_90p"},
        {128, 96, "st_90p"},      {18816, 1, "st_90p"},     {18817, 1, "st_144p"},    {51072, 1, "st_144p"},
        {51073, 1, "st_240p"},    {153600, 1, "st_240p"},   {153601, 1, "st_360p"},   {640, 360, "st_360p"},
        {288000, 1, "st_360p"},   {288001, 1, "st_480p"},   {633600, 1, "st_480p"},   {633601, 1, "st_720p"},
        {1497600, 1, "st_720p"},  {1497601, 1, "st_1080p"}, {1920, 1080, "st_1080p"}, {2880000, 1, "st_1080p"},
        {2880001, 1, "st_2k"},    {5990400, 1, "st_2k"},    {5990401, 1, "st_4k"},
        // Beyond 32 bits: 10^10 pixels, and dimensions past the 32-bit range, which saturate.
        {100000, 100000, "st_4k"}, {int64_t(1) << 40, 2, "st_4k"}, {-(int64_t(1) << 40), 2, nullptr},
    };
    for (const ClassCase &c : cases) {
        for (const char *kind : {"v", "s"}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + kind);
            ZizConfCdr cdr;
            const std::string plon = std::string("{\"cb_account_id\":\"me\",\"cs_") + kind + "_w\":" +
                                     std::to_string(c.w) + ",\"cs_" + kind + "_h\":" + std::to_string(c.h) + "}";
            ASSERT_EQ(cdr.parse(record(plon), false), 0);
            const std::string text = build(cdr);
            Json j(text);
            for (const char *cls : kClasses)
                EXPECT_EQ(j.num(cls), c.cls && std::string(cls) == c.cls ? 5 : 0) << cls << " in " << text;
            const std::string detail = std::string(*kind == 'v' ? "video" : "screen_sharing") + " " +
                                       (c.cls ? c.cls : "") + "=5";
            EXPECT_EQ(j.logs(), std::vector<std::string>{c.cls ? "me out 0 | " + detail : "me out 0"});
        }
    }
}

// Two records of three users: the audio twins add 10 at a time whatever their values, the bit
// rate is the last record's, screen sharing alone gives only its detail, the top-level counters
// are the users' sums (video and screen together per class), and members keep their order.
TEST_F(ZizKelvraCdr, CountersDetailsAndTotalsOverTwoRecords)
{
    const std::string plon =
        R"({"cb_account_id":"me","cs_a_br":40,"cr_a_br":0,"cs_v_br":500,"cs_v_w":640,"cs_v_h":360,)"
        R"("recv_actor":[{"cb_account_id":"bob","cr_a_br":20,"cr_v_br":900,"cr_v_w":1280,"cr_v_h":720},)"
        R"({"cb_account_id":"carol","cr_s_br":300,"cr_s_w":1280,"cr_s_h":720},)"
        R"({"cr_a_br":5},{"cb_account_id":""},7,{"cb_account_id":12,"cr_a_br":1}]})";
    ZizConfCdr cdr;
    ASSERT_EQ(cdr.parse(record(plon), false), 0);
    const std::string second = R"({"cb_account_id":"me","cs_a_br":1,"cr_a_br":2,"cs_v_w":640,"cs_v_h":360,)"
                               R"("recv_actor":[{"cb_account_id":"bob","cr_a_br":7,"cr_v_w":1280,"cr_v_h":720},)"
                               R"({"cb_account_id":"carol","cr_s_w":1280,"cr_s_h":720}]})";
    ASSERT_EQ(cdr.parse(record(second), false), 0);
    const std::string text = build(cdr);
    Json j(text);
    // Users in the order of their ids as Common::String keys: shorter first.
    EXPECT_EQ(j.logs(), (std::vector<std::string>{
                            "me out 3 | audio st_audio=20 | video st_360p=10",
                            "bob in 7 | audio st_audio=10 | video st_720p=10",
                            "carol in 0 | screen_sharing st_720p=10",
                        }));
    EXPECT_EQ(j.num("st_audio"), 30);
    EXPECT_EQ(j.num("st_720p"), 20);
    EXPECT_EQ(j.num("st_360p"), 10);
    EXPECT_EQ(j.totalsFault(), "");
    EXPECT_EQ(orderFault(text, {"$schema", "schema_version", "app_version", "call_id", "client_id", "through_zuv",
                                "call_end", "start_time", "timestamp", "st_audio", "st_360p", "st_720p", "logs"}),
              "");
    EXPECT_EQ(orderFault(text, {"usr_id", "direction", "bitrate", "detail", "kind", "st_audio", "kind", "st_720p"},
                         text.find("\"logs\":")),
              "");
    EXPECT_EQ(text.rfind("{\"$schema\":", 0), 0u) << text;
    EXPECT_EQ(j.str("$schema"), Pirol::kZizCdrSchemaUrl);
    EXPECT_EQ(j.str("schema_version"), "1.1");
    EXPECT_EQ(text.find(' '), std::string::npos) << "not compact: " << text;
}

// The header follows the last record, "through_zuv" is "none" until the relay state is known,
// and "end_time" and a true "call_end" come with the final record; times on the FakeClock.
TEST_F(ZizKelvraCdr, HeaderAndEndTimeFollowTheRecords)
{
    const int64_t start = (kDrivenEpochMs + clock_.nowMs()) / 1000;
    ZizConfCdr cdr;
    EXPECT_EQ(cdr.startTime(), start);
    clock_.advanceMs(30000);
    ASSERT_EQ(cdr.parse(record(R"({"cb_account_id":"me","cs_a_br":1})"), false), 0);
    std::string text = build(cdr);
    Json first(text);
    EXPECT_EQ(first.str("through_zuv"), "none");
    EXPECT_EQ(first.str("app_version"), "3.2.1");
    EXPECT_EQ(first.str("call_id"), "r7");
    EXPECT_EQ(first.str("client_id"), "alice@wexo");
    EXPECT_NE(text.find("\"call_end\":false,"), std::string::npos) << text;
    EXPECT_FALSE(first.has("end_time"));
    EXPECT_EQ(first.num("start_time"), start);
    EXPECT_EQ(first.num("timestamp"), kDrivenEpochMs + clock_.nowMs());

    // Missing texts empty the header; a relay state replaces "none".
    clock_.advanceMs(61500);
    StrStrMap last{{"ThroughZuv", "sendrecv"}, {"PlonData", R"({"cb_account_id":"me"})"}};
    ASSERT_EQ(cdr.parse(last, true), 0);
    text = build(cdr);
    Json done(text);
    EXPECT_EQ(done.str("through_zuv"), "sendrecv");
    for (const char *gone : {"app_version", "call_id", "client_id"})
        EXPECT_FALSE(done.has(gone)) << gone;
    EXPECT_NE(text.find("\"call_end\":true,"), std::string::npos) << text;
    EXPECT_EQ(done.num("end_time"), (kDrivenEpochMs + clock_.nowMs()) / 1000);
    EXPECT_EQ(done.num("end_time"), cdr.endTime());
    EXPECT_EQ(done.num("start_time"), start);
    EXPECT_EQ(orderFault(text, {"call_end", "start_time", "end_time", "timestamp", "st_audio", "logs"}), "");
    EXPECT_EQ(done.logs(), std::vector<std::string>{"me out 0 | audio st_audio=5"});
}

// Missing, non-JSON and non-object "PlonData": the header and end time are still updated,
// nothing is counted, the result is 1 and the fault is logged.
TEST_F(ZizKelvraCdr, BadPlonDataUpdatesTheHeaderOnly)
{
    struct Bad {
        const char *plon; // nullptr: missing
        const char *log;
    };
    const Bad cases[] = {
        {nullptr, "No JsData."},
        {"", "Plon data not json format string."},
        {"{\"cb_account_id\":\"me\",\"cs_a_br\":", "Plon data not json format string."},
        {"[{\"cb_account_id\":\"me\",\"cs_a_br\":1}]", "Plon data not json format string."},
        {"\"me\"", "Plon data not json format string."},
        {"17", "Plon data not json format string."},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.plon ? b.plon : "(missing)");
        log_.clear();
        ZizConfCdr cdr;
        StrStrMap attrs{{"RoomId", "r9"}, {"ThroughZuv", "recv"}};
        if (b.plon)
            attrs["PlonData"] = b.plon;
        EXPECT_EQ(cdr.parse(attrs, true), 1);
        EXPECT_TRUE(log_.has(b.log));
        const std::string text = build(cdr);
        Json j(text);
        EXPECT_EQ(j.str("call_id"), "r9");
        EXPECT_EQ(j.str("through_zuv"), "recv");
        EXPECT_EQ(j.num("end_time"), (kDrivenEpochMs + clock_.nowMs()) / 1000);
        EXPECT_TRUE(j.logs().empty()) << text;
        EXPECT_NE(text.find("\"logs\":[]}"), std::string::npos) << text;
        EXPECT_TRUE(cdr.users().empty());
    }
}

// ------------------------------------------------------------------ through the cloud session

// The client of alice logged in through the local service's router, which answers "reportCdr"
// with the parameter's value ("": not at all).
class ZizKelvraCdrUpload : public ziz_conf_fixture::ZizConfClient, public ::testing::WithParamInterface<const char *> {
protected:
    static cloudtest::CloudConfig config()
    {
        cloudtest::CloudConfig c = ziz_conf_fixture::zizConfAccounts({"alice"});
        c.routerReportCdr = GetParam();
        return c;
    }
    ZizKelvraCdrUpload() : svc(config(), true) {}
    void SetUp() override
    {
        ZizTest::SetUp();
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        startClient(svc, "alice", "alice-pass-7");
    }
    void TearDown() override
    {
        stopClient();
        ZizTest::TearDown();
        svc.stop();
    }
    // The text the last upload logged.
    std::string uploadedText()
    {
        const std::string head = "ZizConfCdr::uploadCallrecordData <";
        std::string text;
        for (const auto &l : log_.lines())
            if (l.text.rfind(head, 0) == 0 && l.text.back() == '>')
                text = l.text.substr(head.size(), l.text.size() - head.size() - 1);
        return text;
    }
    cloudtest::CloudService svc;
};

TEST_P(ZizKelvraCdrUpload, TheRecordReachesTheRouterOnlyWhenItAsks)
{
    const bool asked = std::string(GetParam()) == "1";
    ZizConfCdr cdr;
    ASSERT_EQ(cdr.parse(StrStrMap{{"RoomId", "r1"},
                                  {"PlonData", R"({"cb_account_id":"alice","cs_a_br":32,"cs_v_w":640,"cs_v_h":360,)"
                                               R"("recv_actor":[{"cb_account_id":"bob","cr_a_br":30}]})"}},
                        true),
              0);
    cdr.upload();
    const std::string text = uploadedText();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(schemaFaults({text}), "");
    if (asked) {
        ASSERT_TRUE(waitFor([&] { return !svc.uploadedLogs().empty(); }, 20000));
        EXPECT_EQ(svc.uploadedLogs(), std::vector<std::string>{text});
        // Level 0: no "LogLevel" parameter.
        const auto params = svc.uploadedLogParams();
        ASSERT_EQ(params.size(), 1u);
        EXPECT_EQ(params[0].count("LogLevel"), 0u);
        return;
    }
    // Unasked, nothing was handed to the router client: a marker sent after it arrives alone.
    Common::Handle<Client::Client> client = Arc_AcRetainClient();
    ASSERT_TRUE(client);
    client->getRouterClient()->uploadLog_begin("marker", Common::Handle<Common::UploadLog_Result>(),
                                               Common::Handle<Common::CallParams>());
    ASSERT_TRUE(waitFor([&] { return !svc.uploadedLogs().empty(); }, 20000));
    EXPECT_EQ(svc.uploadedLogs(), std::vector<std::string>{"marker"});
}

INSTANTIATE_TEST_SUITE_P(ReportCdr, ZizKelvraCdrUpload, ::testing::Values("1", "0", ""),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(*i.param ? (i.param[0] == '1' ? "Asked" : "Refused") : "Unset");
                         });

} // namespace ziz_kelvra_cdr_test
