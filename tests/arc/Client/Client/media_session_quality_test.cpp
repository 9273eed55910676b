// Multipath quality of two media sessions through the local cloud service: the Endpoint server's
// hop from the clients at 6 % loss and 25 ms, the Content server's at 1 % and 70 ms, each side
// sending 50 payloads a second for 20 s. Each side's trace (first path, report period, scores
// every 100 ms) and every payload's send and arrival go to tests/tools/mpath_check.py, which
// checks each path's loss and delay against its setting and both selectors' hold rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "arc/Client/Mpath/MpathI.h"
#include "tests/arc/Client/Client/media_session_util.h"

namespace media_session_quality_test {
namespace {

using namespace mediatest;

const int kRate = 50, kSeconds = 20, kSize = 100;
const int kPayloads = kRate * kSeconds;

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each payload of each side: when it left and on which path, when it arrived and on which.
struct Book {
    struct Record {
        long long sentUs = -1, recvUs = -1;
        int sentPath = -1, recvPath = -1;
    };
    std::mutex mu;
    std::vector<Record> records[2] = {std::vector<Record>(kPayloads), std::vector<Record>(kPayloads)};
    // The payload's index, from its first four bytes (after the stream id when withId).
    static int indexOf(const Stream& d, bool withId)
    {
        const int at = withId ? 1 : 0;
        if (d.size() < at + 4)
            return -1;
        uint32_t i = 0;
        for (int k = 0; k < 4; ++k)
            i |= static_cast<uint32_t>(d[at + k]) << (8 * k);
        return i < static_cast<uint32_t>(kPayloads) ? static_cast<int>(i) : -1;
    }
};

// A session that notes the path each payload leaves and arrives on.
class NotingSession : public Client::MediaSessionI {
public:
    NotingSession(SessionSide& s, Book& book, int side)
        : MediaSessionI(s.client.get(), s.listener.get()), _book(book), _side(side)
    {
    }
    void onSendPacket(Mpath::MpathPacket& head, Stream& data) override
    {
        if (head._kind == 0) {
            const int i = Book::indexOf(data, true);
            if (i >= 0) {
                std::lock_guard<std::mutex> g(_book.mu);
                _book.records[_side][i].sentPath = head._path;
            }
        }
        MediaSessionI::onSendPacket(head, data);
    }
    using MediaSessionI::onRecvData;
    void onRecvData(int path, unsigned char streamId, Stream& data) override
    {
        const int i = Book::indexOf(data, false);
        if (i >= 0) {
            std::lock_guard<std::mutex> g(_book.mu);
            Book::Record& r = _book.records[1 - _side][i];
            if (r.recvUs < 0) {
                r.recvUs = nowUs();
                r.recvPath = path;
            }
        }
        MediaSessionI::onRecvData(path, streamId, data);
    }

private:
    Book& _book;
    int _side;
};

std::string stat(const Handle<Mpath::MpathSelector>& s, const std::string& key)
{
    String v;
    return s && s->getStatistic(key.c_str(), v) ? std::string(v.c_str()) : std::string("-1");
}

// One selector's state as the checker reads it.
std::string traceOf(const Handle<Mpath::MpathSelector>& sel)
{
    Handle<Mpath::MpathSelectorI> s = sel.dynamicCast<Mpath::MpathSelectorI>();
    int period = 0;
    if (s) {
        Common::RecLock g(s->mutex());
        period = s->_period;
    }
    std::string j = "{\"first\": " + stat(sel, "Mpath.FirstPath") + ", \"period\": " + std::to_string(period) +
                    ", \"paths\": {";
    bool any = false;
    for (int p = 0; p < 4; ++p) {
        String v;
        const std::string k = "Mpath.Path" + std::to_string(p) + ".Score";
        if (!s || !s->getStatistic(k.c_str(), v))
            continue;
        j += std::string(any ? ", " : "") + "\"" + std::to_string(p) + "\": {\"score\": " + v.c_str() + "}";
        any = true;
    }
    return j + "}}";
}

TEST(MediaSessionQuality, PairThroughTheServiceMeetsThePathChecks)
{
    Book book;
    int made = 0;
    SessionPair t("udp", true, {}, true, [&](SessionSide& s) { s.replace(new NotingSession(s, book, made++)); });
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    Handle<PayloadRecorder> ga = new PayloadRecorder, gb = new PayloadRecorder;
    ASSERT_TRUE(t.a.session->openStream(1, ga.get()));
    ASSERT_TRUE(t.b.session->openStream(1, gb.get()));
    // The clients' hops to the servers carry the settings; the servers' hops on are clean.
    t.servers.m().setLoss(false, 0, 60);
    t.servers.m().setDelay(false, 0, 25);
    t.servers.m().setLoss(true, 0, 10);
    t.servers.m().setDelay(true, 0, 70);

    wexo::test::TempDir dir;
    const std::string prefix = dir.file("pair");
    std::ofstream trace(prefix + ".trace");
    trace << "{\"run\": \"pair\", \"paths\": {\"0\": {\"loss\": 6, \"delay\": 25}, \"2\": {\"loss\": 1, \"delay\": 70}}}\n";
    Handle<Client::MediaSessionI> sides[2] = {t.a.impl, t.b.impl};
    std::string padding(kSize, '\0');
    const auto start = std::chrono::steady_clock::now();
    const long long startUs = nowUs();
    int next = 0;
    for (int ms = 0; ms <= kSeconds * 1000; ms += 10) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        while (next < kPayloads && next * 1000 / kRate <= ms) {
            for (int side = 0; side < 2; ++side) {
                const uint32_t i = static_cast<uint32_t>(next);
                std::memcpy(&padding[0], &i, 4);
                {
                    std::lock_guard<std::mutex> g(book.mu);
                    book.records[side][next].sentUs = nowUs();
                }
                sides[side]->sendStream(1, reinterpret_cast<const unsigned char*>(padding.data()), kSize);
            }
            ++next;
        }
        if (ms % 100 == 0)
            trace << "{\"t\": " << ms << ", \"near\": " << traceOf(sides[0]->selector())
                  << ", \"far\": " << traceOf(sides[1]->selector()) << "}\n";
    }
    trace.close();
    // The last payloads still on their way.
    waitFor([] { return false; }, 500);
    {
        std::lock_guard<std::mutex> g(book.mu);
        std::ofstream rows(prefix + ".payloads");
        rows << "dir,index,sent_ms,sent_path,recv_ms,recv_path\n";
        char line[160];
        int unknown = 0;
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < kPayloads; ++i) {
                const Book::Record& r = book.records[side][i];
                // A payload the selector refused (no path yet) never left.
                if (r.sentUs < 0 || r.sentPath < 0) {
                    ++unknown;
                    continue;
                }
                std::snprintf(line, sizeof line, "%s,%d,%.3f,%d,%.3f,%d\n", side == 0 ? "near" : "far", i,
                              (r.sentUs - startUs) / 1000.0, r.sentPath,
                              r.recvUs < 0 ? -1.0 : (r.recvUs - startUs) / 1000.0, r.recvPath);
                rows << line;
            }
        EXPECT_EQ(unknown, 0);
    }
    const wexo::test::OracleResult r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::sourceDir() +
                                                             "/tests/tools/mpath_check.py --relayed " + prefix);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::printf("%s", r.out.c_str());
}

} // namespace
} // namespace media_session_quality_test
