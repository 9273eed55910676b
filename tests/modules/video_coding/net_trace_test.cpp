// wexo:sanitize
// The rate tool's network-trace reader: rows and their holding values, the
// header and comments skipped, every malformed text refused with its line.
#include <gtest/gtest.h>

#include <string>

#include "tools/net_trace.h"

using wexo::tools::parseNetTrace;

TEST(NetTrace, ReadsRowsSkippingHeaderAndComments)
{
    // One text mixes CRLF and LF endings, a blank line, a cell padded with spaces and a last line
    // without a newline; the three data rows must still come out in order.
    const auto t = parseNetTrace("time_s,bandwidth_kbps,loss_pct,rtt_ms\r\n# ramp\n0,2000,0,50\n\n"
                                 "20.5, 300 ,10,80\r\n60,1500,40.5,60");
    ASSERT_EQ(t.error, "");
    // Stops the test here on a wrong count, since the checks below index rows 1 and 2.
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_DOUBLE_EQ(t.rows[1].timeS, 20.5);
    EXPECT_DOUBLE_EQ(t.rows[1].bandwidthKbps, 300);
    EXPECT_DOUBLE_EQ(t.rows[2].lossPct, 40.5);
    EXPECT_DOUBLE_EQ(t.rows[2].rttMs, 60);
}

TEST(NetTrace, RefusesMalformedTexts)
{
    struct Case {
        // Owns its text, because the last case is built by concatenation and a plain pointer would
        // dangle.
        std::string text;
        int line;
        const char* error;
    };
    // 300 digits without a comma would also fail the cell count, so the expected message shows
    // that length is tested first.
    const std::string longLine(300, '1');
    // Line numbers count from 1; 0 marks a fault of the whole text, such as too few rows.
    const Case cases[] = {
        {"", 0, "at least two rows"},
        {"0,100,0,10\n", 0, "at least two rows"},
        {"0,100,0\n1,100,0,10\n", 1, "want 4 cells"},
        {"0,100,0,10,5\n1,100,0,10\n", 1, "want 4 cells"},
        {"0,100,0,10\n1,1e999,0,10\n", 2, "bandwidth_kbps"},
        {"0,100,0,10\n1,nan,0,10\n", 2, "bandwidth_kbps"},
        {"0,0,0,10\n1,100,0,10\n", 1, "bandwidth_kbps"},
        {"0,100,101,10\n1,100,0,10\n", 1, "loss_pct"},
        {"0,100,0,-1\n1,100,0,10\n", 1, "rtt_ms"},
        {"0,100,0,10x\n1,100,0,10\n", 1, "rtt_ms"},
        {"1,100,0,10\n2,100,0,10\n", 1, "first row must be at time 0"},
        {"0,100,0,10\n0,100,0,10\n", 2, "times must rise"},
        {"0,100,0,10\n4000,100,0,10\n", 2, "time_s"},
        {"0,100,0,10\nx,100,0,10\n", 2, "time_s"},
        {"0,100,0,10\n" + longLine + "\n", 2, "line too long"},
    };
    for (const Case& c : cases) {
        const auto t = parseNetTrace(c.text);
        // A good first row is not kept when the second fails.
        EXPECT_TRUE(t.rows.empty()) << c.text;
        EXPECT_EQ(t.errorLine, c.line) << c.text;
        EXPECT_NE(t.error.find(c.error), std::string::npos) << c.text << " -> " << t.error;
    }
}
