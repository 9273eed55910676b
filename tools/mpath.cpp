// wexo-mpath: two multipath selectors over two emulated UDP paths (0 and 2), each side sending
// stamped payloads; per run it prints each direction's delivered share and delay percentiles,
// per path and in all, the share of time each path was the near side's first and the switches.
// Runs: path 0 alone, path 2 alone, both (--run picks one). --out keeps a trace of the
// selectors every 100 ms and every payload's paths and times for a checker.
#include "tools/mpath_udp.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Common::Stream;
using Common::String;
using mpathudp::PathSetting;

const char* kUsage =
    "usage: wexo-mpath [--path0 SETTING] [--path2 SETTING] [--seconds N] [--run 0|2|both|all] [--blackhole S]\n"
    "                  [--rate N] [--size BYTES] [--near HOST] [--far HOST] [--port P] [--out PREFIX]\n"
    "  SETTING is loss=PERCENT,delay=MS[,open=SECONDS]: the path's loss and one-way delay, each way, and\n"
    "  when both ends open it (default path0 loss=6,delay=25 and path2 loss=1,delay=70).\n"
    "  Each run lasts N seconds (default 15); each side sends N payloads of BYTES a second (50, 100).\n"
    "  --blackhole S: in the run of both paths, the near side's first path loses everything from S s.\n"
    "  Sockets: near on HOST (127.0.0.1), far on HOST (127.0.0.1), path p on port P + p (any when 0).\n"
    "  --out PREFIX: PREFIX-<run>.trace (JSON lines) and PREFIX-<run>.payloads (CSV).\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

struct Options {
    PathSetting paths[4];
    int seconds = 15;
    std::string run = "all";
    double blackholeS = -1;
    int rate = 50;
    int size = 100;
    std::string nearHost = "127.0.0.1", farHost = "127.0.0.1";
    int port = 0;
    std::string out;
};

struct Record {
    long long sentUs = -1;
    int sentPath = -1;
    long long recvUs = -1;
    int recvPath = -1;
};

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the run saw: per direction (0 near to far, 1 far to near) every payload by index.
struct Book {
    std::mutex mu;
    std::vector<Record> records[2];
    void sent(int side, int path, const Stream& data)
    {
        uint32_t index = 0;
        if (!read(data, index)) return;
        std::lock_guard<std::mutex> g(mu);
        if (index < records[side].size()) records[side][index].sentPath = path;
    }
    void delivered(int side, int path, const Stream& data)
    {
        uint32_t index = 0;
        if (!read(data, index)) return;
        const long long t = nowUs();
        std::lock_guard<std::mutex> g(mu);
        std::vector<Record>& r = records[1 - side];
        if (index < r.size() && r[index].recvUs < 0) {
            r[index].recvUs = t;
            r[index].recvPath = path;
        }
    }
    static bool read(const Stream& data, uint32_t& index)
    {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i)
            if (!data.getByte(i, b[i])) return false;
        std::memcpy(&index, b, 4);
        return true;
    }
};

String stat(const Common::Handle<Mpath::MpathSelectorI>& s, const std::string& key)
{
    String v;
    return s->getStatistic(key.c_str(), v) ? v : String("-1");
}

// One selector's state as a JSON object.
std::string traceOf(const Common::Handle<Mpath::MpathSelectorI>& s)
{
    int period;
    {
        Common::RecLock g(s->mutex());
        period = s->_period;
    }
    std::string j = "{\"first\": " + std::string(stat(s, "Mpath.FirstPath").c_str()) +
                    ", \"second\": " + stat(s, "Mpath.SecondPath").c_str() +
                    ", \"percent\": " + stat(s, "Mpath.FirstPathPercent").c_str() +
                    ", \"period\": " + std::to_string(period) + ", \"paths\": {";
    bool any = false;
    for (int p = 0; p < 4; ++p) {
        String v;
        const std::string k = "Mpath.Path" + std::to_string(p) + ".";
        if (!s->getStatistic((k + "Score").c_str(), v)) continue;
        j += std::string(any ? ", " : "") + "\"" + std::to_string(p) + "\": {\"score\": " + v.c_str();
        for (const char* key : {"SendDelay", "SendLossrate", "RecvDelay", "RecvLossrate"})
            j += std::string(", \"") + key + "\": " + stat(s, k + key).c_str();
        j += "}";
        any = true;
    }
    return j + "}}";
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// "sent 750, delivered 94.1 %, delay p50 30.2 p90 34.0 p99 38.1 ms" over the records on a path
// (-1: all).
std::string summary(const std::vector<Record>& rs, int path)
{
    int sent = 0, got = 0;
    std::vector<double> delays;
    for (const Record& r : rs) {
        if (r.sentUs < 0 || (path >= 0 && r.sentPath != path)) continue;
        ++sent;
        if (r.recvUs >= 0) {
            ++got;
            delays.push_back(static_cast<double>(r.recvUs - r.sentUs) / 1000.0);
        }
    }
    char line[200];
    std::snprintf(line, sizeof line, "sent %d, delivered %.1f %%, delay p50 %.1f p90 %.1f p99 %.1f ms", sent,
                  sent ? 100.0 * got / sent : 0.0, percentile(delays, 0.5), percentile(delays, 0.9),
                  percentile(delays, 0.99));
    return line;
}

int runOnce(const Options& o, const std::string& name, const PathSetting (&paths)[4])
{
    Book book;
    const size_t count = static_cast<size_t>(o.rate) * static_cast<size_t>(o.seconds) + 16;
    book.records[0].resize(count);
    book.records[1].resize(count);
    mpathudp::Pair::Hooks hooks;
    hooks.sent = [&](int side, int path, const Stream& d) { book.sent(side, path, d); };
    hooks.delivered = [&](int side, int path, const Stream& d) { book.delivered(side, path, d); };
    mpathudp::Pair pair(o.nearHost, o.farHost, o.port, paths, hooks);
    FILE* trace = nullptr;
    if (!o.out.empty()) {
        trace = std::fopen((o.out + "-" + name + ".trace").c_str(), "w");
        if (!trace) {
            std::fprintf(stderr, "wexo-mpath: cannot write %s-%s.trace\n", o.out.c_str(), name.c_str());
            return 1;
        }
        std::fprintf(trace, "{\"run\": \"%s\", \"seconds\": %d, \"rate\": %d, \"size\": %d, \"paths\": {", name.c_str(),
                     o.seconds, o.rate, o.size);
        bool any = false;
        for (int p = 0; p < 4; ++p) {
            if (!paths[p].used) continue;
            std::fprintf(trace, "%s\"%d\": {\"loss\": %g, \"delay\": %d, \"open\": %d}", any ? ", " : "", p,
                         paths[p].lossPercent, paths[p].delayMs, paths[p].openMs);
            any = true;
        }
        std::fprintf(trace, "}}\n");
    }
    if (!pair.start()) {
        std::fprintf(stderr, "wexo-mpath: %s\n", pair.error().c_str());
        if (trace) std::fclose(trace);
        return 1;
    }

    std::string padding(static_cast<size_t>(std::max(o.size, 12)), '\0');
    uint32_t next[2] = {0, 0};
    std::map<int, int> firstTime; // near side's first path -> samples
    int switches = 0, lastFirst = -1;
    const auto start = std::chrono::steady_clock::now();
    const long long startUs = nowUs();
    const int endMs = o.seconds * 1000;
    const int blackholeMs = o.blackholeS >= 0 ? static_cast<int>(o.blackholeS * 1000) : -1;
    double sendAt = 0;
    for (int ms = 0; ms <= endMs; ms += 10) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        pair.tick(ms);
        if (ms == blackholeMs) {
            // The path the near side sends on: its first, or without a choice the highest open.
            int first = stat(pair.selector(0), "Mpath.FirstPath").toInt(-1);
            for (int p = 3; first < 0 && p >= 0; --p)
                if (paths[p].used && ms >= paths[p].openMs) first = p;
            pair.blackhole(first);
            if (trace) std::fprintf(trace, "{\"t\": %d, \"blackhole\": %d}\n", ms, first);
        }
        while (ms < endMs && sendAt <= ms) {
            sendAt += 1000.0 / o.rate;
            for (int side = 0; side < 2; ++side) {
                const uint32_t index = next[side]++;
                if (index >= count) continue;
                const long long t = nowUs();
                std::memcpy(&padding[0], &index, 4);
                std::memcpy(&padding[4], &t, 8);
                Stream d(padding.data(), static_cast<int>(padding.size()));
                {
                    std::lock_guard<std::mutex> g(book.mu);
                    book.records[side][index].sentUs = t;
                }
                pair.send(side, 1, d);
            }
        }
        if (ms % 100 == 0) {
            const int first = stat(pair.selector(0), "Mpath.FirstPath").toInt(-1);
            firstTime[first] += 1;
            if (first >= 0 && lastFirst >= 0 && first != lastFirst) ++switches;
            if (first >= 0) lastFirst = first;
            if (trace)
                std::fprintf(trace, "{\"t\": %d, \"near\": %s, \"far\": %s}\n", ms, traceOf(pair.selector(0)).c_str(),
                             traceOf(pair.selector(1)).c_str());
        }
    }
    // The last payloads still travelling.
    int longest = 0;
    for (const PathSetting& p : paths) longest = std::max(longest, p.delayMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(longest + 300));
    pair.close();
    if (trace) std::fclose(trace);

    std::lock_guard<std::mutex> g(book.mu);
    if (!o.out.empty()) {
        FILE* f = std::fopen((o.out + "-" + name + ".payloads").c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "wexo-mpath: cannot write %s-%s.payloads\n", o.out.c_str(), name.c_str());
            return 1;
        }
        std::fprintf(f, "dir,index,sent_ms,sent_path,recv_ms,recv_path\n");
        for (int side = 0; side < 2; ++side)
            for (size_t i = 0; i < book.records[side].size(); ++i) {
                const Record& r = book.records[side][i];
                if (r.sentUs < 0) continue;
                std::fprintf(f, "%s,%zu,%.3f,%d,%.3f,%d\n", side == 0 ? "near" : "far", i,
                             static_cast<double>(r.sentUs - startUs) / 1000.0, r.sentPath,
                             r.recvUs < 0 ? -1.0 : static_cast<double>(r.recvUs - startUs) / 1000.0, r.recvPath);
            }
        std::fclose(f);
    }
    std::printf("run %s:", name.c_str());
    for (int p = 0; p < 4; ++p)
        if (paths[p].used)
            std::printf(" path %d loss %g %% delay %d ms%s;", p, paths[p].lossPercent, paths[p].delayMs,
                        paths[p].openMs ? (" open at " + std::to_string(paths[p].openMs / 1000.0).substr(0, 4) + " s").c_str()
                                        : "");
    std::printf(" %d s\n", o.seconds);
    for (int side = 0; side < 2; ++side) {
        std::printf("  %s: %s\n", side == 0 ? "near->far" : "far->near", summary(book.records[side], -1).c_str());
        for (int p = 0; p < 4; ++p)
            if (paths[p].used) std::printf("    path %d: %s\n", p, summary(book.records[side], p).c_str());
    }
    int samples = 0;
    for (auto& [path, n] : firstTime) samples += n;
    std::printf("  near first path:");
    for (auto& [path, n] : firstTime)
        std::printf(" %s %.1f %%", path < 0 ? "none" : std::to_string(path).c_str(), 100.0 * n / std::max(samples, 1));
    std::printf("; switches %d\n", switches);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    mpathudp::parsePathSetting("loss=6,delay=25", o.paths[0]);
    mpathudp::parsePathSetting("loss=1,delay=70", o.paths[2]);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        const bool number = !v.empty() && *end == '\0';
        if (a == "--path0" || a == "--path2") {
            if (!mpathudp::parsePathSetting(v, o.paths[a == "--path0" ? 0 : 2])) return usage();
        } else if (a == "--seconds" && number && n >= 1 && n <= 3600) {
            o.seconds = static_cast<int>(n);
        } else if (a == "--run" && (v == "0" || v == "2" || v == "both" || v == "all")) {
            o.run = v;
        } else if (a == "--blackhole") {
            o.blackholeS = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !(o.blackholeS >= 0)) return usage();
        } else if (a == "--rate" && number && n >= 1 && n <= 1000) {
            o.rate = static_cast<int>(n);
        } else if (a == "--size" && number && n >= 12 && n <= Mpath::SPLIT_DATA_MAX) {
            o.size = static_cast<int>(n);
        } else if (a == "--near") {
            o.nearHost = v;
        } else if (a == "--far") {
            o.farHost = v;
        } else if (a == "--port" && number && n >= 0 && n <= 65532) {
            o.port = static_cast<int>(n);
        } else if (a == "--out") {
            o.out = v;
        } else {
            return usage();
        }
    }
    if (argc == 1) return usage();
    for (const std::string& run : {std::string("0"), std::string("2"), std::string("both")}) {
        if (o.run != "all" && o.run != run) continue;
        PathSetting paths[4];
        for (int p : {0, 2})
            if (run == "both" || run == std::to_string(p)) paths[p] = o.paths[p];
        const std::string name = run == "both" ? "both" : "path" + run;
        Options one = o;
        if (run != "both") one.blackholeS = -1;
        if (int rc = runOnce(one, name, paths)) return rc;
    }
    return 0;
}
