// wexo:sanitize
// The analytics sink: log lines written by Python's json, framed by the lz4 tool, signed by
// Python's hmac and POSTed by curl are kept as the logs they hold, pairs in the order written;
// every cause of refusal is named, on the wire (400 with the cause) and by the decoder.
#include "tests/support/cloud/conf/analytics_packet.h"

#include <gtest/gtest.h>

#include "tests/support/cloud/conf/http_sinks.h"
#include "tests/support/test_support.h"

namespace analytics_sink {

using cloudtest::conf::AnalyticsPacket;
using cloudtest::conf::analyticsSignature;
using cloudtest::conf::decodeAnalytics;
using cloudtest::conf::decodeAnalyticsLines;
using cloudtest::conf::HttpSinks;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::shellQuote;

// Three logs: escaped (ensure_ascii: a surrogate pair for the emoji), the same in raw UTF-8, and
// one whose keys are not in order.
const char kWriter[] = R"(
import json, sys
log = {"event": "1", "room": "Z\u00fcrich \U0001F600", "q": "a\"b\\c\n\t/"}
dump = lambda o, a: json.dumps(o, ensure_ascii=a, separators=(",", ":")) + "\n"
sys.stdout.buffer.write((dump(log, True) + dump(log, False) + dump({"b": "2", "a": "1"}, True)).encode())
)";

// The UTF-8 bytes that both spellings in kWriter must decode to: c3 bc is U+00FC and f0 9f 98 80
// is U+1F600. The escape \xbc stops at the "r" after it, which is no hex digit.
const char kRoom[] = "Z\xc3\xbcrich \xf0\x9f\x98\x80";

// One packet in its stages: lines is the plain text, body the LZ4 frame made from it, signature
// the hex HMAC over body, not over lines.
struct Packet {
    std::string lines, body, signature;
    std::map<std::string, std::string> headers;
};

// The lines framed by the lz4 tool and signed under key by Python's hmac.
Packet pack(const std::string& lines, const std::string& key)
{
    Packet p;
    p.lines = lines;
    // The frame is made before the signature, because the HMAC covers the compressed bytes that go
    // over the wire.
    p.body = runOracle("lz4 -q -c", lines).out;
    // The body goes in through stdin as raw bytes and the digest is written without a line feed,
    // so the output is just the 64 hex digits of SHA-256.
    p.signature = runPython("import hmac, hashlib, sys\n"
                            "sys.stdout.write(hmac.new(sys.argv[1].encode(), sys.stdin.buffer.read(), "
                            "hashlib.sha256).hexdigest())\n",
                            {key}, p.body)
                      .out;
    // x-log-bodyrawsize gives the size before compression. For the two ten-byte lines of the next
    // test it is 20, whatever the frame's length.
    p.headers = {{"x-log-compresstype", "lz4"},
                 {"x-log-bodyrawsize", std::to_string(lines.size())},
                 {"x-log-project", "ulma"},
                 {"x-log-topic", "conf"},
                 {"x-log-accessid", "ak1"},
                 {"x-log-signature", p.signature}};
    return p;
}

TEST(AnalyticsSink, PacketsOfOutsideToolsReadBackInOrder)
{
    ASSERT_TRUE(wexo::test::haveProgram("lz4") && wexo::test::haveProgram("curl"));
    auto lines = runPython(kWriter);
    ASSERT_EQ(lines.exitCode, 0);
    Packet p = pack(lines.out, "secret-key");
    // pack does not look at the tools' exit codes, so these two checks stop the test here when a
    // tool gave nothing.
    ASSERT_EQ(p.signature.size(), 64u);
    ASSERT_FALSE(p.body.empty());

    HttpSinks sink;
    sink.setAnalyticsKey("ak1", "secret-key");
    std::string why;
    ASSERT_TRUE(sink.start(&why)) << why;
    wexo::test::TempDir dir;
    const std::string bodyFile = dir.file("packet.lz4");
    ASSERT_TRUE(wexo::test::writeFile(bodyFile, p.body));
    // Sends the stored body with all the good headers but the given signature. curl's -w puts a
    // space and the status after the reply, so a reply of "ok" reads "ok 200". --data-binary keeps
    // the frame's bytes as they are.
    auto post = [&](const std::string& signature) {
        std::string cmd = "curl -s -m 10 -w ' %{http_code}' --data-binary @" + shellQuote(bodyFile);
        for (const auto& [k, v] : p.headers)
            cmd += " -H " + shellQuote(k + ": " + (k == "x-log-signature" ? signature : v));
        return runOracle(cmd + " " + shellQuote(sink.url("/logstores/ulma_conf/shards/lb")) + " 2>/dev/null").out;
    };
    EXPECT_EQ(post(p.signature), "ok 200");
    std::string forged = p.signature;
    // The first digit is changed to one that surely differs, with the length kept, so the refusal
    // comes from comparing digests and not from a malformed header.
    forged[0] = forged[0] == '0' ? '1' : '0';
    EXPECT_EQ(post(forged), "the signature does not match the body 400");
    EXPECT_EQ(post(p.signature), "ok 200") << "the sink serves on after a refusal";

    // Three posts leave two packets and one refusal: the forged one adds its cause to the refusals
    // and nothing to the packets.
    const std::vector<AnalyticsPacket> got = sink.analytics();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(sink.analyticsRefusals(), std::vector<std::string>{"the signature does not match the body"});
    // Packets for the log path are kept apart from the sink's other requests, even the refused
    // one.
    EXPECT_TRUE(sink.requests().empty());
    const AnalyticsPacket& a = got[0];
    EXPECT_EQ(a.store, "ulma_conf");
    EXPECT_EQ(a.project, "ulma");
    EXPECT_EQ(a.topic, "conf");
    // pack sends no header for a source, so the field stays empty and the packet is still taken.
    EXPECT_EQ(a.source, "");
    EXPECT_EQ(a.accessId, "ak1");
    EXPECT_EQ(a.text, lines.out);
    ASSERT_EQ(a.logs.size(), 3u);
    // Logs 0 and 1 differ on the wire, escaped against raw UTF-8, but must give equal values.
    // Joining the keys checks their order in one comparison.
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(a.logs[i].size(), 3u);
        EXPECT_EQ(a.logs[i][0].first + a.logs[i][1].first + a.logs[i][2].first, "eventroomq");
        EXPECT_EQ(a.value(i, "event"), "1");
        EXPECT_EQ(a.value(i, "room"), kRoom);
        EXPECT_EQ(a.value(i, "q"), "a\"b\\c\n\t/");
    }
    ASSERT_EQ(a.logs[2].size(), 2u);
    // "b" was written before "a". A sorted container in the decoder would swap them and fail here.
    EXPECT_EQ(a.logs[2][0], (std::pair<std::string, std::string>("b", "2")));
    EXPECT_EQ(a.logs[2][1], (std::pair<std::string, std::string>("a", "1")));
    sink.stop();
}

// Each header, frame and signature fault of a good packet, re-signed where the body changes.
TEST(AnalyticsSink, PacketFaultsAreNamed)
{
    const std::string key = "k";
    const Packet good = pack("{\"a\":\"1\"}\n{\"b\":\"2\"}\n", key);
    const std::map<std::string, std::string> keys = {{"ak1", key}};
    const std::string path = "/logstores/s1/shards/lb";
    AnalyticsPacket out;
    std::string why;
    // The unchanged packet must pass first. Otherwise the refusals below could come from a fault
    // they all share.
    ASSERT_TRUE(decodeAnalytics(path, good.headers, good.body, keys, out, why)) << why;
    ASSERT_EQ(out.logs.size(), 2u);
    EXPECT_EQ(analyticsSignature(key, good.body), good.signature) << "Python's hmac and ours";

    struct Case {
        const char* name;
        std::string path;
        std::map<std::string, std::string> headers;
        std::string body;
        std::string why;
    };
    // A copy of the good headers with one replaced, or taken out when value is empty.
    auto with = [&](const char* name, const std::string& value) {
        auto h = good.headers;
        if (value.empty())
            h.erase(name);
        else
            h[name] = value;
        return h;
    };
    // The altered body is signed anew, so it gets past the signature check and the frame's own
    // fault is the one reported.
    auto signedFor = [&](const std::string& body) { return with("x-log-signature", analyticsSignature(key, body)); };
    const std::string cut = good.body.substr(0, good.body.size() - 2);
    const std::string trailing = good.body + "xy";
    std::string flipped = good.body;
    // One bit is changed a little past the middle. The index lies inside the body when it has more
    // than 8 bytes, and even an empty LZ4 frame has 11: magic 4, header 3, end mark 4.
    flipped[flipped.size() / 2 + 4] ^= 0x20;
    const std::string plain = "{\"a\":\"1\"}\n";
    const size_t raw = good.lines.size();
    // Each row changes one thing in the good packet. Rows that alter just the path or a header can
    // keep the good signature, since it covers the body alone. With raw at 20, the size rows claim
    // 19 and 21 bytes.
    const Case cases[] = {
        {"no store", "/logstores//shards/lb", good.headers, good.body, "the log store's name"},
        {"bad store", "/logstores/a.b/shards/lb", good.headers, good.body, "the log store's name"},
        {"other path", "/logstores/s1/x", good.headers, good.body, "the path is not"},
        {"gzip", path, with("x-log-compresstype", "gzip"), good.body, "x-log-compresstype is not lz4"},
        {"size text", path, with("x-log-bodyrawsize", "12a"), good.body, "not a decimal size"},
        {"huge size", path, with("x-log-bodyrawsize", "99999999"), good.body, "x-log-bodyrawsize is over"},
        {"no project", path, with("x-log-project", ""), good.body, "no x-log-project"},
        {"unknown id", path, with("x-log-accessid", "ak2"), good.body, "an unknown x-log-accessid"},
        {"no signature", path, with("x-log-signature", ""), good.body, "the signature does not match"},
        {"size low", path, with("x-log-bodyrawsize", std::to_string(raw - 1)), good.body, "more than x-log-bodyrawsize"},
        {"size high", path, with("x-log-bodyrawsize", std::to_string(raw + 1)), good.body,
         "the body holds " + std::to_string(raw) + " bytes"},
        {"cut frame", path, signedFor(cut), cut, "the LZ4 frame is cut short"},
        {"trailing", path, signedFor(trailing), trailing, "2 bytes after the LZ4 frame"},
        {"flipped", path, signedFor(flipped), flipped, "the body is no LZ4 frame"},
        {"not lz4", path, signedFor(plain), plain, "the body is no LZ4 frame"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(decodeAnalytics(c.path, c.headers, c.body, keys, out, why)) << c.name;
        // A part of the message is enough, so rows can leave out details such as the sizes.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // An empty packet is refused too.
    const Packet empty = pack("", key);
    // The tool makes a whole frame even of no input, and its size 0 and signature are right, so
    // what remains to refuse is the lack of logs.
    EXPECT_FALSE(decodeAnalytics(path, empty.headers, empty.body, keys, out, why));
    EXPECT_EQ(why, "a packet without logs");
}

TEST(AnalyticsSink, LineFaultsAreNamedWithTheirPlace)
{
    struct Case {
        std::string text;
        const char* why; // empty: read
    };
    std::string many, tooMany;
    // "{}" is a log without pairs and is accepted. 4096 of them are the most a text may hold, and
    // one more is refused.
    for (int i = 0; i < 4096; ++i)
        many += "{}\n";
    tooMany = many + "{}\n";
    // Places count logs from 1 and bytes from 0 within the log's own line: in {"a":1} the 1 is at
    // byte 5, though it stands in the second line. The UTF-8 rows are a byte that starts nothing,
    // an overlong form, an encoded surrogate and a sequence cut short.
    const Case cases[] = {
        {"{\"a\":\"1\"}\n{ \"b\" : \"\\u00e9\\ud83d\\ude00\" , \"c\":\"\"}\n", ""},
        {many, ""},
        {tooMany, "more than 4096 logs"},
        {"[1]\n", "log 1: an object expected at byte 0"},
        {"{\"a\":\"1\"}\n{\"a\":1}\n", "log 2: the value of \"a\" is not a text at byte 5"},
        {"{\"a\":\"1\",\"a\":\"2\"}\n", "log 1: the key \"a\" comes twice"},
        {"{\"a\":\"1\",}\n", "log 1: a text expected at byte 9"},
        {"{\"a\" \"1\"}\n", "log 1: ':' expected at byte 5"},
        {"{\"a\":\"1\" \"b\"}\n", "log 1: ',' or '}' expected"},
        {"{\"a\":\"1\"} x\n", "log 1: text after the object at byte 10"},
        {"{\"a\":\"1}\n", "log 1: the text is not closed"},
        {"{\"a\":\"\\q\"}\n", "log 1: a bad escape"},
        {"{\"a\":\"\\u12\"}\n", "log 1: a bad \\u escape"},
        {"{\"a\":\"\\ud800\"}\n", "log 1: a high surrogate without its low one"},
        {"{\"a\":\"\\udc00\"}\n", "log 1: a lone low surrogate"},
        {"{\"a\":\"\xff\"}\n", "log 1: a text that is not UTF-8"},
        {"{\"a\":\"\xc0\xaf\"}\n", "log 1: a text that is not UTF-8"},
        {"{\"a\":\"\xed\xa0\x80\"}\n", "log 1: a text that is not UTF-8"},
        {"{\"a\":\"\xe2\x82\"}\n", "log 1: a text that is not UTF-8"},
        {std::string("{\"a\":\"\x01\"}\n"), "log 1: a control character in a text"},
        {"{\"a\":\"1\"}", "the last log does not end with a line feed"},
    };
    for (const Case& c : cases) {
        std::vector<AnalyticsPacket::Log> logs;
        std::string why;
        const bool ok = decodeAnalyticsLines(c.text, logs, why);
        EXPECT_EQ(ok, !*c.why) << c.text.substr(0, 40) << ": " << why;
        if (*c.why) {
            // The reason must begin with the expected text. Rows may thus omit the byte position
            // at its end.
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        }
    }
    std::vector<AnalyticsPacket::Log> logs;
    std::string why;
    // The first row is decoded again for its values: the escapes become U+00E9 and U+1F600 in
    // UTF-8, the spaces around the marks are skipped, and an empty text is kept as a pair.
    ASSERT_TRUE(decodeAnalyticsLines(cases[0].text, logs, why)) << why;
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1][0].second, "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(logs[1][1].second, "");
}

} // namespace analytics_sink
