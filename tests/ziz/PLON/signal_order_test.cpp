// wexo:sanitize
// The carrier's ordering of numbered texts: each case a sequence of (number, text) taken in, and
// the texts handed on.
#include "ziz/PLON/SignalOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(SignalOrder, HandsTextsOnInTheSendersOrder)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> in; // seq, text
        std::string out;
    };
    const std::vector<Case> cases = {
        {"in order", {{"e:1:1", "a"}, {"e:2:2", "b"}, {"e:3:3", "c"}}, "abc"},
        {"early ones wait", {{"e:3:1", "c"}, {"e:1:1", "a"}, {"e:2:1", "b"}}, "abc"},
        {"a repeat is dropped", {{"e:1:1", "a"}, {"e:1:1", "a"}, {"e:2:1", "b"}}, "ab"},
        {"a new epoch starts over", {{"e:1:1", "a"}, {"e:2:2", "b"}, {"f:1:1", "x"}, {"f:2:2", "y"}}, "abxy"},
        {"a fresh receiver begins at low", {{"e:7:7", "g"}, {"e:8:7", "h"}}, "gh"},
        {"a fresh receiver waits below n", {{"e:8:7", "h"}, {"e:7:7", "g"}}, "gh"},
        {"a failed one's gap closes at low", {{"e:1:1", "a"}, {"e:3:2", "c"}, {"e:4:4", "d"}}, "acd"},
        {"held ones below low are due", {{"e:3:1", "c"}, {"e:5:4", "e"}, {"e:4:4", "d"}}, "cde"},
        {"unnumbered texts go at once", {{"", "u"}, {"e:2:1", "b"}, {"x", "v"}, {"e:1:1", "a"}}, "uvab"},
        {"bad numbers go at once", {{"e:0:0", "z"}, {"e:2:3", "w"}, {"e:a:1", "q"}, {"e:1:1", "a"}}, "zwqa"},
    };
    for (const Case &c : cases) {
        PLON::SignalOrder<std::string> order;
        std::string out;
        for (const auto &[seq, text] : c.in)
            for (const std::string &t : order.take(seq, text))
                out += t;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(SignalOrder, GivesUpAGapPastItsBound)
{
    PLON::SignalOrder<int> order;
    size_t handed = 0;
    for (int n = 2; n <= static_cast<int>(PLON::SignalOrder<int>::kHeld) + 2; ++n)
        handed += order.take(PLON::signalSeq("e", static_cast<uint64_t>(n), 1), n).size();
    EXPECT_EQ(handed, PLON::SignalOrder<int>::kHeld + 1);
    EXPECT_TRUE(order.take(PLON::signalSeq("e", 1, 1), 1).empty());
}

} // namespace
