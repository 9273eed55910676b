// JSON, base64 and media-event reading of the public classes against Python:
// json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False) on
// a written and a generated corpus, base64.b64decode on random texts.
// wexo:sanitize
#include "public_api/wexo_json.h"
#include "public_api/wexo_text.h"
#include "public_api/wexo_utils.h"
#include "public_api/zez_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "util/zbase64.h"
#include "util/zjson.h"

namespace wexo_json_test {

using namespace wexo::api;

// Encodes in two passes: the first call has no buffer and only sets n to the length needed, the
// second fills a string of that size. Empty input returns early and never reaches the encoder.
std::string b64(const std::string &s)
{
    if (s.empty())
        return "";
    uint32_t n = 0;
    Zbase64_Encode(s.data(), uint32_t(s.size()), 0, nullptr, &n);
    std::string out(n, '\0');
    Zbase64_Encode(s.data(), uint32_t(s.size()), 0, out.data(), &n);
    return out;
}

// Each input line: base64 of the text, then base64 of our output or "-" for nil.
// Python decides what we must give: nil when the text is not UTF-8, not JSON
// (NaN and Infinity refused), not an object or array at the top, deeper than
// 256, or when any value it reads, a repeated name's earlier ones too, is an
// infinite number or a text that is not UTF-8 (a lone surrogate); texts with
// integers beyond 64 bits are skipped (they become doubles).
const char *kJsonOracle = R"PY(
import base64, json, math, sys
class Skip(Exception): pass
def reject(c): raise ValueError(c)
def pfloat(s):
    f = float(s)
    if math.isinf(f): raise ValueError(s)
    return f
def pint(s):
    i = int(s)
    if not -2**63 <= i < 2**63: raise Skip()
    return i
def text(s):
    s.encode("utf-8")
    return s
def pairs(kv):
    for k, v in kv:
        text(k)
        strings(v)
    return dict(kv)
def strings(v):
    if isinstance(v, dict):
        for x in v.values(): strings(x)
    elif isinstance(v, list):
        for x in v: strings(x)
    elif isinstance(v, str): text(v)
def depth(v):
    if isinstance(v, dict): return 1 + max([depth(x) for x in v.values()] + [0])
    if isinstance(v, list): return 1 + max([depth(x) for x in v] + [0])
    return 0
bad, checked, valid = [], 0, 0
for line in sys.stdin.read().split("\n")[:-1]:
    t, ours = line.split(" ")
    raw = base64.b64decode(t)
    ours = None if ours == "-" else base64.b64decode(ours).decode("utf-8")
    want = None
    try:
        v = json.loads(raw.decode("utf-8"), parse_constant=reject, parse_float=pfloat, parse_int=pint,
                       object_pairs_hook=pairs)
        strings(v)
        if isinstance(v, (dict, list)) and depth(v) <= 256:
            want = json.dumps(v, separators=(",", ":"), ensure_ascii=False)
    except Skip:
        continue
    except (ValueError, UnicodeError, RecursionError):
        want = None
    checked += 1
    valid += want is not None
    if ours != want:
        bad.append("%r: ours %r python %r" % (raw, ours, want))
print("\n".join(bad[:20]) if bad else "ok %d %d" % (checked, valid))
)PY";

// The oracle splits each line at its single space, which works because base64 text holds no space.
// A null result becomes "-". An object that parsed but was written as "" leaves the second field
// empty, which Python reads as an empty text rather than nil, so it counts as a mismatch whatever
// Python expects.
std::string oracleLine(const std::string &text)
{
    JsonObj obj = WexoJson::jsonToObj(text);
    const std::string ours = obj ? b64(WexoJson::objToJson(obj.get())) : "-";
    return (text.empty() ? "" : b64(text)) + " " + ours + "\n";
}

// A random JSON text, sometimes broken by one edit.
class JsonGenerator {
public:
    // The fixed seed repeats the engine's sequence from run to run. Several expressions below draw
    // more than once, and C++ leaves the order of those draws open, so another compiler may build
    // different texts from the same seed.
    explicit JsonGenerator(uint32_t seed) : rng_(seed) {}

    // The top value is an array or object because the reader refuses other kinds. About one text
    // in five then gets an edit at a random byte, which can split a multi-byte character or an
    // escape; some edited texts remain valid JSON, and Python decides which.
    std::string document()
    {
        // Even the shortest result, "[]" or "{}", has two bytes, so the remainder by s.size()
        // below never divides by zero.
        std::string s = pick(2) ? array(0) : object(0);
        if (pick(5) == 0) {
            // One edit: a byte removed, doubled or replaced.
            size_t at = size_t(rng_() % s.size());
            switch (pick(3)) {
            case 0: s.erase(at, 1); break;
            case 1: s.insert(at, 1, s[at]); break;
            // The literal holds 21 bytes, so pick(21) reaches each of them and never the
            // terminating zero. Change the bound together with the literal.
            default: s[at] = "{}[],:\"\\ 0-.eE+tfnu\x01\xc3"[pick(21)]; break;
            }
        }
        return s;
    }

private:
    // Gives 0 to n - 1; n must not be zero.
    uint32_t pick(uint32_t n) { return rng_() % n; }
    // Three times in four this is empty, otherwise one or two whitespace characters. A start at
    // the last character with length 2 is cut to one character by substr.
    std::string ws() { return pick(4) ? "" : std::string(" \t\n\r").substr(pick(4), 1 + pick(2)); }

    std::string string()
    {
        static const char *pieces[] = {"a", "Z", "0", " ", "/", "\\/", "\\\"", "\\\\", "\\n", "\\t", "\\b", "\\f",
                                       "\\r", "\\u0000", "\\u001f", "\\u00e9", "\\u20ac", "\\ud83d\\ude00",
                                       "\\ud800", "\\udc00x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                       "\x7f", "\xe2\x80\xa8", "\\u2028", "\xc0\xaf", "\xed\xa0\x80"};
        std::string s = "\"";
        for (uint32_t i = pick(6); i > 0; --i)
            s += pieces[pick(sizeof pieces / sizeof *pieces)];
        return s + "\"";
    }

    std::string number()
    {
        // The forms sit on the edges of number handling: Python reads -0 as the integer 0 but
        // keeps -0.0, writes 1e16 as 1e+16 but 1e15 in full, and turns 1e-400 into 0.0. 1e400
        // becomes infinite and is refused, and 18446744073709551616 makes the oracle skip the
        // text.
        static const char *forms[] = {"0", "-0", "7", "-12", "1.5", "-0.0", "0.1", "1e5", "1E-5", "2.5e+10",
                                      "1e16", "1e15", "123456789012345678", "9223372036854775807",
                                      "-9223372036854775808", "18446744073709551616", "5e-324",
                                      "1.7976931348623157e308", "1e400", "-1e400", "1e-400", "0.0001",
                                      "0.00001", "123.456", "1234567890123456.7", "3.0", "1e22", "4.35"};
        return forms[pick(sizeof forms / sizeof *forms)];
    }

    // Above depth 4 the selector is 3 + pick(4), that is 3 to 6, which leaves out the containers
    // and ends the recursion. Containers therefore nest at most six deep here, far from the limit
    // of 256, which the test covers with texts of its own.
    std::string value(int depth)
    {
        switch (depth > 4 ? 3 + pick(4) : pick(8)) {
        case 0: return array(depth + 1);
        case 1:
        case 2: return object(depth + 1);
        case 3: return string();
        case 4: return number();
        case 5: return pick(2) ? "true" : "false";
        default: return "null";
        }
    }

    // Writes zero to three elements, with a comma before each one but the first, so the text is
    // valid until document() edits it.
    std::string array(int depth)
    {
        std::string s = "[" + ws();
        for (uint32_t i = 0, n = pick(4); i < n; ++i)
            s += (i ? "," + ws() : "") + value(depth) + ws();
        return s + "]";
    }

    // The name "a" stands twice in the table to make repeated names frequent; they exercise the
    // rule that the last value wins in the place of the first.
    std::string object(int depth)
    {
        static const char *names[] = {"\"a\"", "\"b\"", "\"\"", "\"a\"", "\"k\\u00e9\"", "\"Render\""};
        std::string s = "{" + ws();
        for (uint32_t i = 0, n = pick(4); i < n; ++i)
            s += (i ? "," + ws() : "") + std::string(names[pick(6)]) + ws() + ":" + ws() + value(depth) + ws();
        return s + "}";
    }

    std::mt19937 rng_;
};

// All texts go through one Python run. Our side is computed first, and the script compares and
// reports, so a mismatch shows up in its output and not in its exit code.
TEST(WexoJson, OutputEqualsPythonOnCorpus)
{
    std::vector<std::string> corpus = {
        "{}", "[]", " [ 1 , 2 ] ", "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
        "{\"a\":1,\"b\":2,\"a\":3}", "{\"\":1}", "[\"a/b\",\"caf\xc3\xa9\",\"\\u00e9\\u0001\\n\\\"\\\\\"]",
        "[0.1,1.0,1e16,1e15,1e-5,0.0001,-0.0,5e-324,1.7976931348623157e308,100,1E2,2.5e+10]",
        "[123456789012345678,-9223372036854775808,9223372036854775807]", "[\"\\ud83d\\ude00\"]",
        "{\"ZizConfCapacityKey\":6,\"ZizConfFpsKey\":24,\"ZizConfImageRatioKey\":\"1.78\"}",
        // refused: not JSON, trailing text, not a container, lenient forms, bad text
        "", " ", "true", "\"s\"", "1", "null", "[1 2]", "{\"a\":1 \"b\":2}", "[1,]", "{\"a\":1,}", "[01]",
        "[1.]", "[.5]", "[+1]", "[-]", "{}x", "[]]", "[NaN]", "[Infinity]", "[-Infinity]", "{a:1}", "['a']",
        "[\"\\q\"]", "[\"a\tb\"]", "[\"\\u12\"]", "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]",
        "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xff\"]", "[1e400]", "{\"a\":-1e400}",
        "[18446744073709551616]", "\xef\xbb\xbf[]", "[\"\\u0000\"]", "eJyrVkrOzy9KyUkEAAuAA0E=",
    };
    // An empty list counts as depth 1 in the oracle, so 256 brackets give depth 256 and are
    // accepted, while 257 are refused.
    corpus.push_back(std::string(256, '[') + std::string(256, ']'));
    corpus.push_back(std::string(257, '[') + std::string(257, ']'));
    JsonGenerator gen(20240611);
    for (int i = 0; i < 3000; ++i)
        corpus.push_back(gen.document());
    std::string input;
    for (auto &t : corpus)
        input += oracleLine(t);
    auto r = wexo::test::runPython(kJsonOracle, {}, input);
    ASSERT_EQ(r.exitCode, 0);
    // On failure the output holds up to 20 mismatches in place of the "ok" line, and they are
    // printed here.
    ASSERT_EQ(r.out.rfind("ok ", 0), 0u) << r.out;
    // Both kinds are well represented.
    int checked = 0, valid = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "ok %d %d", &checked, &valid), 2);
    // These floors stop the test from passing on a corpus that has become one-sided, for example
    // if the generator made almost nothing valid. Skipped texts are not in checked, so checked -
    // valid counts the refused ones.
    EXPECT_GT(valid, 1000);
    EXPECT_GT(checked - valid, 500);
}

TEST(WexoJson, NullsAndObjectsThatAreNotJson)
{
    EXPECT_EQ(WexoJson::jsonCharToObj(nullptr), nullptr);
    EXPECT_NE(WexoJson::jsonCharToObj("{\"a\":[1]}"), nullptr);
    EXPECT_EQ(WexoJson::objToJson(nullptr), "");
    // The cases hold raw pointers, so the loop deletes each object after its check. Scalars give
    // "" because only an object or array may stand at the top.
    struct Case {
        ZJSON *obj;
        const char *json;
    } cases[] = {
        {Zjson_CreateString("plain"), ""},
        {Zjson_CreateNumberX(5), ""},
        {Zjson_CreateBool(1), ""},
        {Zjson_CreateObject(), "{}"},
        {Zjson_CreateArray(), "[]"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(WexoJson::objToJson(c.obj), c.json);
        Zjson_Delete(c.obj);
    }
    // Built objects: a number that is not finite, text that is not UTF-8, nesting beyond the bound.
    JsonObj nan(Zjson_CreateArray());
    // One bad value empties the whole result; it is not left out or replaced by null.
    Zjson_ArrayAdd(nan.get(), 0, Zjson_CreateNumber(0, std::nan("")));
    EXPECT_EQ(WexoJson::objToJson(nan.get()), "");
    JsonObj latin(Zjson_CreateObject());
    Zjson_ObjectAdd(latin.get(), "k", Zjson_CreateString("caf\xe9"));
    EXPECT_EQ(WexoJson::objToJson(latin.get()), "");
    JsonObj badName(Zjson_CreateObject());
    Zjson_ObjectAdd(badName.get(), "\xff", Zjson_CreateNumberX(1));
    EXPECT_EQ(WexoJson::objToJson(badName.get()), "");
    JsonObj ok(Zjson_CreateObject());
    // The float 1.78f widens to a double that is not 1.78, and the output shows that double's
    // shortest exact form, 1.7799999713897705. The members also come out in the order they were
    // added.
    Zjson_ObjectAdd(ok.get(), "n", Zjson_CreateNumber(0, 1.78f));
    Zjson_ObjectAdd(ok.get(), "m", Zjson_CreateNumberX(-3));
    EXPECT_EQ(WexoJson::objToJson(ok.get()), "{\"n\":1.7799999713897705,\"m\":-3}");
    ZJSON *deep = Zjson_CreateArray();
    // Starts at 1 because deep is already one level, so the loop ends with exactly kMaxDepth
    // levels. Each level writes one pair of brackets, hence the expected size of twice the depth.
    for (unsigned i = 1; i < WexoJson::kMaxDepth; ++i) {
        ZJSON *outer = Zjson_CreateArray();
        Zjson_ArrayAdd(outer, 0, deep);
        deep = outer;
    }
    EXPECT_EQ(WexoJson::objToJson(deep).size(), 2 * WexoJson::kMaxDepth);
    ZJSON *deeper = Zjson_CreateArray();
    Zjson_ArrayAdd(deeper, 0, deep);
    EXPECT_EQ(WexoJson::objToJson(deeper), "");
    // Only the outermost array is deleted, since each inner one was handed to its parent when
    // added.
    Zjson_Delete(deeper);
}

TEST(WexoJson, RepeatedNamesKeepFirstPlaceAndLastValue)
{
    // The value of "a" goes from an object with x, to one with y, to one with x again, where 5
    // replaces 4. Nothing is merged, so y is gone, and "a" stays ahead of "b".
    JsonObj obj = WexoJson::jsonToObj("{\"a\":{\"x\":1,\"x\":[2]},\"b\":2,\"a\":{\"y\":3},\"a\":{\"x\":4,\"x\":5}}");
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(Zjson_ObjectSize(obj.get()), 2u);
    EXPECT_EQ(Zjson_ObjectGetNumber(Zjson_ObjectGet(obj.get(), "a"), "x"), 5);
    EXPECT_EQ(WexoJson::objToJson(obj.get()), "{\"a\":{\"x\":5},\"b\":2}");
}

// Input and output travel as hex because the texts may contain newlines or arbitrary bytes. The
// decode and encode round trip only checks for UTF-8; "-" marks failure, while an empty line is a
// successful empty result.
const char *kBase64Oracle = R"PY(
import base64, sys
out = []
for line in sys.stdin.read().split("\n")[:-1]:
    raw = bytes.fromhex(line)
    try:
        out.append(base64.b64decode(raw).decode("utf-8").encode("utf-8").hex())
    except (ValueError, UnicodeError):
        out.append("-")
print("\n".join(out))
)PY";

TEST(WexoUtilsBase64, DecodingEqualsPythonWithUnknownCharactersIgnored)
{
    std::mt19937 rng(7);
    // Two refusals differ in cause: "7aCA" is well-formed base64 but decodes to ed a0 80, which is
    // not UTF-8, while "Y2Fm-w6k_" loses its - and _ as unknown characters and is left without its
    // padding.
    std::vector<std::string> texts = {"", "=", "QQ", "QQ=", "QQ==", "QQ==QQ==", "Q", "QUJD", "QUJ", "QU=J",
                                      "Q=Q=", "wqk=", "/w==", "7aCA", "Y2Fmw6k=", " Y 2 F m w 6 k = ",
                                      "Y2Fm\nw6k=", "Y2Fmw6k", "Y2Fm-w6k_", "QQ===", "Q===", "QUI=x",
                                      "\xc3\xa9QUI=", "QUI=\x01"};
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        if (i % 2) {
            // Base64 of text, then noise.
            std::string text;
            // Picks single bytes out of a 12-byte literal, so multi-byte characters are often torn
            // apart and many of these texts must decode to nil.
            for (int k = int(rng() % 12); k > 0; --k)
                text += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z\xff"[rng() % 12];
            s = WexoUtils::base64EncodeString(text);
        } else {
            for (int k = int(rng() % 16); k > 0; --k)
                s += alphabet[rng() % alphabet.size()];
        }
        // Inserts up to two characters, each before an existing one, so noise never lands at the
        // very end. An "=" among them tests padding in the middle of a text.
        for (int k = int(rng() % 3); k > 0 && !s.empty(); --k)
            s.insert(rng() % s.size(), 1, " \n=-_.*\xc3"[rng() % 8]);
        texts.push_back(s);
    }
    std::string input;
    for (auto &t : texts)
        input += wexo::test::toHex(t) + "\n";
    auto r = wexo::test::runPython(kBase64Oracle, {}, input);
    ASSERT_EQ(r.exitCode, 0);
    size_t at = 0, mismatches = 0;
    // Walks the output in step with texts, one line per text in the same order. A missing line
    // stops the test, as later results could no longer be matched.
    for (auto &t : texts) {
        const size_t nl = r.out.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        const std::string want = r.out.substr(at, nl - at);
        at = nl + 1;
        auto ours = WexoUtils::base64DecodeString(t);
        const std::string got = ours ? wexo::test::toHex(*ours) : "-";
        // The counter rises on each mismatch, but only the first ten are reported in detail.
        if (got != want && mismatches++ < 10)
            ADD_FAILURE() << "text " << wexo::test::toHex(t) << ": ours " << got << " python " << want;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(WexoUtilsBase64, EncodingIsStandardWithPadding)
{
    struct {
        const char *text, *b64;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"caf\xc3\xa9", "Y2Fmw6k="},
                 {"\xff\xfe?>", "//4/Pg=="}};
    for (auto &c : cases) {
        EXPECT_EQ(WexoUtils::base64EncodeString(c.text), c.b64) << c.text;
        // The last case is valid base64 whose bytes start with ff, so decoding must give nil
        // although encoding works; validUtf8 picks the expected side.
        EXPECT_EQ(WexoUtils::base64DecodeString(c.b64).value_or("<nil>"),
                  validUtf8(c.text, strlen(c.text)) ? c.text : "<nil>");
    }
    // 300 bytes: one line, no breaks.
    EXPECT_EQ(WexoUtils::base64EncodeString(std::string(300, 'x')).find('\n'), std::string::npos);
}

TEST(WexoMediaNotify, EventsByNameAndJson)
{
    // The name alone sets the type, so bad or null JSON still yields the event, only with a nil
    // renderId. For a video error the id is what follows the last colon, spaces kept: "render: a:
    // remote2" gives " remote2". Without a colon it follows the space, as in "lost remote3"; with
    // neither it is nil, while "trailing:" gives an empty text.
    struct Case {
        const char *name;
        const char *json;
        int64_t type;
        const char *renderId; // null: nil
    } cases[] = {
        {"ZezVideoRenderDidReceive", "{\"Render\":\"remote1\",\"SourceType\":2,\"Width\":640}", 1, "remote1"},
        {"ZezVideoRenderDidReceive", "{\"SourceType\":2}", 1, nullptr},
        {"ZezVideoRenderDidReceive", "{\"Render\":7}", 1, nullptr},
        {"ZezVideoRenderDidStart", "{\"Render\":\"cam\"}", 2, "cam"},
        {"ZezVideoRenderDidStart", "not json", 2, nullptr},
        {"ZezVideoRenderDidStart", nullptr, 2, nullptr},
        {"ZezVideoErrorOccurred", "{\"VideoError\":\"render: a: remote2\"}", 3, " remote2"},
        {"ZezVideoErrorOccurred", "{\"VideoError\":\"lost remote3\"}", 3, "remote3"},
        {"ZezVideoErrorOccurred", "{\"VideoError\":\"a:b \"}", 3, "b "},
        {"ZezVideoErrorOccurred", "{\"VideoError\":\"trailing:\"}", 3, ""},
        {"ZezVideoErrorOccurred", "{\"VideoError\":\"nothing\"}", 3, nullptr},
        {"ZezVideoErrorOccurred", "{}", 3, nullptr},
        {"ZezAudioErrorOccurred", "{\"AudioError\":\"audio: data muted\"}", 4, nullptr},
        {"ZezAudioInterrupted", "{}", 0, nullptr},
        {"ZezVideoRenderDidResize", "{\"Render\":\"r\"}", 0, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    for (auto &c : cases) {
        const WexoMediaNotify n = WexoMediaNotify::initWithData(c.name, c.json);
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(n.type, c.type);
        // Each detail object exists for its own type only, so types 0 and 4 have none of the
        // three.
        EXPECT_EQ(n.renderReceived != nullptr, c.type == 1);
        EXPECT_EQ(n.renderStart != nullptr, c.type == 2);
        EXPECT_EQ(n.videoError != nullptr, c.type == 3);
        // Reads the id through the one pointer that belongs to the type; types without a detail
        // object compare as nil.
        const WexoText id = c.type == 1   ? n.renderReceived->renderId
                            : c.type == 2 ? n.renderStart->renderId
                            : c.type == 3 ? n.videoError->renderId
                                          : WexoText();
        EXPECT_EQ(id, c.renderId ? WexoText(c.renderId) : WexoText());
    }
}

} // namespace wexo_json_test
