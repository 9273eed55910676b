// Rules text parsing, items and their windows.
#include "arc/Client/Client/RateLimit.h"

#include <vector>

namespace Limit {

using Common::Handle;
using Common::RecLock;
using Common::String;

namespace {

// A whole decimal number above 0, else 0.
int positive(const String& text)
{
    if (text.empty())
        return 0;
    long long v = 0;
    for (int i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
        if (v > 0x7FFFFFFF)
            return 0;
    }
    return static_cast<int>(v);
}

// Pieces between separators, empty ones kept (a piece "a::1" has three parts).
std::vector<String> pieces(const String& text, char sep)
{
    std::vector<String> out;
    int from = 0;
    for (;;) {
        int at = text.find(sep, from);
        if (at < 0) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

} // namespace

void RateLimitMgr::loadRules(const String& text)
{
    RecLock lock(this);
    rules.clear();
    for (const String& piece : pieces(text, ';')) {
        std::vector<String> parts = pieces(piece, ':');
        if (parts.size() != 3 || parts[0].empty())
            continue;
        int expire = positive(parts[1]);
        int max = positive(parts[2]);
        if (expire <= 0 || max <= 0 || rules.count(parts[0]))
            continue;
        rules[parts[0]] = LimitMaterial{expire, max};
        UTIL_LOGFMT_DBG("RateLimitMgr", "RateLimitMgr loadRules oid:%s expire:%d max:%d", parts[0].c_str(), expire, max);
    }
}

Handle<LimitItem> RateLimitMgr::createLimitItem(const Handle<Common::Application>& application, const String& oid)
{
    RecLock lock(this);
    auto it = rules.find("Global");
    if (it == rules.end())
        it = rules.find(oid);
    if (it == rules.end())
        return Handle<LimitItem>();
    return new LimitItem(application, oid, it->second.expire, it->second.max);
}

LimitItem::LimitItem(const Handle<Common::Application>& app, const String& id, int e, int m)
    : application(app), oid(id), expire(e), max(m)
{
}

void LimitItem::start()
{
    RecLock lock(this);
    if (started || !application)
        return;
    UTIL_LOGFMT_DBG("LimitItem", "LimitItem start oid:%s", oid.c_str());
    timer = application->createTimer(this);
    if (timer)
        timer->start(1000, false);
    started = true;
}

void LimitItem::stop()
{
    RecLock lock(this);
    if (!started)
        return;
    UTIL_LOGFMT_DBG("LimitItem", "LimitItem stop oid:%s", oid.c_str());
    if (timer) {
        timer->close();
        timer = Handle<Common::Timer>();
    }
    started = false;
}

void LimitItem::onTimeout(const Handle<Common::Timer>&)
{
    if (++seconds >= expire) {
        seconds = 0;
        count = 0;
    }
    RecLock lock(this);
    if (timer)
        timer->start(1000, false);
}

bool LimitItem::add()
{
    int before = count.fetch_add(1);
    UTIL_LOGFMT_DBG("LimitItem", "LimitItem add oid:%s cur:%d max:%d", oid.c_str(), before + 1, max);
    return before >= max;
}

} // namespace Limit
