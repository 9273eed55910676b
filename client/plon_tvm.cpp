#include "client/plon_tvm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/media/tvm_api.h"
#include "client/media/tvm_api_stats.h"
#include "client/media/tvm_client.h"

namespace plon {

namespace {

// The room's callbacks behind one media client: the room pointer the media
// client calls back with.
struct RoomLink {
    void *room;
    TvmSendFn send;
    TvmRtpFn rtp;
    std::atomic<TvmDtmfFn> dtmf{nullptr};
};

std::mutex g_linksLock;
std::map<tvm_t, RoomLink *> g_links;

int linkSend(void *room, const char *toId, const void *data, int length, unsigned char, void *)
{
    auto *l = static_cast<RoomLink *>(room);
    return l->send(l->room, toId, data, length);
}

int linkRtp(void *room, bool audio, const void *data, int length)
{
    auto *l = static_cast<RoomLink *>(room);
    return l->rtp ? l->rtp(l->room, audio, data, length) : -1;
}

void linkDtmf(void *cookie, const char *actorId, int digit, bool end, bool inband)
{
    auto *l = static_cast<RoomLink *>(cookie);
    if (TvmDtmfFn fn = l->dtmf.load())
        fn(l->room, actorId, digit, end, inband);
}

tvm_t create(const char *actorId, void *room, TvmSendFn send, TvmRtpFn rtp)
{
    if (!actorId || !send)
        return nullptr;
    auto *l = new RoomLink{room, send, rtp};
    tvm_t h = Tvm_Client2(actorId, l, linkSend, rtp ? linkRtp : nullptr);
    if (!h) {
        delete l;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_linksLock);
    g_links[h] = l;
    return h;
}

void destroy(tvm_t c)
{
    RoomLink *l = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_linksLock);
        auto it = g_links.find(c);
        if (it != g_links.end()) {
            l = it->second;
            g_links.erase(it);
        }
    }
    Tvm_Delete(c);
    delete l;
}

// One "Key:values" setting: the values are read by the key's format (a
// trailing %s takes the rest of the text) and passed on as the printf-style key.
int32_t config(tvm_t c, const char *setting)
{
    if (!setting)
        return -30002;
    const char *colon = std::strchr(setting, ':');
    const char *format = colon ? tvmc::configKeyFormat(std::string(setting, colon)) : nullptr;
    if (!format)
        return -30126;
    const std::string rest = colon + 1;
    std::vector<std::string> words;
    std::string sig;
    size_t at = 0;
    for (const char *f = std::strchr(format, '%'); f; f = std::strchr(f + 1, '%')) {
        const char kind = f[1];
        const bool last = !std::strchr(f + 1, '%');
        size_t end = (kind == 's' && last) ? rest.size() : rest.find(' ', at);
        if (end == std::string::npos)
            end = rest.size();
        words.push_back(rest.substr(at, end - at));
        sig += kind;
        at = end < rest.size() ? end + 1 : end;
    }
    std::vector<long> n;
    std::vector<double> d;
    for (size_t i = 0; i < words.size(); ++i) {
        n.push_back(std::strtol(words[i].c_str(), nullptr, 10));
        d.push_back(std::strtod(words[i].c_str(), nullptr));
    }
    const auto I = [&](size_t i) { return static_cast<int>(n[i]); };
    const auto S = [&](size_t i) { return words[i].c_str(); };
    tvm_t h = c;
    if (sig == "d")
        return Tvm_SetConfig(h, format, I(0));
    if (sig == "s")
        return Tvm_SetConfig(h, format, S(0));
    if (sig == "f")
        return Tvm_SetConfig(h, format, d[0]);
    if (sig == "dd")
        return Tvm_SetConfig(h, format, I(0), I(1));
    if (sig == "df")
        return Tvm_SetConfig(h, format, I(0), d[1]);
    if (sig == "sd")
        return Tvm_SetConfig(h, format, S(0), I(1));
    if (sig == "ddd")
        return Tvm_SetConfig(h, format, I(0), I(1), I(2));
    if (sig == "sdd")
        return Tvm_SetConfig(h, format, S(0), I(1), I(2));
    if (sig == "dddd")
        return Tvm_SetConfig(h, format, I(0), I(1), I(2), I(3));
    if (sig == "ddds")
        return Tvm_SetConfig(h, format, I(0), I(1), I(2), S(3));
    if (sig == "ddsdd")
        return Tvm_SetConfig(h, format, I(0), I(1), S(2), I(3), I(4));
    if (sig == "sdddd")
        return Tvm_SetConfig(h, format, S(0), I(1), I(2), I(3), I(4));
    return -30126;
}

int32_t query(tvm_t c, const char *key, char *out, int32_t size)
{
    if (!out || size <= 0)
        return -30002;
    out[0] = 0;
    if (!key)
        return -30002;
    int r;
    char text[tvmc::tvm_client_impl::kVideoSizesMax] = {};
    if (std::strcmp(key, "TvmProfileType") == 0) {
        int v = 0;
        r = Tvm_GetConfig(c, "TvmProfileType:%d", &v);
        std::snprintf(text, sizeof text, "%d", v);
    } else if (std::strcmp(key, "TvmVideoSizes") == 0) {
        r = Tvm_GetConfig(c, "TvmVideoSizes:%s", text);
    } else {
        return -30128;
    }
    if (r >= 0)
        std::snprintf(out, static_cast<size_t>(size), "%s", text);
    return r;
}

int32_t setDtmfReceiver(tvm_t c, TvmDtmfFn fn)
{
    RoomLink *l = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_linksLock);
        auto it = g_links.find(c);
        if (it == g_links.end())
            return -30012;
        l = it->second;
    }
    l->dtmf = fn;
    return Tvm_DtmfAddCallback(c, l, linkDtmf);
}

const TvmApi kDefaults = {
    [](const char *dir, bool manage) -> int32_t { return Tvm_Initialize2(dir, manage); },
    [](bool manage) { Tvm_Finalize2(manage); },
    []() -> const char * { return Tvm_GetVersion(); },
    [](int32_t type) -> int32_t { return Tvm_StopTest(type); },
    create,
    config,
    query,
    setDtmfReceiver,
    [](tvm_t c, const char *roomId, const char *actorId, int32_t index, bool audio, bool video,
       void *context) -> int32_t { return Tvm_OnSenderChanged(c, roomId, actorId, index, audio, video, context); },
    [](tvm_t c, const char *roomId, const char *screen) -> int32_t {
        return Tvm_OnScreenChanged(c, roomId, screen);
    },
    [](tvm_t c, const char *roomId, bool on, const char *actorId) -> int32_t {
        return Tvm_SubscribeAudio(c, roomId, on, actorId);
    },
    [](tvm_t c) { Tvm_Release(c); },
    destroy,
    [](tvm_t c, const char *actorId) -> int32_t { return Tvm_OnLeave(c, actorId); },
    [](tvm_t c) -> int32_t { return Tvm_OnHeart(c); },
    [](tvm_t c, const char *peer, const void *data, int32_t length) -> int32_t {
        return Tvm_OnReceived(c, peer, data, length);
    },
    [](tvm_t c, bool media, const void *data, int32_t length) -> int32_t {
        return Tvm_RecvRtp(c, media, data, length);
    },
    [](tvm_t c, const char *actorId, const uint8_t *request, const char *selfId) -> int32_t {
        return Tvm_SubscribeVideo(c, actorId, request, selfId);
    },
    [](tvm_t c, int32_t digit, int32_t duration, int32_t flag) -> int32_t {
        return Tvm_DtmfSend(c, digit, duration, flag);
    },
    [](tvm_t c, void *cookie, TvmVisitFn visitor) -> int32_t { return Tvm_VisitAudioVolume(c, cookie, visitor); },
    [](tvm_t c, void *cookie, TvmVisitFn visitor) -> int32_t {
        return Tvm_VisitNetworkStatus(c, cookie, visitor);
    },
    [](tvm_t c, char *buffer) -> int32_t { return Tvm_GetJsonStats(c, buffer); },
};

std::atomic<const TvmApi *> g_api{&kDefaults};

} // namespace

const TvmApi &tvmApi() { return *g_api.load(std::memory_order_acquire); }

void setTvmApi(const TvmApi *api) { g_api.store(api ? api : &kDefaults, std::memory_order_release); }

} // namespace plon
