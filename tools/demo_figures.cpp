// wexo-demo-figures: the SDK demo's figures from the two clients' folders.
//
//   wexo-demo-figures [--out DIR] [--a NAME] [--b NAME] [--json FILE] [--threshold T]
//
// Reads DIR/alice and DIR/bob (--a, --b; DIR defaults to out/demo), writes
// DIR/demo.json (--json) and prints one table, a row per figure and a column
// per direction. Exit 0, 1 when a folder cannot be read, 2 for bad options.
//
// demo.json (numbers are JSON numbers; a figure that cannot be had is null):
//   "seed": int|null, "seconds": int|null          as the clients were run
//   "limits": {"delay_ms", "jitter_ms", "loss_pct"} each client's receive stages
//   "join_ms":  {"alice": num|null, "bob": num|null} join call to join-ok
//   "login_ms": {"alice": num|null, "bob": num|null}
//   "floor_ms": num                                 delay + jitter + push + packet + jitter buffer min
//   "floor": {"delay_ms", "jitter_ms", "push_ms" (10), "packet_ms",
//             "packet_ms_from": "statistics"|"profile",
//             "jitter_buffer_min_ms", "jitter_buffer_min_from": text}
//   "loss_pooled_pct": num|null                     measured, both directions and media pooled
//   "directions": [ one object per direction, alice->bob first:
//     "from", "to": names
//     "window_us": {"begin", "end"}                 CLOCK_MONOTONIC µs in which sending counted
//     "audio": {"bursts_sent", "bursts_arrived": int, "arrived_pct": num|null,
//               "mouth_to_ear_ms": {"n", "median", "p95", "min", "max"},
//               "over_floor": num|null               median / floor_ms
//               "bursts": [{"k", "sent_us", "heard_us", "delay_ms", "score"}]}
//     "video": {"frames_sent", "frames_arrived": int, "arrived_pct": num|null,
//               "frames_after_recovery", "frames_lost_after_recovery": int,
//               "lost_after_recovery_pct": num|null, "frames_unreadable", "stamp_mismatches": int,
//               "delay_ms": {"n", "median", "p95", "min", "max"}}
//     "loss": {"measured_pct": {"audio", "video", "pooled"},
//              "stage": {"audio": {"in", "dropped"}, "video": {"in", "dropped"}},
//              "reported_pct": {"audio_last", "video_last", "network_last", "audio_median",
//                               "video_median", "network_median", "network_cumulative",
//                               "audio_per_second": [num],
//                               "video_per_second": [num], "network_per_second": [num]}}
//              (audio: the voice stream's receive loss; video: a video stream's, when its report
//              gives one; network: the receive channel's, both media, each report's and
//              network_cumulative from its counts since the start, lost / (media packets + lost))
//     "bitrate_kbps": {"audio", "video"}          median of the receiver's reports after 2 s
//     "message": {"ms": num|null, "count": int|null}  received - sent, copies received
//   ]
//   "files": {"demo_json": "demo.json", "alice": {"dir", "client_log", "steps", "summary",
//             "sent_wav", "heard_wav", "sent_audio", "heard_audio", "sent_frames",
//             "recv_frames", "stats"}, "bob": {...}}  paths relative to DIR
// Quantile fields with n = 0 are null. Delays in ms, times in CLOCK_MONOTONIC µs.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <json-c/json.h>

#include "tools/demo_figures_core.h"

using namespace wexo::demo;

namespace {

// The jitter buffer's least target is no packet held: NetEQ starts
// accelerating only one packet above its target level, and the SDK sets no
// minimum playout delay.
constexpr double kJitterBufferMinMs = 0;
constexpr const char *kJitterBufferMinFrom = "NetEQ's lowest target level (no packet held, no minimum playout delay)";
// The media profile's audio packet time (utils/plon/media_profile.cpp), used
// when no report names it: the room's profile keeps the default.
constexpr double kProfilePacketMs = 60;
constexpr double kPushMs = 10;

int usage(const char *why)
{
    if (why)
        std::fprintf(stderr, "wexo-demo-figures: %s\n", why);
    std::fprintf(stderr, "usage: wexo-demo-figures [--out DIR] [--a NAME] [--b NAME] [--json FILE] [--threshold T]\n"
                         "  --out DIR      the demo's folder, holding DIR/NAME for each client (out/demo)\n"
                         "  --a, --b NAME  the clients (alice, bob)\n"
                         "  --json FILE    where demo.json goes (DIR/demo.json)\n"
                         "  --threshold T  the matched filter's normalised correlation to count a burst (0.5)\n");
    return 2;
}

json_object *num(std::optional<double> v)
{
    return v && std::isfinite(*v) ? json_object_new_double(*v) : nullptr;
}
json_object *num(double v) { return std::isfinite(v) ? json_object_new_double(v) : nullptr; }
json_object *integer(std::optional<int64_t> v) { return v ? json_object_new_int64(*v) : nullptr; }
json_object *integer(long v) { return json_object_new_int64(v); }
void put(json_object *o, const char *k, json_object *v) { json_object_object_add(o, k, v); }

std::optional<double> pct(long part, long whole)
{
    if (whole <= 0)
        return std::nullopt;
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

json_object *quant(const Quantiles &q)
{
    json_object *o = json_object_new_object();
    put(o, "n", integer(static_cast<long>(q.n)));
    const bool any = q.n > 0;
    put(o, "median", any ? num(q.median) : nullptr);
    put(o, "p95", any ? num(q.p95) : nullptr);
    put(o, "min", any ? num(q.min) : nullptr);
    put(o, "max", any ? num(q.max) : nullptr);
    return o;
}

json_object *stage(const Stage &s)
{
    json_object *o = json_object_new_object();
    put(o, "in", s.given() ? json_object_new_int64(s.in) : nullptr);
    put(o, "dropped", s.given() ? json_object_new_int64(s.dropped) : nullptr);
    return o;
}

json_object *numbers(const std::vector<double> &v)
{
    json_object *a = json_object_new_array();
    for (double x : v)
        json_object_array_add(a, num(x));
    return a;
}

json_object *direction(const Direction &d, const Window &w, double floorMs)
{
    json_object *o = json_object_new_object();
    put(o, "from", json_object_new_string(d.from.c_str()));
    put(o, "to", json_object_new_string(d.to.c_str()));
    json_object *win = json_object_new_object();
    put(win, "begin", json_object_new_int64(w.begin));
    put(win, "end", json_object_new_int64(w.end));
    put(o, "window_us", win);

    json_object *a = json_object_new_object();
    put(a, "bursts_sent", integer(d.bursts_sent));
    put(a, "bursts_arrived", integer(d.bursts_arrived));
    put(a, "arrived_pct", num(pct(d.bursts_arrived, d.bursts_sent)));
    put(a, "mouth_to_ear_ms", quant(d.m2e));
    put(a, "over_floor", d.m2e.n && floorMs > 0 ? num(d.m2e.median / floorMs) : nullptr);
    json_object *bursts = json_object_new_array();
    for (const BurstMatch &b : d.bursts) {
        json_object *one = json_object_new_object();
        put(one, "k", integer(b.k));
        put(one, "sent_us", json_object_new_int64(static_cast<int64_t>(std::llround(b.sent_us))));
        put(one, "heard_us", num(b.heard_us));
        put(one, "delay_ms", num(b.delay_ms));
        put(one, "score", num(b.score));
        json_object_array_add(bursts, one);
    }
    put(a, "bursts", bursts);
    put(o, "audio", a);

    json_object *v = json_object_new_object();
    put(v, "frames_sent", integer(d.frames_sent));
    put(v, "frames_arrived", integer(d.frames_arrived));
    put(v, "arrived_pct", num(pct(d.frames_arrived, d.frames_sent)));
    put(v, "frames_after_recovery", integer(d.frames_after_recovery));
    put(v, "frames_lost_after_recovery", integer(d.frames_lost_after_recovery));
    put(v, "lost_after_recovery_pct", num(pct(d.frames_lost_after_recovery, d.frames_after_recovery)));
    put(v, "frames_unreadable", integer(d.frames_unreadable));
    put(v, "stamp_mismatches", integer(d.stamp_mismatches));
    put(v, "delay_ms", quant(d.video));
    put(o, "video", v);

    json_object *loss = json_object_new_object();
    json_object *m = json_object_new_object();
    put(m, "audio", num(d.lossAudio));
    put(m, "video", num(d.lossVideo));
    put(m, "pooled", num(d.lossPooled));
    put(loss, "measured_pct", m);
    json_object *st = json_object_new_object();
    put(st, "audio", stage(d.stageAudio));
    put(st, "video", stage(d.stageVideo));
    put(loss, "stage", st);
    json_object *r = json_object_new_object();
    put(r, "audio_last", num(d.repAudioLast));
    put(r, "video_last", num(d.repVideoLast));
    put(r, "network_last", num(d.repNetworkLast));
    put(r, "audio_median", num(d.repAudioMedian));
    put(r, "video_median", num(d.repVideoMedian));
    put(r, "network_median", num(d.repNetworkMedian));
    put(r, "network_cumulative", num(d.repNetworkCumulative));
    put(r, "audio_per_second", numbers(d.repAudio));
    put(r, "video_per_second", numbers(d.repVideo));
    put(r, "network_per_second", numbers(d.repNetwork));
    put(loss, "reported_pct", r);
    put(o, "loss", loss);

    json_object *br = json_object_new_object();
    put(br, "audio", num(d.kbpsAudio));
    put(br, "video", num(d.kbpsVideo));
    put(o, "bitrate_kbps", br);

    json_object *msg = json_object_new_object();
    put(msg, "ms", num(d.messageMs));
    put(msg, "count", integer(d.messageCount));
    put(o, "message", msg);
    return o;
}

json_object *files(const std::string &name)
{
    json_object *o = json_object_new_object();
    put(o, "dir", json_object_new_string(name.c_str()));
    static const struct {
        const char *key, *file;
    } kFiles[] = {{"client_log", "client.log"},        {"steps", "steps.jsonl"},
                  {"summary", "summary.json"},         {"sent_wav", "sent.wav"},
                  {"heard_wav", "heard.wav"},          {"sent_audio", "sent_audio.jsonl"},
                  {"heard_audio", "heard_audio.jsonl"}, {"sent_frames", "sent_frames.jsonl"},
                  {"recv_frames", "recv_frames.jsonl"}, {"stats", "stats.jsonl"}};
    for (const auto &f : kFiles)
        put(o, f.key, json_object_new_string((name + "/" + f.file).c_str()));
    return o;
}

// Table cells.
std::string fmt(std::optional<double> v, int decimals = 0)
{
    if (!v || !std::isfinite(*v))
        return "-";
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, *v);
    return b;
}
std::string pair(const std::string &a, const std::string &b) { return a + " / " + b; }
std::string ratio(long part, long whole) { return std::to_string(part) + "/" + std::to_string(whole); }
std::optional<double> med(const Quantiles &q) { return q.n ? std::optional<double>(q.median) : std::nullopt; }
std::optional<double> p95(const Quantiles &q) { return q.n ? std::optional<double>(q.p95) : std::nullopt; }

void row(const std::string &label, const std::string &ab, const std::string &ba)
{
    std::printf("  %-40s %-20s %s\n", label.c_str(), ab.c_str(), ba.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    std::string out = "out/demo", a = "alice", b = "bob", jsonPath;
    double threshold = 0.5;
    for (int i = 1; i < argc; ++i) {
        const std::string o = argv[i];
        if (o == "--help" || o == "-h") {
            usage(nullptr);
            return 0;
        }
        if (i + 1 >= argc)
            return usage(("unknown option or no value: " + o).c_str());
        const std::string v = argv[++i];
        if (o == "--out")
            out = v;
        else if (o == "--a")
            a = v;
        else if (o == "--b")
            b = v;
        else if (o == "--json")
            jsonPath = v;
        else if (o == "--threshold") {
            char *end = nullptr;
            errno = 0;
            threshold = std::strtod(v.c_str(), &end);
            if (errno || end == v.c_str() || *end || !(threshold > 0 && threshold < 1))
                return usage("--threshold needs a number between 0 and 1");
        } else
            return usage(("unknown option " + o).c_str());
    }
    if (a.empty() || b.empty() || a == b || a.find('/') != std::string::npos || b.find('/') != std::string::npos)
        return usage("--a and --b need two different plain names");
    if (jsonPath.empty())
        jsonPath = out + "/demo.json";

    ClientFiles ca, cb;
    std::string why;
    if (!readClient(out + "/" + a, ca, why) || !readClient(out + "/" + b, cb, why)) {
        std::fprintf(stderr, "wexo-demo-figures: %s\n", why.c_str());
        return 1;
    }
    const Direction ab = figures(ca, cb, threshold), ba = figures(cb, ca, threshold);
    const Window wab = window(ca, cb), wba = window(cb, ca);

    const double delay = cb.delayMs.value_or(ca.delayMs.value_or(0));
    const double jitter = cb.jitterMs.value_or(ca.jitterMs.value_or(0));
    const std::optional<double> packet = ab.packetMs ? ab.packetMs : ba.packetMs;
    const double packetMs = packet.value_or(kProfilePacketMs);
    const double floorMs = delay + jitter + kPushMs + packetMs + kJitterBufferMinMs;

    // Measured loss over both directions and both media.
    int64_t in = 0, dropped = 0;
    for (const Direction *d : {&ab, &ba})
        for (const Stage *s : {&d->stageAudio, &d->stageVideo})
            if (s->given()) {
                in += s->in;
                dropped += s->dropped;
            }
    const double pooled = in > 0 ? 100.0 * static_cast<double>(dropped) / static_cast<double>(in) : NAN;

    json_object *root = json_object_new_object();
    put(root, "seed", integer(ca.seed ? ca.seed : cb.seed));
    put(root, "seconds", integer(ca.seconds ? ca.seconds : cb.seconds));
    json_object *limits = json_object_new_object();
    put(limits, "delay_ms", num(delay));
    put(limits, "jitter_ms", num(jitter));
    put(limits, "loss_pct", num(cb.lossPct.value_or(ca.lossPct.value_or(0))));
    put(root, "limits", limits);
    json_object *join = json_object_new_object(), *login = json_object_new_object();
    put(join, a.c_str(), num(ca.joinMs));
    put(join, b.c_str(), num(cb.joinMs));
    put(login, a.c_str(), num(ca.loginMs));
    put(login, b.c_str(), num(cb.loginMs));
    put(root, "join_ms", join);
    put(root, "login_ms", login);
    put(root, "floor_ms", num(floorMs));
    json_object *floor = json_object_new_object();
    put(floor, "delay_ms", num(delay));
    put(floor, "jitter_ms", num(jitter));
    put(floor, "push_ms", num(kPushMs));
    put(floor, "packet_ms", num(packetMs));
    put(floor, "packet_ms_from", json_object_new_string(packet ? "statistics" : "profile"));
    put(floor, "jitter_buffer_min_ms", num(kJitterBufferMinMs));
    put(floor, "jitter_buffer_min_from", json_object_new_string(kJitterBufferMinFrom));
    put(root, "floor", floor);
    put(root, "loss_pooled_pct", num(pooled));
    json_object *dirs = json_object_new_array();
    json_object_array_add(dirs, direction(ab, wab, floorMs));
    json_object_array_add(dirs, direction(ba, wba, floorMs));
    put(root, "directions", dirs);
    json_object *fs = json_object_new_object();
    put(fs, "demo_json", json_object_new_string("demo.json"));
    put(fs, a.c_str(), files(a));
    put(fs, b.c_str(), files(b));
    put(root, "files", fs);

    const char *text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    {
        std::ofstream f(jsonPath, std::ios::binary | std::ios::trunc);
        f << text << "\n";
        if (!f.flush()) {
            std::fprintf(stderr, "wexo-demo-figures: cannot write %s\n", jsonPath.c_str());
            json_object_put(root);
            return 1;
        }
    }
    json_object_put(root);

    const std::string hab = a + " -> " + b, hba = b + " -> " + a;
    row("", hab, hba);
    row("join time (ms, the sender's)", fmt(ca.joinMs), fmt(cb.joinMs));
    row("mouth-to-ear median / p95 (ms)", pair(fmt(med(ab.m2e)), fmt(p95(ab.m2e))),
        pair(fmt(med(ba.m2e)), fmt(p95(ba.m2e))));
    row("  its floor (ms)", fmt(floorMs), fmt(floorMs));
    row("bursts arrived", ratio(ab.bursts_arrived, ab.bursts_sent), ratio(ba.bursts_arrived, ba.bursts_sent));
    row("video delay median / p95 (ms)", pair(fmt(med(ab.video)), fmt(p95(ab.video))),
        pair(fmt(med(ba.video)), fmt(p95(ba.video))));
    row("frames arrived", ratio(ab.frames_arrived, ab.frames_sent), ratio(ba.frames_arrived, ba.frames_sent));
    row("frames lost after 2 s (%)", fmt(pct(ab.frames_lost_after_recovery, ab.frames_after_recovery), 1),
        fmt(pct(ba.frames_lost_after_recovery, ba.frames_after_recovery), 1));
    row("loss measured audio / video / both (%)",
        pair(pair(fmt(ab.lossAudio, 1), fmt(ab.lossVideo, 1)), fmt(ab.lossPooled, 1)),
        pair(pair(fmt(ba.lossAudio, 1), fmt(ba.lossVideo, 1)), fmt(ba.lossPooled, 1)));
    // The video stream's report gives no loss: the channel's, both media, beside the voice's.
    row("loss reported audio / both / counts (%)",
        pair(pair(fmt(ab.repAudioLast, 1), fmt(ab.repNetworkLast, 1)), fmt(ab.repNetworkCumulative, 1)),
        pair(pair(fmt(ba.repAudioLast, 1), fmt(ba.repNetworkLast, 1)), fmt(ba.repNetworkCumulative, 1)));
    row("bit rate audio / video (kbit/s)", pair(fmt(ab.kbpsAudio, 1), fmt(ab.kbpsVideo, 1)),
        pair(fmt(ba.kbpsAudio, 1), fmt(ba.kbpsVideo, 1)));
    row("message time (ms)", fmt(ab.messageMs, 1), fmt(ba.messageMs, 1));
    std::printf("  loss measured, both ways pooled: %s %%; floor = %g delay + %g jitter + %g push + %g packet (%s)"
                " + %g jitter buffer\n",
                fmt(std::optional<double>(pooled), 2).c_str(), delay, jitter, kPushMs, packetMs, packet ? "statistics" : "profile",
                kJitterBufferMinMs);
    return 0;
}
