/*
 * Puts tables of C functions into plon that write down calls as text lines and answer with what a
 * test has set. The functions have no captures, so they find the TvmDouble through one global
 * pointer, which its constructor sets and its destructor clears; hence one double should live at a
 * time. Creating a client stores the room and callbacks it was given, and sendPacket, sendRtp and
 * dtmf use them to call back into the code under test. The recorded calls and scripted answers are
 * shared between threads under mu_.
 */
#include "tests/support/tvm_double/tvm_double.h"

#include <atomic>
#include <cstring>

namespace wexo::test {

namespace {

// Null while no double lives; the table's functions check for that and then skip the recording and
// give a plain answer.
std::atomic<TvmDouble *> g_double{nullptr};

// What a client handle really points to. It is allocated by the create entry and freed by the
// destroy entry, and keeps the actor so that release and destroy can name it in their lines.
struct Client {
    std::string actor;
};

plon::tvm_t handleOf(Client *c) { return reinterpret_cast<plon::tvm_t>(c); }
Client *clientOf(plon::tvm_t t) { return reinterpret_cast<Client *>(t); }

void rec(const std::string &line)
{
    if (TvmDouble *d = g_double.load())
        d->record(line);
}

// Building a std::string from a null pointer is undefined, so a null argument is recorded as
// "(null)".
const char *s(const char *t) { return t ? t : "(null)"; }

// The entries are matched to the fields of plon::TvmApi by position alone, so their order must
// follow that struct; two neighbours of the same signature could be swapped without a compile
// error.
const plon::TvmApi kTable = {
    [](const char *dir, bool has) -> int32_t {
        rec(std::string("initialize ") + s(dir) + " " + (has ? "1" : "0"));
        return 0;
    },
    [](bool has) { rec(std::string("finalize ") + (has ? "1" : "0")); },
    []() -> const char * { return "9.8.7"; },
    [](int32_t which) -> int32_t {
        rec("stoptest " + std::to_string(which));
        // Numbers outside 1 to 3 are recorded but change no flag, which also keeps the index
        // within what is used here.
        if (TvmDouble *d = g_double.load(); d && which >= 1 && which <= 3) {
            std::lock_guard<std::mutex> l(d->testsMu);
            d->testRuns[which] = false;
        }
        return 0;
    },
    [](const char *actor, void *room, plon::TvmSendFn send, plon::TvmRtpFn rtp) -> plon::tvm_t {
        TvmDouble *d = g_double.load();
        // Recorded before the refusal below, so a test sees the attempt even when
        // setCreates(false) makes it return null.
        rec(std::string("create ") + s(actor) + (rtp ? " rtp" : ""));
        if (!d || !d->creates())
            return nullptr;
        // There is one set of room and callbacks per double, so a later client replaces those of
        // an earlier one.
        d->room_ = room;
        d->send_ = send;
        d->rtp_ = rtp;
        ++d->live_;
        return handleOf(new Client{s(actor)});
    },
    [](plon::tvm_t client, const char *setting) -> int32_t {
        // A setting of no client is the process-wide environment's.
        rec(std::string(client ? "config " : "env ") + s(setting));
        TvmDouble *d = g_double.load();
        int32_t r = 0;
        if (d && setting)
            d->scripted(std::string("config ") + std::string(setting, std::strcspn(setting, ":")), r);
        return r;
    },
    [](plon::tvm_t, const char *key, char *out, int32_t size) -> int32_t {
        TvmDouble *d = g_double.load();
        std::string v;
        if (!d || !key || !d->lookup(key, v) || size <= 0)
            return -1;
        // Copies at most size - 1 bytes and then ends the text itself, as strncpy adds no
        // terminator when it cuts: "hello" with size 4 becomes "hel".
        std::strncpy(out, v.c_str(), static_cast<size_t>(size) - 1);
        out[size - 1] = 0;
        return 0;
    },
    [](plon::tvm_t, plon::TvmDtmfFn fn) -> int32_t {
        if (TvmDouble *d = g_double.load())
            d->dtmf_ = fn;
        return 0;
    },
    [](plon::tvm_t, const char *room, const char *actor, int32_t index, bool audio, bool video, void *) -> int32_t {
        rec(std::string("sender ") + s(room) + " " + s(actor) + " " + std::to_string(index) + " " +
            (audio ? "1" : "0") + " " + (video ? "1" : "0"));
        return 0;
    },
    [](plon::tvm_t, const char *room, const char *screen) -> int32_t {
        rec(std::string("screen ") + s(room) + " " + s(screen));
        return 0;
    },
    [](plon::tvm_t, const char *room, bool on, const char *actor) -> int32_t {
        rec(std::string("subscribe ") + s(room) + " " + (on ? "1" : "0") + " " + s(actor));
        return 0;
    },
    [](plon::tvm_t t) { rec("release " + clientOf(t)->actor); },
    [](plon::tvm_t t) {
        // The line needs the actor, so it is written before the client is deleted. The release
        // entry frees nothing, which leaves the handle usable until here.
        rec("destroy " + clientOf(t)->actor);
        if (TvmDouble *d = g_double.load())
            --d->live_;
        delete clientOf(t);
    },
    [](plon::tvm_t, const char *actor) -> int32_t {
        rec(std::string("leave ") + s(actor));
        return 0;
    },
    [](plon::tvm_t) -> int32_t {
        // Counted but not recorded, so calls() shows no line for it.
        if (TvmDouble *d = g_double.load())
            ++d->hearts_;
        return 0;
    },
    [](plon::tvm_t, const char *peer, const void *, int32_t length) -> int32_t {
        rec(std::string("recv ") + s(peer) + " " + std::to_string(length));
        TvmDouble *d = g_double.load();
        return d ? d->result.load() : 0;
    },
    [](plon::tvm_t, bool media, const void *, int32_t length) -> int32_t {
        rec(std::string("rtp ") + (media ? "1" : "0") + " " + std::to_string(length));
        TvmDouble *d = g_double.load();
        return d ? d->result.load() : 0;
    },
    [](plon::tvm_t, const char *actor, const uint8_t *req, const char *self) -> int32_t {
        std::string line = std::string("video ") + s(actor) + " ";
        // The four bytes 1, 2, 3, 4 are written as "1,2,3,4", and a null request as "off".
        if (req)
            for (int i = 0; i < 4; ++i)
                line += std::to_string(req[i]) + (i < 3 ? "," : "");
        else
            line += "off";
        rec(line + " " + s(self));
        TvmDouble *d = g_double.load();
        return d ? d->result.load() : 0;
    },
    [](plon::tvm_t, int32_t digit, int32_t duration, int32_t flag) -> int32_t {
        rec("dtmf " + std::to_string(digit) + " " + std::to_string(duration) + " " + std::to_string(flag));
        TvmDouble *d = g_double.load();
        return d ? d->result.load() : 0;
    },
    [](plon::tvm_t, void *cookie, plon::TvmVisitFn visit) -> int32_t {
        // volumes() hands over a copy, so the visitor runs without mu_ held and may call into the
        // double. The id text is valid only during the visit.
        if (TvmDouble *d = g_double.load())
            for (const auto &[id, v] : d->volumes())
                visit(cookie, id.c_str(), v);
        return 0;
    },
    [](plon::tvm_t, void *cookie, plon::TvmVisitFn visit) -> int32_t {
        if (TvmDouble *d = g_double.load())
            for (const auto &[id, v] : d->network())
                visit(cookie, id.c_str(), v);
        return 0;
    },
    [](plon::tvm_t, char *buffer) -> int32_t {
        // The caller's buffer must hold 8192 bytes. Clearing them first and copying at most 8191
        // keeps the text terminated, and longer stats are cut.
        std::memset(buffer, 0, 8192);
        if (TvmDouble *d = g_double.load()) {
            const std::string st = d->stats();
            std::strncpy(buffer, st.c_str(), 8191);
        }
        return 0;
    },
};

} // namespace

TvmDouble::TvmDouble()
{
    // Set before the tables are installed, so a call that arrives through them already finds the
    // double; the destructor goes the other way round.
    g_double = this;
    plon::setTvmApi(&kTable);
    plon::setTvmMediaApi(&mediaTable());
}

TvmDouble::~TvmDouble()
{
    plon::setTvmApi(nullptr);
    plon::setTvmMediaApi(nullptr);
    g_double = nullptr;
}

TvmDouble *TvmDouble::current() { return g_double.load(); }

void TvmDouble::record(const std::string &line)
{
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(line);
}

std::vector<std::string> TvmDouble::calls()
{
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
}

std::vector<std::string> TvmDouble::calls(const std::string &prefix)
{
    std::vector<std::string> out;
    // The matching lines come back without the prefix: "leave bob" asked for with "leave " gives
    // "bob". The filter works on a copy, so mu_ is not held during it.
    for (const std::string &c : calls())
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c.substr(prefix.size()));
    return out;
}

void TvmDouble::clear()
{
    std::lock_guard<std::mutex> l(mu_);
    calls_.clear();
}

void TvmDouble::answer(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> l(mu_);
    answers_[key] = value;
}

void TvmDouble::setCreates(bool creates)
{
    std::lock_guard<std::mutex> l(mu_);
    creates_ = creates;
}

bool TvmDouble::creates()
{
    std::lock_guard<std::mutex> l(mu_);
    return creates_;
}

bool TvmDouble::lookup(const std::string &key, std::string &value)
{
    std::lock_guard<std::mutex> l(mu_);
    auto it = answers_.find(key);
    if (it == answers_.end())
        return false;
    // The value is written only when the key exists, so a miss leaves the caller's text alone.
    value = it->second;
    return true;
}

int TvmDouble::live() { return live_; }

void TvmDouble::setVolumes(const std::map<std::string, int32_t> &v)
{
    std::lock_guard<std::mutex> l(mu_);
    volumes_ = v;
}

void TvmDouble::setNetwork(const std::map<std::string, int32_t> &v)
{
    std::lock_guard<std::mutex> l(mu_);
    network_ = v;
}

void TvmDouble::setStats(const std::string &json)
{
    std::lock_guard<std::mutex> l(mu_);
    stats_ = json;
}

std::map<std::string, int32_t> TvmDouble::volumes()
{
    std::lock_guard<std::mutex> l(mu_);
    return volumes_;
}

std::map<std::string, int32_t> TvmDouble::network()
{
    std::lock_guard<std::mutex> l(mu_);
    return network_;
}

std::string TvmDouble::stats()
{
    std::lock_guard<std::mutex> l(mu_);
    return stats_;
}

int32_t TvmDouble::sendPacket(const char *peer, const void *data, int32_t length)
{
    // Loaded once, so the pointer tested is the pointer called. The result is -100 until a client
    // was created with a send callback.
    plon::TvmSendFn fn = send_.load();
    return fn ? fn(room_.load(), peer, data, length) : -100;
}

int32_t TvmDouble::sendRtp(bool media, const void *data, int32_t length)
{
    plon::TvmRtpFn fn = rtp_.load();
    return fn ? fn(room_.load(), media, data, length) : -100;
}

void TvmDouble::dtmf(const char *actorId, int32_t event, int32_t end, int32_t inband)
{
    // Does nothing until a callback has been registered through the table.
    if (plon::TvmDtmfFn fn = dtmf_.load())
        fn(room_.load(), actorId, event, end, inband);
}

} // namespace wexo::test

namespace wexo::test {

void TvmDouble::setResult(const std::string &call, int32_t result)
{
    std::lock_guard<std::mutex> l(mu_);
    results_[call] = result;
}

void TvmDouble::unsetResult(const std::string &call)
{
    std::lock_guard<std::mutex> l(mu_);
    results_.erase(call);
}

bool TvmDouble::scripted(const std::string &call, int32_t &result)
{
    std::lock_guard<std::mutex> l(mu_);
    auto it = results_.find(call);
    if (it == results_.end())
        return false;
    // On a miss the caller's value is left as it was, which is how a default set beforehand
    // survives.
    result = it->second;
    return true;
}

void TvmDouble::setText(const std::string &key, const std::string &text)
{
    std::lock_guard<std::mutex> l(mu_);
    texts_[key] = text;
}

std::string TvmDouble::text(const std::string &key)
{
    std::lock_guard<std::mutex> l(mu_);
    auto it = texts_.find(key);
    // A key never set reads the same as one set to an empty text.
    return it == texts_.end() ? std::string() : it->second;
}

} // namespace wexo::test

namespace wexo::test {

std::set<std::string> TvmDouble::livePipeline()
{
    std::lock_guard<std::mutex> l(mu_);
    return pipeline_;
}

void TvmDouble::pipelineAdd(const std::string &id)
{
    std::lock_guard<std::mutex> l(mu_);
    // A set keeps one entry per id, so adding an id twice still takes a single removal.
    pipeline_.insert(id);
}

void TvmDouble::pipelineRemove(const std::string &id)
{
    std::lock_guard<std::mutex> l(mu_);
    pipeline_.erase(id);
}

} // namespace wexo::test
