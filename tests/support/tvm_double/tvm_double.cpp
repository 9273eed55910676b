#include "tests/support/tvm_double/tvm_double.h"

#include <atomic>
#include <cstring>

namespace wexo::test {

namespace {

std::atomic<TvmDouble *> g_double{nullptr};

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

const char *s(const char *t) { return t ? t : "(null)"; }

const plon::TvmApi kTable = {
    [](const char *dir, bool has) -> int32_t {
        rec(std::string("initialize ") + s(dir) + " " + (has ? "1" : "0"));
        return 0;
    },
    [](bool has) { rec(std::string("finalize ") + (has ? "1" : "0")); },
    []() -> const char * { return "9.8.7"; },
    [](int32_t which) -> int32_t {
        rec("stoptest " + std::to_string(which));
        return 0;
    },
    [](const char *actor, void *, plon::TvmSendFn, plon::TvmRtpFn rtp) -> plon::tvm_t {
        TvmDouble *d = g_double.load();
        rec(std::string("create ") + s(actor) + (rtp ? " rtp" : ""));
        if (!d || !d->creates())
            return nullptr;
        ++d->live_;
        return handleOf(new Client{s(actor)});
    },
    [](plon::tvm_t, const char *setting) -> int32_t {
        rec(std::string("config ") + s(setting));
        return 0;
    },
    [](plon::tvm_t, const char *key, char *out, int32_t size) -> int32_t {
        TvmDouble *d = g_double.load();
        std::string v;
        if (!d || !key || !d->lookup(key, v) || size <= 0)
            return -1;
        std::strncpy(out, v.c_str(), static_cast<size_t>(size) - 1);
        out[size - 1] = 0;
        return 0;
    },
    [](plon::tvm_t, plon::TvmDtmfFn) -> int32_t { return 0; },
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
        rec("destroy " + clientOf(t)->actor);
        if (TvmDouble *d = g_double.load())
            --d->live_;
        delete clientOf(t);
    },
};

} // namespace

TvmDouble::TvmDouble()
{
    g_double = this;
    plon::setTvmApi(&kTable);
}

TvmDouble::~TvmDouble()
{
    plon::setTvmApi(nullptr);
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
    value = it->second;
    return true;
}

int TvmDouble::live() { return live_; }

} // namespace wexo::test
