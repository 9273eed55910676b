// wexo:sanitize
#include "zez/zez_json.h"

#include <gtest/gtest.h>

#include <ctype.h>

#include <random>
#include <string>
#include <vector>

#define JSMN_STATIC
#define JSMN_PARENT_LINKS
#include <jsmn.h>

namespace {

struct Result {
    int r;
    std::vector<zez::json_t> toks;
};

Result ours(const std::string &text, unsigned n, bool withTokens = true)
{
    zez::json_p p{};
    std::vector<zez::json_t> t(n);
    int r = zez::json_parse(&p, text.data(), text.size(), withTokens ? t.data() : nullptr, n);
    t.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return {r, t};
}

// libjsmn (parent links), with the one place where our tokenizer differs
// taken out of the text: a closing bracket that closes nothing is ignored by
// ours and refused by jsmn, so such brackets become blanks for jsmn.
Result jsmnRef(std::string text, unsigned n, bool withTokens = true)
{
    for (;;) {
        jsmn_parser p;
        jsmn_init(&p);
        std::vector<jsmntok_t> t(n);
        int r = jsmn_parse(&p, text.data(), text.size(), withTokens ? t.data() : nullptr, n);
        if (r == JSMN_ERROR_INVAL && withTokens && p.toknext > 0 && p.pos < text.size() && (text[p.pos] == ']' || text[p.pos] == '}')) {
            bool open = false;
            for (int i = static_cast<int>(p.toknext) - 1; i != -1; i = t[static_cast<size_t>(i)].parent) {
                if (t[static_cast<size_t>(i)].start != -1 && t[static_cast<size_t>(i)].end == -1) {
                    open = true;
                    break;
                }
            }
            if (!open) {
                text[p.pos] = ' ';
                continue;
            }
        }
        Result out{r, {}};
        for (int i = 0; withTokens && i < r; i++) {
            const jsmntok_t &k = t[static_cast<size_t>(i)];
            // jsmn numbers a primitive 4, ours 0.
            out.toks.push_back({k.type == JSMN_PRIMITIVE ? 0 : static_cast<int32_t>(k.type), k.start, k.end, k.size,
                                k.parent});
        }
        return out;
    }
}

std::string dump(const Result &r)
{
    std::string s = std::to_string(r.r) + ":";
    for (auto &t : r.toks)
        s += " [" + std::to_string(t.type) + "," + std::to_string(t.start) + "," + std::to_string(t.end) + "," +
             std::to_string(t.size) + "," + std::to_string(t.parent) + "]";
    return s;
}

void expectSame(const std::string &text, unsigned n, bool withTokens = true)
{
    Result a = ours(text, n, withTokens), b = jsmnRef(text, n, withTokens);
    if (!withTokens)
        a.toks.clear();
    ASSERT_EQ(dump(a), dump(b)) << "text: " << text << " tokens " << n;
}

} // namespace

TEST(ZezJson, TokensOfTheSmallParameterTexts)
{
    std::string hue = "{\"hue\":50}";
    Result r = ours(hue, 10);
    ASSERT_EQ(r.r, 3);
    EXPECT_EQ(dump(r), "3: [1,0,10,1,-1] [3,2,5,1,0] [0,7,9,0,1]");
    EXPECT_EQ(ours(hue, 2).r, zez::JSON_ERROR_NOMEM);
    EXPECT_EQ(ours("{\"a\":1", 10).r, zez::JSON_ERROR_PART);
    EXPECT_EQ(ours("{\"a\":1]", 10).r, zez::JSON_ERROR_INVAL);
    EXPECT_EQ(dump(ours("on", 4)), "1: [0,0,2,0,-1]");
    EXPECT_EQ(dump(ours("[1]]", 4)), "2: [2,0,3,1,-1] [0,1,2,0,0]"); // the extra bracket is ignored
    EXPECT_EQ(ours("\"a\\qb\"", 4).r, zez::JSON_ERROR_INVAL);
    EXPECT_EQ(ours("\"a\\u12g4\"", 4).r, zez::JSON_ERROR_INVAL);
    EXPECT_EQ(ours("[\"abc", 4).r, zez::JSON_ERROR_PART);
    EXPECT_EQ(ours("[a\x01]", 4).r, zez::JSON_ERROR_INVAL);
    EXPECT_EQ(ours("{\"hue\":50}", 0, false).r, 3); // counting only

    zez::json_t tok = r.toks[1];
    EXPECT_EQ(zez::json_strcmp(hue.c_str(), &tok, "hue"), 0);
    EXPECT_LT(zez::json_strcmp(hue.c_str(), &tok, "hues"), 0);
    EXPECT_GT(zez::json_strcmp(hue.c_str(), &tok, "hu"), 0);
    tok.type = 5;
    EXPECT_EQ(zez::json_strcmp(hue.c_str(), &tok, "hue"), 2);
}

TEST(ZezJson, TextFedInParts)
{
    std::string text = "{\"brightnessSet\":80,\"image\":\"a\\\"b.jpg\",\"list\":[1,2,{\"x\":true}]}";
    Result whole = ours(text, 32);
    for (size_t cut = 1; cut < text.size(); cut++) {
        // A bare word ends at the end of what was given, so parts are cut elsewhere.
        if (isalnum(static_cast<unsigned char>(text[cut - 1])) && isalnum(static_cast<unsigned char>(text[cut])))
            continue;
        zez::json_p p{};
        std::vector<zez::json_t> t(32);
        int r1 = zez::json_parse(&p, text.data(), cut, t.data(), 32);
        EXPECT_TRUE(r1 == zez::JSON_ERROR_PART || r1 >= 0) << cut;
        int r2 = zez::json_parse(&p, text.data(), text.size(), t.data(), 32);
        t.resize(static_cast<size_t>(r2 > 0 ? r2 : 0));
        EXPECT_EQ(dump({r2, t}), dump(whole)) << "cut at " << cut;
    }
}

TEST(ZezJson, SameTokensAsLibjsmnOnCorpusAndRandomTexts)
{
    const char *corpus[] = {
        "{}", "[]", "{\"a\":{\"b\":[1,2,3]},\"c\":\"d\"}", "[[[[]]]]", "{\"k\":\"\\u00e9\\n\\t\\\\\"}",
        "{\"yaw\":10,\"pitch\":-5,\"roll\":0,\"fov\":90}", "{\"OpenAll\"}", "1 2 3", "\"s\"", "{\"a\" : [ true , null ]}",
        "{\"a\":1,}", "[1,,2]", "{:}", "]", "}", "{\"a\":[}", "[\"x\\", "{\"a\":\"b\"}}", "[{]", "{\"a\":1\n,\"b\":2}",
        "{\"image\":\"/tmp/x.jpg\",\"width\":640,\"height\":480}", "\xc3\xa9", "[tru\x7f]", "{\"a\":{\"b\":{\"c\":1}}}]"};
    for (const char *c : corpus)
        for (unsigned n : {1u, 3u, 64u}) {
            expectSame(c, n);
            expectSame(c, n, false);
        }
    std::mt19937 rng(30);
    const char alphabet[] = "{}[]\":, \\u01ax\nt\x01\xc3";
    for (int i = 0; i < 20000; i++) {
        std::string s(rng() % 24, ' ');
        for (char &ch : s)
            ch = alphabet[rng() % (sizeof alphabet - 1)];
        expectSame(s, 1 + rng() % 12);
        if (HasFatalFailure())
            return;
    }
}
