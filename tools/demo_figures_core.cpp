/*
 * Reads what two clients of a call logged and turns it into delay, loss and bit rate figures for
 * one direction at a time. readClient() fills a ClientFiles from one directory; figures() takes
 * the sender's and the receiver's, narrows what was sent to the span window() gives, and matches
 * bursts and frames across the two. Burst positions come from findBursts() and become times
 * through BlockClock, while the statistics reports go through participantText(), parseStatsText()
 * and StatsRows::number(). Times of the two clients are subtracted directly, so both logs must be
 * stamped from the same monotonic clock.
 */
#include "tools/demo_figures_core.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <json-c/json.h>

#include "tools/wav_io.h"

namespace wexo::demo {

// The sine has a period of 8 samples (16000 / 2000), so the burst holds 40 cycles. The window
// falls to 0 at n = 0 and n = 319, so the burst starts and ends at silence.
std::vector<double> burstTemplate()
{
    std::vector<double> t(kBurstLen);
    for (int n = 0; n < kBurstLen; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / (kBurstLen - 1));
        t[n] = kBurstAmp * w * std::sin(2 * M_PI * kBurstHz * n / kRate);
    }
    return t;
}

std::vector<Detection> findBursts(const std::vector<int16_t> &x, double threshold)
{
    std::vector<Detection> found;
    // Below 320 samples there is no full window, and the unsigned subtraction for n further down
    // would wrap to a huge count. Exactly 320 samples give n = 1.
    if (x.size() < static_cast<size_t>(kBurstLen))
        return found;
    const std::vector<double> t = burstTemplate();
    double tt = 0;
    for (double v : t)
        tt += v * v;
    // Dividing by this norm and by the root of the window's energy takes loudness out of the
    // score: an undistorted burst heard at a tenth of its level still scores close to 1.
    const double tn = std::sqrt(tt);
    const size_t n = x.size() - kBurstLen + 1;
    std::vector<double> xs(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        xs[i] = x[i] / 32768.0;
    // Running energy of each window; recomputed now and then so the sum never drifts.
    std::vector<double> score(n, 0.0);
    double e = 0;
    for (int i = 0; i < kBurstLen; ++i)
        e += xs[i] * xs[i];
    for (size_t s = 0; s < n; ++s) {
        if (s > 0) {
            if (s % 4096 == 0) {
                e = 0;
                for (int i = 0; i < kBurstLen; ++i)
                    e += xs[s + i] * xs[s + i];
            } else {
                // Slides the window by one sample: the one entering at the end is added and the
                // one just before the start is taken away, two products instead of 320.
                e += xs[s + kBurstLen - 1] * xs[s + kBurstLen - 1] - xs[s - 1] * xs[s - 1];
            }
        }
        // A single sample of value 1 already has an energy of about 9.3e-10, far above this limit,
        // so only windows of zeros, with or without rounding residue in the sum, are skipped.
        // Their score stays 0, so the threshold has to be above 0 to keep silence out.
        if (e <= 1e-12)
            continue;  // silence: no burst, and no division by nothing
        double c = 0;
        const double *p = &xs[s];
        for (int i = 0; i < kBurstLen; ++i)
            c += p[i] * t[i];
        score[s] = c / (tn * std::sqrt(e));
    }
    // Best first; each pick silences half a second either side of it.
    std::vector<size_t> order;
    for (size_t s = 0; s < n; ++s)
        if (score[s] >= threshold)
            order.push_back(s);
    // Equal scores go to the earlier offset; std::sort by itself promises no order between equals.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return score[a] > score[b] || (score[a] == score[b] && a < b); });
    std::vector<char> taken(n, 0);
    const long half = kRate / 2;
    for (size_t s : order) {
        if (taken[s])
            continue;
        found.push_back({static_cast<long>(s), score[s]});
        // A pick at 20000 marks 12000 up to and including 28000. The lower end is clamped before
        // subtracting because s is unsigned and would wrap near the start; the upper end is
        // exclusive and stops at n.
        const size_t lo = s > static_cast<size_t>(half) ? s - half : 0, hi = std::min(n, s + half + 1);
        std::fill(taken.begin() + lo, taken.begin() + hi, 1);
    }
    // The picks were made by score. figures() depends on this time order, because it keeps the
    // first detection of a burst.
    std::sort(found.begin(), found.end(), [](const Detection &a, const Detection &b) { return a.sample < b.sample; });
    return found;
}

BlockClock::BlockClock(const std::vector<Stamp> &blocks)
{
    // emplace() leaves an existing key alone, so when a block number is logged twice the first
    // time stands.
    for (const Stamp &b : blocks)
        blocks_.emplace(b.seq, b.mono_us);
}

std::optional<double> BlockClock::at(long sample) const
{
    // Integer division rounds towards zero, so sample -1 would otherwise land in block 0.
    if (sample < 0)
        return std::nullopt;
    auto it = blocks_.find(sample / kBlock);
    if (it == blocks_.end())
        return std::nullopt;
    // Sample 16100 is at offset 100 of block 100, so 100 * 1e6 / 16000 = 6250 µs are added to that
    // block's time.
    return static_cast<double>(it->second) + (sample % kBlock) * 1e6 / kRate;
}

// Searches the times of all blocks, since the map is ordered by block number and its first entry
// need not hold the smallest time.
std::optional<int64_t> BlockClock::first() const
{
    if (blocks_.empty())
        return std::nullopt;
    return std::min_element(blocks_.begin(), blocks_.end(), [](auto &a, auto &b) { return a.second < b.second; })
        ->second;
}

std::optional<int64_t> BlockClock::last() const
{
    if (blocks_.empty())
        return std::nullopt;
    return std::max_element(blocks_.begin(), blocks_.end(), [](auto &a, auto &b) { return a.second < b.second; })
        ->second;
}

// ------------------------------------------------------------------ reading

namespace {

// Owns one reference to a parsed document and gives it back at the end of the scope;
// json_object_put() accepts the null of a failed parse. A copy would give the same reference back
// twice. Pointers from member() borrow from the document and must not outlive this object.
struct Json {
    json_object *o = nullptr;
    explicit Json(json_object *p) : o(p) {}
    ~Json() { json_object_put(o); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
};

// A null or non-object parent, a missing key and a JSON null all give null, so lookups can be
// nested: member(lim, "delay_ms") is harmless when "limits" is absent.
json_object *member(json_object *o, const char *k)
{
    json_object *v = nullptr;
    return o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, k, &v) ? v : nullptr;
}

std::optional<double> numberOf(json_object *v)
{
    // The type is checked first because json_object_get_double() would also convert strings and
    // booleans, which count as no number here.
    if (v && (json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)))
        return json_object_get_double(v);
    return std::nullopt;
}

std::optional<int64_t> intOf(json_object *v)
{
    if (v && json_object_is_type(v, json_type_int))
        return json_object_get_int64(v);
    if (v && json_object_is_type(v, json_type_double)) {
        const double d = json_object_get_double(v);
        // 9e18 lies just under 2^63 (about 9.22e18), so the rounded value fits in int64_t; NaN and
        // infinity are refused as well. 1234.5 becomes 1235.
        if (std::isfinite(d) && std::fabs(d) < 9e18)
            return static_cast<int64_t>(std::llround(d));
    }
    return std::nullopt;
}

// A value of another type reads as empty text, the same as a missing one. The result is a copy and
// may outlive the document.
std::string textOf(json_object *v)
{
    return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "";
}

bool readText(const std::string &path, std::string &out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::stringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// Each line of a JSON-lines file parsed; fn(object, line number) false stops with that line named.
template <class F> bool eachLine(const std::string &path, bool required, std::string &error, F fn)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        // An optional file that cannot be opened counts as one without lines.
        if (!required)
            return true;
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    long no = 0;
    while (std::getline(f, line)) {
        ++no;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // The object is released at the end of each turn, so fn has to copy what it keeps. Rows
        // that fn has stored stay stored when a later line fails.
        Json j(json_tokener_parse(line.c_str()));
        if (!j.o || !json_object_is_type(j.o, json_type_object) || !fn(j.o)) {
            // A last line cut short by a killed client is not an error of the whole file.
            if (f.peek() == EOF && !line.empty() && line.back() != '}')
                break;
            // Reached by a bad line with more of the file after it, or by a bad last line that
            // ends in '}'. A last line such as {"seq":5,"mono stops the reading above and the file
            // still succeeds.
            error = path + ":" + std::to_string(no) + ": not a line of this file's form";
            return false;
        }
    }
    return true;
}

bool readBlocks(const std::string &path, const char *key, std::vector<Stamp> &out, bool required, std::string &error)
{
    return eachLine(path, required, error, [&](json_object *o) {
        const auto seq = intOf(member(o, key));
        const auto t = intOf(member(o, "mono_us"));
        if (!seq || !t)
            return false;
        out.push_back({static_cast<long>(*seq), *t});
        return true;
    });
}

bool readWavMono(const std::string &path, std::vector<int16_t> &out, bool required, std::string &error)
{
    // Opening the file first tells a missing one from a broken one. A missing optional file
    // succeeds and leaves out untouched, while a file that is there but cannot be parsed or has
    // another format is an error either way.
    std::ifstream probe(path);
    if (!probe) {
        if (required)
            error = path + ": cannot be read";
        return !required;
    }
    tools::Wav w;
    if (!tools::readWav(path, w, error))
        return false;
    if (w.channels != 1 || w.rate != kRate) {
        error = path + ": 16000 Hz mono expected";
        return false;
    }
    out = std::move(w.samples);
    return true;
}

Stage stageOf(json_object *o)
{
    Stage s;
    const auto in = intOf(member(o, "in")), dr = intOf(member(o, "dropped"));
    // Both counts are taken or neither. Otherwise both stay at -1 and given() is false, which
    // keeps the loss worked out from them between 0 and 100 %.
    if (in && dr && *in >= 0 && *dr >= 0 && *dr <= *in) {
        s.in = *in;
        s.dropped = *dr;
    }
    return s;
}

} // namespace

// The summary comes first, because steps.jsonl only fills in join and login figures that are still
// empty. summary.json, steps.jsonl and stats.jsonl may be missing, the other files may not. The
// block, frame and report lists are appended to, so c should start out fresh; after false it holds
// whatever was read up to the failure.
bool readClient(const std::string &dir, ClientFiles &c, std::string &error)
{
    c.dir = dir;
    std::string text;
    const std::string sum = dir + "/summary.json";
    if (readText(sum, text)) {
        Json j(json_tokener_parse(text.c_str()));
        if (!j.o || !json_object_is_type(j.o, json_type_object)) {
            error = sum + ": not a JSON object";
            return false;
        }
        c.name = textOf(member(j.o, "name"));
        c.peer = textOf(member(j.o, "peer"));
        c.uid = textOf(member(j.o, "uid"));
        c.peerUid = textOf(member(j.o, "peer_uid"));
        c.seed = intOf(member(j.o, "seed"));
        c.seconds = intOf(member(j.o, "seconds"));
        json_object *lim = member(j.o, "limits");
        c.delayMs = numberOf(member(lim, "delay_ms"));
        c.jitterMs = numberOf(member(lim, "jitter_ms"));
        c.lossPct = numberOf(member(lim, "loss_pct"));
        c.loginMs = numberOf(member(j.o, "login_ms"));
        c.joinMs = numberOf(member(j.o, "join_ms"));
        json_object *m = member(j.o, "message");
        c.msgSentUs = intOf(member(m, "sent_mono_us"));
        c.msgReceivedUs = intOf(member(m, "received_mono_us"));
        c.msgCount = intOf(member(m, "count"));
        c.exit = textOf(member(j.o, "exit"));
        json_object *st = member(j.o, "stage");
        c.stageAudio = stageOf(member(st, "audio"));
        c.stageVideo = stageOf(member(st, "video"));
    }
    // Without a name in the summary, the directory "runs/anna" gives "anna". figures() uses the
    // name to find this client in the other one's reports.
    if (c.name.empty()) {
        const size_t slash = dir.find_last_of('/');
        c.name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    }
    // The steps give join and leave times, and the join figures when no summary was written.
    if (!eachLine(dir + "/steps.jsonl", false, error, [&](json_object *o) {
            const std::string step = textOf(member(o, "step"));
            const auto t = intOf(member(o, "mono_us"));
            if (step.empty() || !t)
                return false;
            // A repeated step overwrites the earlier time, so the last "joined" counts. The join
            // and login durations instead keep the first value found.
            if (step == "joined") {
                c.joinedUs = *t;
                if (!c.joinMs)
                    c.joinMs = numberOf(member(o, "join_ms"));
                if (!c.loginMs)
                    c.loginMs = numberOf(member(o, "login_ms"));
            } else if (step == "left") {
                c.leftUs = *t;
            }
            return true;
        }))
        return false;
    if (!readWavMono(dir + "/sent.wav", c.sent, true, error) || !readWavMono(dir + "/heard.wav", c.heard, true, error) ||
        !readBlocks(dir + "/sent_audio.jsonl", "seq", c.sentBlocks, true, error) ||
        !readBlocks(dir + "/heard_audio.jsonl", "seq", c.heardBlocks, true, error))
        return false;
    if (!eachLine(dir + "/sent_frames.jsonl", true, error, [&](json_object *o) {
            const auto f = intOf(member(o, "frame")), t = intOf(member(o, "mono_us"));
            if (!f || !t)
                return false;
            c.sentFrames.push_back({static_cast<long>(*f), -1, *t});
            return true;
        }))
        return false;
    if (!eachLine(dir + "/recv_frames.jsonl", true, error, [&](json_object *o) {
            const auto f = intOf(member(o, "frame")), t = intOf(member(o, "mono_us"));
            if (!f || !t)
                return false;
            const auto s = intOf(member(o, "sent_us"));
            // A negative frame number is kept, since figures() counts it as unreadable. A missing
            // sent_us becomes -1, which turns the stamp check off for that row.
            c.recvFrames.push_back({static_cast<long>(*f), s.value_or(-1), *t});
            return true;
        }))
        return false;
    return eachLine(dir + "/stats.jsonl", false, error, [&](json_object *o) {
        const auto t = intOf(member(o, "mono_us"));
        json_object *s = member(o, "stats");
        if (!t)
            return false;
        // The text json-c returns belongs to s, which goes away after this line of the log, so the
        // vector stores a copy that participantText() parses again. A row without "stats" is kept
        // with empty text.
        c.stats.emplace_back(*t, s ? json_object_to_json_string_ext(s, JSON_C_TO_STRING_PLAIN) : "");
        return true;
    });
}

// ------------------------------------------------------------------ statistics texts

namespace {

std::string trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

// Walks the text with two pieces of state, the current medium and section. Unindented lines are
// headers that may change this state; indented lines with a colon are rows filed under it. "Recv
// Statistic:" followed by an indented "Lost Ratio: 1.5" becomes rows[""]["Recv Statistic"]["Lost
// Ratio"] = "1.5". An unindented line that opens no medium and has text after its colon is
// ignored.
StatsRows parseStatsText(const std::string &text)
{
    StatsRows r;
    std::string medium, section;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (trim(line).empty())
            continue;
        const bool indented = line[0] == ' ' || line[0] == '\t';
        const size_t colon = line.find(':');
        if (!indented) {
            // "Audio Receiving Stats:" opens a medium; any other header a section in it.
            const std::string head = trim(line.substr(0, colon));
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
            // rfind() from position 0 is a prefix test. Opening a medium clears the section, so
            // rows straight below it are filed under section "", where figures() looks for
            // "EpdRate/lr/dc".
            if (lower.rfind("audio ", 0) == 0 && lower.find("stats") != std::string::npos) {
                medium = "audio";
                section.clear();
            } else if (lower.rfind("video ", 0) == 0 && lower.find("stats") != std::string::npos) {
                medium = "video";
                section.clear();
            } else if (lower.rfind("screen ", 0) == 0 && lower.find("stats") != std::string::npos) {
                medium = "screen";
                section.clear();
            } else if (colon != std::string::npos && trim(line.substr(colon + 1)).empty()) {
                // A section normally stays inside the current medium. A header that mentions
                // subscribe or publish ends the medium, so the rows after it are filed under
                // medium "".
                section = head;
                if (lower.find("subscribe") != std::string::npos || lower.find("publish") != std::string::npos)
                    medium.clear();
            }
            continue;
        }
        if (colon == std::string::npos)
            continue;
        // The split is at the first colon, so the value may itself contain colons.
        const std::string label = trim(line.substr(0, colon));
        auto &rows = r.rows[medium][section];
        if (!rows.count(label))   // the first of a label wins: a nested sub-row never hides it
            rows[label] = trim(line.substr(colon + 1));
    }
    return r;
}

// Medium and section must match exactly, only the label is compared without case. If two labels of
// a section differ in case alone, the map's order decides: "BitRate" is met before "Bitrate".
std::optional<double> StatsRows::number(const std::string &medium, const std::string &section,
                                        const std::string &label, int field) const
{
    auto m = rows.find(medium);
    if (m == rows.end())
        return std::nullopt;
    auto s = m->second.find(section);
    if (s == m->second.end())
        return std::nullopt;
    // "BitRate" in the voice texts, "Bitrate" in the video ones.
    auto same = [](const std::string &a, const std::string &b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    const std::string *v = nullptr;
    for (const auto &[k, text] : s->second)
        if (same(k, label)) {
            v = &text;
            break;
        }
    if (!v)
        return std::nullopt;
    // Fields of "e/l/d" or "m|p|r|x" rows.
    size_t at = 0;
    // For field 1 of "1.2/3.4/5" this steps past the first separator, and strtod() then reads 3.4
    // and stops at the next one. A field past the last gives nothing.
    for (int i = 0; i < field; ++i) {
        at = v->find_first_of("/|", at);
        if (at == std::string::npos)
            return std::nullopt;
        ++at;
    }
    const char *b = v->c_str() + at;
    char *end = nullptr;
    // strtod() takes the leading number and leaves the rest, so "12.5 %" gives 12.5. It also
    // accepts "nan" and "inf", which the finite check turns away.
    const double d = std::strtod(b, &end);
    if (end == b || !std::isfinite(d))
        return std::nullopt;  // "N/A"
    return d;
}

std::string participantText(const std::string &json, const std::string &peer, std::string *network,
                            const std::string &peerUid, const std::string &selfUid, std::string *config)
{
    // Text that does not parse leaves j.o null, and the lookups then give empty text. The network
    // and config texts are filled before the participants are looked at, so they are set even when
    // the result is empty.
    Json j(json_tokener_parse(json.c_str()));
    if (network)
        *network = textOf(member(j.o, "Network"));
    if (config)
        *config = textOf(member(j.o, "Config"));
    json_object *list = member(j.o, "Participants");
    if (!list || !json_object_is_type(list, json_type_array))
        return "";
    std::vector<std::pair<std::string, std::string>> all;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object *one = json_object_array_get_idx(list, i);
        if (!one || !json_object_is_type(one, json_type_object))
            continue;
        json_object_object_foreach(one, key, value) all.emplace_back(key, textOf(value));
    }
    // The wanted keys form the outer loop, so a peerUid match anywhere in the list beats a peer
    // match that comes earlier in it.
    for (const std::string &want : {peerUid, peer})
        for (const auto &[k, t] : all)
            if (!want.empty() && k == want)
                return t;
    // Accepts a key that merely contains the name, such as "room:anna" for "anna". An empty name
    // is left out because it would be found in any key.
    for (const auto &[k, t] : all)
        if (!peer.empty() && k.find(peer) != std::string::npos)
            return t;
    // With nothing matched, a text is used only if a single candidate remains. With selfUid "u1"
    // and keys "u1" and "u2" that is the text of "u2"; a third key "u3" makes the result empty, so
    // nobody's figures are credited to the wrong participant.
    std::vector<std::string> others;
    for (const auto &[k, t] : all)
        if (selfUid.empty() || k != selfUid)
            others.push_back(t);
    return others.size() == 1 ? others.front() : "";
}

// ------------------------------------------------------------------ figures

Quantiles quantiles(std::vector<double> v)
{
    // The list is a copy, so sorting it leaves the caller's order alone. An empty list gives zeros
    // throughout, and only n = 0 tells them from measured zeros.
    Quantiles q;
    q.n = v.size();
    if (v.empty())
        return q;
    std::sort(v.begin(), v.end());
    auto at = [&](double p) {
        // For 10, 20, 30, 40 the median sits at position 1.5 and gives 25; p95 sits at 2.85 and
        // gives 30 + 0.85 * 10 = 38.5. The last element has no right neighbour and is returned as
        // it is.
        const double pos = p * static_cast<double>(v.size() - 1);
        const size_t i = static_cast<size_t>(std::floor(pos));
        const double f = pos - static_cast<double>(i);
        return i + 1 < v.size() ? v[i] + f * (v[i + 1] - v[i]) : v[i];
    };
    q.median = at(0.5);
    q.p95 = at(0.95);
    q.min = v.front();
    q.max = v.back();
    return q;
}

namespace {

// When a client was in the room: its join to its leave, else its logs' first and last times.
std::pair<int64_t, int64_t> presence(const ClientFiles &c)
{
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    auto see = [&](int64_t t) {
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    };
    for (const Stamp &s : c.sentBlocks)
        see(s.mono_us);
    for (const Stamp &s : c.heardBlocks)
        see(s.mono_us);
    for (const Frame &f : c.sentFrames)
        see(f.mono_us);
    // Each step overrides its own side alone, so a client with a join but no leave still gets its
    // end from the logs.
    if (c.joinedUs)
        lo = *c.joinedUs;
    if (c.leftUs)
        hi = *c.leftUs;
    // No time was seen at all. The pair of zeros makes window() come out empty.
    if (lo == INT64_MAX)
        return {0, 0};
    return {lo, hi};
}

} // namespace

Window window(const ClientFiles &from, const ClientFiles &to)
{
    const auto a = presence(from), b = presence(to);
    Window w;
    // Joins at 2 s and 5 s with leaves at 60 s and 58 s give 5 s to 57 s. When the two presences
    // hardly overlap the end is raised to the begin, which is an empty window because figures()
    // excludes the end.
    w.begin = std::max(a.first, b.first);
    w.end = std::min(a.second, b.second) - 1000000;
    if (w.end < w.begin)
        w.end = w.begin;
    return w;
}

// Takes what was sent from one client and what was heard, received and reported from the other;
// swapping the arguments gives the other direction.
Direction figures(const ClientFiles &from, const ClientFiles &to, double threshold)
{
    Direction d;
    d.from = from.name;
    d.to = to.name;
    const Window w = window(from, to);
    auto inside = [&](double t) { return t >= w.begin && t < w.end; };

    // Bursts: sent at sample 16000k, each heard one matched to the latest burst sent before it.
    const BlockClock sentClock(from.sentBlocks), heardClock(to.heardBlocks);
    std::vector<std::pair<long, double>> sent;  // k, mono µs
    // A burst counts as sent only if all its 320 samples are in the recording, its block was
    // logged and its time is inside the window; k = 1 needs 16320 samples. Bursts left out here
    // are missing from the total too, so they never look lost.
    for (long k = 1; static_cast<size_t>(k * kRate + kBurstLen) <= from.sent.size(); ++k)
        if (auto t = sentClock.at(k * kRate); t && inside(*t))
            sent.emplace_back(k, *t);
    d.bursts_sent = static_cast<long>(sent.size());
    std::set<long> matched;
    std::vector<double> delays;
    for (const Detection &det : findBursts(to.heard, threshold)) {
        const auto h = heardClock.at(det.sample);
        if (!h)
            continue;
        // With bursts sent at 10.0 s and 11.0 s, a detection at 11.2 s belongs to the second and
        // has a delay of 200 ms. Delays of a second or more cannot be measured this way.
        const std::pair<long, double> *best = nullptr;
        for (const auto &s : sent)
            if (s.second <= *h && (!best || s.second > best->second))
                best = &s;
        // A second apart: a later match would be the next burst's.
        if (!best || *h - best->second >= 1e6 || matched.count(best->first))
            continue;
        // Detections come in time order, so the first one claims the burst and a later one, such
        // as an echo, is passed over.
        matched.insert(best->first);
        BurstMatch m;
        m.k = best->first;
        m.sent_us = best->second;
        m.heard_us = *h;
        m.delay_ms = (*h - best->second) / 1000.0;
        m.score = det.score;
        d.bursts.push_back(m);
        delays.push_back(m.delay_ms);
    }
    d.bursts_arrived = static_cast<long>(d.bursts.size());
    d.m2e = quantiles(delays);

    // Frames: matched by number, the first delivery of each counted.
    std::map<long, int64_t> sentAt;
    for (const Frame &f : from.sentFrames)
        if (inside(static_cast<double>(f.mono_us)))
            sentAt.emplace(f.frame, f.mono_us);
    std::map<long, int64_t> firstSeen;
    for (const Frame &f : to.recvFrames) {
        // Counted over the whole log, since a row without a usable number cannot be placed in the
        // window.
        if (f.frame < 0) {
            ++d.frames_unreadable;
            continue;
        }
        auto s = sentAt.find(f.frame);
        if (s == sentAt.end())
            continue;
        // emplace() has to stand first: it records the delivery, and its result limits the stamp
        // check to the first one. The stamp is compared with the low 32 bits of the logged send
        // time, so 4294967301 is compared as 5.
        if (firstSeen.emplace(f.frame, f.mono_us).second && f.sent_low32 >= 0 &&
            f.sent_low32 != static_cast<int64_t>(static_cast<uint64_t>(s->second) & 0xFFFFFFFFu))
            ++d.stamp_mismatches;
    }
    std::vector<double> vdelays;
    // The first two seconds of the window are left out of the loss after recovery and of the bit
    // rates, but stay in the sent and arrived totals.
    const int64_t recovered = w.begin + 2000000;
    for (const auto &[frame, t] : sentAt) {
        auto seen = firstSeen.find(frame);
        if (t >= recovered) {
            ++d.frames_after_recovery;
            if (seen == firstSeen.end())
                ++d.frames_lost_after_recovery;
        }
        if (seen != firstSeen.end())
            vdelays.push_back((seen->second - t) / 1000.0);
    }
    d.frames_sent = static_cast<long>(sentAt.size());
    d.frames_arrived = static_cast<long>(firstSeen.size());
    d.video = quantiles(vdelays);

    // Loss at the receiver's stages.
    d.stageAudio = to.stageAudio;
    d.stageVideo = to.stageVideo;
    auto lossOf = [](const Stage &s) -> std::optional<double> {
        // Zero units in would mean dividing by zero, so the loss is left empty and not reported as
        // 0 %.
        if (!s.given() || s.in == 0)
            return std::nullopt;
        return 100.0 * static_cast<double>(s.dropped) / static_cast<double>(s.in);
    };
    d.lossAudio = lossOf(d.stageAudio);
    d.lossVideo = lossOf(d.stageVideo);
    if (d.stageAudio.given() || d.stageVideo.given()) {
        Stage p;
        // Pooling adds the counts, not the percentages: 10 of 100 audio and 0 of 900 video units
        // give 1 %, not the mean of 5 %. The max() keeps the -1 of a medium that was not given out
        // of the sums.
        p.in = std::max<int64_t>(d.stageAudio.in, 0) + std::max<int64_t>(d.stageVideo.in, 0);
        p.dropped = std::max<int64_t>(d.stageAudio.dropped, 0) + std::max<int64_t>(d.stageVideo.dropped, 0);
        d.lossPooled = lossOf(p);
    }

    // What the receiver's statistics say of the sender, per report. The
    // voice stream's receive text gives its loss as the middle field of
    // "EpdRate/lr/dc" and "BitRate"; the video stream's only "Bitrate"; the
    // receive channel's "Lost Ratio" covers both media. The full stream
    // texts ("Received Statistics", "Lost Ratio") are read too where given.
    std::vector<double> kbA, kbV;
    const std::string kRecv = "Received Statistics";
    // Returns the first value present, so the order of the list is the order of preference.
    auto first = [](std::initializer_list<std::optional<double>> v) -> std::optional<double> {
        for (const auto &x : v)
            if (x)
                return x;
        return std::nullopt;
    };
    for (const auto &[t, json] : to.stats) {
        std::string network, config;
        // This call also fills network and config, so it has to come before they are parsed below.
        const StatsRows rows =
            parseStatsText(participantText(json, from.name, &network, to.peerUid, to.uid, &config));
        if (auto v = first({rows.number("audio", "", "EpdRate/lr/dc", 1), rows.number("audio", kRecv, "Lost Ratio")})) {
            d.repAudio.push_back(*v);
            d.repAudioLast = v;
        }
        if (auto v = rows.number("video", kRecv, "Lost Ratio")) {
            d.repVideo.push_back(*v);
            d.repVideoLast = v;
        }
        // The cumulative figure below sets lost against lost plus arrived: 50 lost and 950 packets
        // give 100 * 50 / 1000 = 5 %. Each usable report replaces it, so the last one stands.
        const StatsRows net = parseStatsText(network);
        if (auto v = net.number("", "Recv Statistic", "Lost Ratio")) {
            d.repNetwork.push_back(*v);
            d.repNetworkLast = v;
        }
        // Since the start, from the channel's counts: lost of media packets ("media|padding|...") and lost.
        if (auto lost = net.number("", "Recv Statistic", "Lost"), got = net.number("", "Recv Statistic", "Packets");
            lost && got && *lost + *got > 0)
            d.repNetworkCumulative = 100.0 * *lost / (*lost + *got);
        // A packet time in ms; anything past 120 ms is no packet time of ours.
        const StatsRows conf = parseStatsText(config);
        if (auto v = first({conf.number("", "Audio Config", "Pkt Len"), rows.number("audio", "Configuration", "Pkt Len")});
            v && *v > 0 && *v <= 120)
            d.packetMs = v;
        if (t >= recovered) {
            if (auto v = first({rows.number("audio", "", "BitRate"), rows.number("audio", kRecv, "Bitrate")}))
                kbA.push_back(*v);
            if (auto v = first({rows.number("video", "", "Bitrate"), rows.number("video", kRecv, "Bitrate")}))
                kbV.push_back(*v);
        }
    }
    // Without reports the median stays empty, which keeps "not reported" apart from a loss of 0 %.
    if (!d.repNetwork.empty())
        d.repNetworkMedian = quantiles(d.repNetwork).median;
    if (!d.repAudio.empty())
        d.repAudioMedian = quantiles(d.repAudio).median;
    if (!d.repVideo.empty())
        d.repVideoMedian = quantiles(d.repVideo).median;
    if (!kbA.empty())
        d.kbpsAudio = quantiles(kbA).median;
    if (!kbV.empty())
        d.kbpsVideo = quantiles(kbV).median;

    if (from.msgSentUs && to.msgReceivedUs)
        d.messageMs = static_cast<double>(*to.msgReceivedUs - *from.msgSentUs) / 1000.0;
    d.messageCount = to.msgCount;
    return d;
}

} // namespace wexo::demo
