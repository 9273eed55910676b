// One 4 MiB packet of the cloud log producer, compressed and posted: 4096 quality-record logs of
// 1 KiB handed to a producer until its send-done callback reports the packet, against the lz4 tool
// and `curl --data-binary` sending the same lines (the packet's own decompressed text) to the same
// sink on loopback; target at most 1.3 times. Paired legs in alternating blocks (the ratio in one
// run), wall time: lz4 and curl run as child processes, the lines on /dev/shm when there is one.
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/logproducer/log_producer.h"
#include "tests/support/logsink/log_sink.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kRounds = 15;
constexpr size_t kLogs = 4096;
constexpr size_t kLine = 1024; // 4096 lines of 1 KiB: the packet ends at its count and its size together

std::mutex g_mu;
std::condition_variable g_cv;
int g_done = 0, g_lastResult = -1;

void onDone(const char *, log_producer_result result, size_t, size_t, const char *, const char *)
{
    std::lock_guard<std::mutex> g(g_mu);
    ++g_done;
    g_lastResult = result;
    g_cv.notify_all();
}

using Log = std::vector<std::pair<std::string, std::string>>;

// Quality-record pairs with numbers, the last value padded so the line is kLine bytes.
std::vector<Log> makeLogs()
{
    std::mt19937 rng(5);
    static const char *const kKeys[] = {"conf_id", "uid", "rtt", "jitter", "loss_up", "loss_down", "br_a_send",
                                        "br_v_send", "fps_send", "res_send", "cpu", "mem", "net", "event"};
    std::vector<Log> logs(kLogs);
    for (Log &l : logs) {
        size_t len = 2; // "{" and "}\n" less one comma
        for (const char *k : kKeys) {
            std::string v = std::to_string(rng() % 100000) + "." + std::to_string(rng() % 1000);
            len += strlen(k) + v.size() + 6;
            l.emplace_back(k, std::move(v));
        }
        const std::string pad = "detail";
        len += pad.size() + 6;
        std::string value;
        while (len + value.size() < kLine)
            value += "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
        l.emplace_back(pad, value);
    }
    return logs;
}

void BM_AliLogPacketPaired(benchmark::State &state)
{
    wexo::test::LogSink sink;
    if (!sink.start() || log_producer_env_init(LOG_GLOBAL_ALL) != LOG_PRODUCER_OK) {
        state.SkipWithError("no sink");
        return;
    }
    aos_log_level = AOS_LOG_OFF;
    log_producer_config *c = create_log_producer_config();
    log_producer_config_set_endpoint(c, sink.url().c_str());
    log_producer_config_set_project(c, "ulma");
    log_producer_config_set_logstore(c, "ulma_conf");
    log_producer_config_set_access_id(c, "ak1");
    log_producer_config_set_access_key(c, "bench-key");
    log_producer_config_set_packet_log_bytes(c, 4 * 1024 * 1024);
    log_producer_config_set_packet_log_count(c, 4096);
    log_producer_config_set_packet_timeout(c, 3000);
    log_producer_config_set_max_buffer_limit(c, 64 * 1024 * 1024);
    log_producer *producer = create_log_producer(c, onDone);
    log_producer_client *client = get_log_producer_client(producer, nullptr);
    const std::vector<Log> logs = makeLogs();
    const std::string dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/wexo-bench-alilog-" +
                            std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string lines = dir + "/lines.jsonl";
    const std::string url = sink.url() + "/logstores/ulma_conf/shards/lb";
    const std::string cmd = "lz4 -q -c " + lines + " | curl -s -f -o /dev/null --data-binary @- -H 'Expect:' -H 'x-log-compresstype: lz4' " + url;
    bool wroteLines = false;
    size_t ourBody = 0, theirBody = 0;

    auto ours = [&] {
        int before;
        {
            std::lock_guard<std::mutex> g(g_mu);
            before = g_done;
        }
        std::vector<char *> k, v;
        std::vector<size_t> kl, vl;
        for (const Log &l : logs) {
            k.clear(), v.clear(), kl.clear(), vl.clear();
            for (const auto &[a, b] : l) {
                k.push_back(const_cast<char *>(a.data()));
                kl.push_back(a.size());
                v.push_back(const_cast<char *>(b.data()));
                vl.push_back(b.size());
            }
            if (log_producer_client_add_log_with_len(client, int32_t(l.size()), k.data(), kl.data(), v.data(),
                                                     vl.data()) != LOG_PRODUCER_OK)
                return false;
        }
        std::unique_lock<std::mutex> lk(g_mu);
        if (!g_cv.wait_for(lk, std::chrono::seconds(30), [&] { return g_done > before; }) || g_lastResult != 0)
            return false;
        lk.unlock();
        ourBody = sink.lastBodySize();
        if (!wroteLines) {
            // The same bytes for the other leg: the packet's text as the lz4 tool reads it back.
            const auto check = wexo::test::LogSink::check(sink.last(), "bench-key");
            if (!check.ok || check.text.size() != kLogs * kLine || !wexo::test::writeFile(lines, check.text))
                return false;
            wroteLines = true;
        }
        return true;
    };
    auto theirs = [&] {
        const size_t before = sink.received();
        if (system(cmd.c_str()) != 0 || sink.received() != before + 1)
            return false;
        theirBody = sink.lastBodySize();
        return true;
    };
    // The first leg writes the lines the second sends: run ours once before the paired rounds.
    if (!ours()) {
        state.SkipWithError("no packet");
    } else {
        wexo::bench::runPairedLegs(state, 1, kRounds, wexo::bench::steadySeconds, ours, theirs, "post failed",
                                   "ours_s", "lz4_curl_s", 1.0);
        state.counters["body_ratio"] = double(ourBody) / double(theirBody);
    }
    destroy_log_producer(producer);
    sink.stop();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AliLogPacketPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
