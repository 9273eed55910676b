// ABNF scanner: lines, tokens, expected characters, save/restore and errors.
// wexo:sanitize
#include "util/abnf/abnf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the ABNF scanner over short literal texts and checks what it returns, how far it moves and
// what it logs. Msg keeps the text, the error list and the scanner state together, and a test
// passes its m to the scanner calls. A successful take moves the position in m, so the calls
// within a test depend on their order. m points into text and at err, so a Msg has to stay where
// it was built.
struct Msg {
    std::string text;
    ABNF_ERR err{};
    ABNF_MSG m{};
    Msg(std::string t, uint32_t type) : text(std::move(t))
    {
        Abnf_ErrInit(&err);
        Abnf_MsgInitL(&m, type, text.data(), uint32_t(text.size()), nullptr, &err, 1);
    }
    ~Msg() { Abnf_ErrDestroy(&err); }
    // All lines, "!" for a failed take.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (;;) {
            const char* p = nullptr;
            uint32_t n = 0;
            if (Abnf_GetLine(&m, &p, &n) != 0) {
                // A non-zero result means either the end of the text or a failure; the error code
                // tells the two apart.
                if (err.wErrCode != 0) {
                    out.push_back("!");
                }
                return out;
            }
            out.push_back(p != nullptr ? std::string(p, n) : std::string());
        }
    }
};

TEST(Abnf, GetLineAcrossLineEnds)
{
    // Type 0 takes LF and CR LF alike, an LF right after a line end gives an empty line, and the
    // last line needs no line end.
    EXPECT_EQ(Msg("a\nbb\r\n\nlast", 0).lines(), (std::vector<std::string>{"a", "bb", "", "last"}));
    EXPECT_EQ(Msg("a\rb", 0).lines(), (std::vector<std::string>{"!"}));
    EXPECT_EQ(Msg("a\r", 0).lines(), (std::vector<std::string>{"!"}));
    for (uint32_t type : {1u, 5u, 6u, 8u, 10u}) {
        EXPECT_EQ(Msg("a\nb", type).lines(), (std::vector<std::string>{"!"})) << type;
        EXPECT_EQ(Msg("a\r\nb", type).lines(), (std::vector<std::string>{"a", "b"})) << type;
    }
    // Type 5 folds a line continued by CR LF and a blank.
    EXPECT_EQ(Msg("Subject: a\r\n\tb\r\nX: y", 5).lines(),
              (std::vector<std::string>{"Subject: a\r\n\tb", "X: y"}));
    // The explicit length 5 keeps the NUL inside the text; the scan then ends there without an
    // error.
    Msg zero(std::string("ab\0cd", 5), 0);
    EXPECT_EQ(zero.lines(), (std::vector<std::string>{"ab"}));
}

TEST(Abnf, GetStrByClassAndStops)
{
    ABNF_CHRSET* set = Abnf_ChrsetCreate(7);
    ASSERT_NE(set, nullptr);
    uint32_t tbl[256] = {};
    for (int c = 'a'; c <= 'z'; ++c) {
        tbl[c] = 1;
    }
    tbl[uint8_t('\\')] = 0;
    // 'x' carries both bits: 1 makes it a token character, 2 lets it follow the escape character.
    tbl[uint8_t('x')] |= 2;
    ASSERT_EQ(Abnf_ChrsetCopy(set, tbl, 256), 0u);
    EXPECT_EQ(Abnf_ChrsetCopy(set, tbl, 255), 1u);
    EXPECT_EQ(Abnf_ChrsetCopy(set, tbl, 257), 1u);

    Msg m("abc de\\xf;", 6);
    m.m.pstChrset = set;
    m.m.iTknMask = 1;
    const char* p = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(Abnf_GetStr(&m.m, &p, &n), 0u);
    EXPECT_EQ(std::string(p, n), "abc");
    EXPECT_EQ(m.m.ucLastChr, ' ');
    m.m.bBlank = 1;
    m.m.ucEscChr = '\\';
    m.m.iEscMask = 2;
    ASSERT_EQ(Abnf_GetStr(&m.m, &p, &n), 0u);
    // The first take stopped before the blank, so with bBlank set this one starts on it and runs
    // up to ';'.
    EXPECT_EQ(std::string(p, n), " de\\xf");
    m.m.iMinLen = 2;
    EXPECT_EQ(Abnf_GetStr(&m.m, &p, &n), 1u) << "a token below the minimum";
    EXPECT_EQ(m.err.wErrCode, ABNF_ERR_TOO_SHORT);

    Msg noSet("abc", 0);
    noSet.m.bBlank = 1;
    EXPECT_EQ(Abnf_GetStr(&noSet.m, &p, &n), 1u);
    EXPECT_EQ(noSet.err.wErrCode, ABNF_ERR_NO_CHRSET);

    Msg stops("key=value;x", 0);
    stops.m.bStopMode = 1;
    stops.m.aucStopChr[0] = '=';
    ASSERT_EQ(Abnf_GetStr(&stops.m, &p, &n), 0u);
    EXPECT_EQ(std::string(p, n), "key");
    EXPECT_EQ(stops.m.ucLastChr, '=');
    EXPECT_EQ(Abnf_ChrsetDelete(set), 0u);
}

TEST(Abnf, ExpectAndBacktrack)
{
    Msg m("Ab\r\n", 0);
    EXPECT_EQ(Abnf_TryExpectChr(&m.m, 'a', 1), 1u);
    EXPECT_EQ(Abnf_TryExpectChr(&m.m, 'a', 0), 0u);
    ABNF_BUF_STATE st;
    // Restoring takes back the error count as well as the position, so a failed alternative leaves
    // no trace: the count goes from 1 to 0.
    Abnf_SaveBufState(&m.m, &st);
    EXPECT_EQ(Abnf_TryExpectChr(&m.m, 'z', 1), 1u);
    Abnf_ErrLog(&m.m, __FILE__, __LINE__, "tried z", 0);
    EXPECT_EQ(m.err.wErrCount, 1u);
    Abnf_RestoreBufState(&m.m, &st);
    EXPECT_EQ(m.err.wErrCount, 0u);
    EXPECT_EQ(Abnf_TryExpectChr(&m.m, 'b', 1), 0u);
    // Character 0 stands for the end of the text.
    EXPECT_EQ(Abnf_TryExpectChr(&m.m, 0, 1), 1u) << "not at the end yet";
    EXPECT_EQ(Abnf_ExpectEol(&m.m), 0u);
    EXPECT_EQ(Abnf_TryExpectChr(&m.m, 0, 1), 0u) << "the end is expected";
    EXPECT_EQ(Abnf_ExpectEol(&m.m), 1u);
    EXPECT_EQ(m.err.wErrCode, ABNF_ERR_EXPECT);

    Msg ws(" \t x", 0);
    Abnf_IgnWS(&ws.m);
    EXPECT_EQ(Abnf_TryExpectChr(&ws.m, 'x', 1), 0u);
}

TEST(Abnf, ErrLogKeepsFive)
{
    Msg m("x", 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Abnf_ErrLog(&m.m, __FILE__, __LINE__, "e", uint32_t(i)), 0u);
    }
    // The list holds five entries; a sixth is refused and the count stays at 5.
    EXPECT_EQ(Abnf_ErrLog(&m.m, __FILE__, __LINE__, "sixth", 5), 1u);
    EXPECT_EQ(m.err.wErrCount, 5u);
    EXPECT_EQ(m.err.pucErrPos, reinterpret_cast<uint8_t*>(m.text.data()));
}

TEST(Abnf, InvalidMessages)
{
    ABNF_MSG m{};
    const char* p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(Abnf_GetLine(&m, &p, &n), 1u);
    EXPECT_EQ(Abnf_GetStr(nullptr, &p, &n), 1u);
    EXPECT_EQ(Abnf_MsgInitL(&m, 0, "", 0, nullptr, nullptr, 1), 1u);
    EXPECT_EQ(Abnf_MsgInitL(&m, 0, nullptr, 0, nullptr, nullptr, 0), 1u);
}

} // namespace
