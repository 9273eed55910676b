// wexo:sanitize
// JSON printing of large trees: text in the printer's own canonical form
// prints back byte for byte, in one string and into a Dbuf; formatted arrays
// print as their elements printed one by one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/zos/zos_mem_fixture.h"
#include "util/zjson.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"

namespace {

std::string print(ZJSON* j, uint32_t flags)
{
    char* s = Zjson_PrintSysStr(j, flags);
    std::string out = s != nullptr ? s : "<null>";
    Zos_SysStrFree(s);
    return out;
}

// Random documents written the way the printer writes them: compact, six
// decimals, the printer's escapes, raw UTF-8, unique member names.
class CanonicalText {
public:
    explicit CanonicalText(uint32_t seed) : rng_(seed) {}

    void value(std::string& s, int depth)
    {
        const int kind = depth > 5 ? int(rng_() % 5) : int(rng_() % 8);
        switch (kind) {
        case 0: s += std::to_string(int64_t(rng_() % 2000000000001ull) - 1000000000000); break;
        case 1: decimal(s); break;
        case 2: s += (rng_() & 1) ? "true" : (rng_() & 1) ? "false" : "null"; break;
        case 3:
        case 4: text(s); break;
        case 5:
        case 6: container(s, depth, true); break;
        default: container(s, depth, false); break;
        }
    }

    // A chain of nested containers deeper than any look-ahead keeps track of.
    void deep(std::string& s, int levels)
    {
        for (int i = 0; i < levels; ++i) {
            s += (i & 1) ? "{\"d\":" : "[";
        }
        text(s);
        for (int i = levels - 1; i >= 0; --i) {
            s += (i & 1) ? ",\"e\":1}" : ",2]";
        }
    }

    void text(std::string& s, size_t len = 0)
    {
        static const char* const pieces[] = {"a", "Z", "7", " ", "\xC3\xA9", "\xE2\x82\xAC", "\\\"", "\\\\", "\\/",
                                             "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0001", "\\u001f", "x-y"};
        if (len == 0) {
            len = rng_() % 24;
        }
        s += '"';
        for (size_t i = 0; i < len; ++i) {
            s += pieces[rng_() % (sizeof(pieces) / sizeof(pieces[0]))];
        }
        s += '"';
    }

private:
    void decimal(std::string& s)
    {
        const int64_t whole = int64_t(rng_() % 2000001) - 1000000;
        const uint32_t eighths = rng_() % 8;
        if (whole < 0 || (whole == 0 && eighths != 0 && (rng_() & 1))) {
            s += '-';
        }
        const char* const frac[] = {"000000", "125000", "250000", "375000",
                                    "500000", "625000", "750000", "875000"};
        s += std::to_string(whole < 0 ? -whole : whole) + "." + frac[eighths];
    }

    void container(std::string& s, int depth, bool object)
    {
        const uint32_t n = rng_() % 7;
        s += object ? '{' : '[';
        for (uint32_t i = 0; i < n; ++i) {
            if (i != 0) {
                s += ',';
            }
            if (object) {
                s += "\"m" + std::to_string(i) + "\":";
            }
            value(s, depth + 1);
        }
        s += object ? '}' : ']';
    }

    std::mt19937 rng_;
};

class ZjsonPrint : public zostest::MemEnv {};

TEST_F(ZjsonPrint, LargeTreesPrintBackByteForByte)
{
    for (uint32_t seed : {1u, 2u}) {
        CanonicalText gen(seed);
        std::string t = "[";
        for (int i = 0; i < 3000; ++i) {
            if (i != 0) {
                t += ',';
            }
            if (i % 1000 == 7) {
                gen.deep(t, 40);
            } else if (i % 1000 == 500) {
                gen.text(t, 40000); // longer than the printer's first buffer
            } else {
                gen.value(t, 0);
            }
        }
        t += "]";
        ZJSON* j = Zjson_Parse(nullptr, t.data(), uint32_t(t.size()));
        ASSERT_NE(j, nullptr) << "seed " << seed;
        EXPECT_TRUE(print(j, ZJSON_PRINT_COMPACT) == t) << "seed " << seed;

        ST_ZOS_DBUF* d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 4096);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(Zjson_Print(d, j, ZJSON_PRINT_COMPACT), 0u);
        std::string fromDbuf(Zos_DbufLen(d), '\0');
        ASSERT_EQ(Zos_DbufCopyD(d, 0, uint32_t(fromDbuf.size()), fromDbuf.data()), 0u);
        EXPECT_TRUE(fromDbuf == t) << "seed " << seed;
        Zos_DbufDelete(d);

        // Array elements print formatted at the array's own level.
        std::string joined = "[";
        for (ZJSON_LINK* k = ZJSON_LIST_FIRST(&j->u.stChilds); k != nullptr; k = k->pstNext) {
            joined += print(k->pstOwner, ZJSON_PRINT_FORMATTED);
            if (k->pstNext != nullptr) {
                joined += ", ";
            }
        }
        joined += "]";
        EXPECT_TRUE(print(j, ZJSON_PRINT_FORMATTED) == joined) << "seed " << seed;
        Zjson_Delete(j);
    }
}

} // namespace
