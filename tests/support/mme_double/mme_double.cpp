#include "tests/support/mme_double/mme_double.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "client/media/stream_manager.h"

namespace wexo::test {
namespace {

std::string arg(const char *s)
{
    return s ? "\"" + std::string(s) + "\"" : "null";
}
std::string arg(char *s)
{
    return arg(static_cast<const char *>(s));
}
std::string arg(float v)
{
    char b[32];
    std::snprintf(b, sizeof(b), "%g", static_cast<double>(v));
    return b;
}
std::string arg(unsigned long)
{
    return "w";
}
std::string arg(const ST_MVC_CODEC *c)
{
    if (!c)
        return "null";
    char b[160];
    std::snprintf(b, sizeof(b), "{pt=%u,name=%s,rate=%u,ptime=%u,bps=%d}", c->dwPayload,
                  c->pcName ? c->pcName : "null", c->dwClockRate, c->dwPtime, c->iBitRate);
    return b;
}
std::string arg(ST_MVC_CODEC *c)
{
    return arg(static_cast<const ST_MVC_CODEC *>(c));
}
std::string arg(const ST_MVD_CODEC *c)
{
    if (!c)
        return "null";
    char b[512];
    int n = std::snprintf(b, sizeof(b), "{pt=%u,name=%s,bps=%u,fps=%u,w=%u,h=%u,qp=%u-%u,prof=%u,svc=%u,t=%u,s=%u",
                          c->dwPayload, c->pcName ? c->pcName : "null", c->dwBitrate, c->dwFrameRate, c->dwWidth,
                          c->dwHeight, c->dwParm1, c->dwParm2, c->ucProfile, c->ucSvcParm, c->ucLevel,
                          c->ucLayerNum);
    for (int i = 0; i < 4 && i < c->ucLayerNum && n > 0 && n < static_cast<int>(sizeof(b)); ++i)
        n += std::snprintf(b + n, sizeof(b) - n, ",L%d=%ux%u@%g:%u", i, c->astLayer[i].dwWidth,
                           c->astLayer[i].dwHeight, static_cast<double>(c->astLayer[i].fFrameRate),
                           c->astLayer[i].dwBitrate);
    if (n > 0 && n < static_cast<int>(sizeof(b)))
        std::snprintf(b + n, sizeof(b) - n, ",impl=%s,speed=%s}", c->acCdcImpl, c->acCdcSpeed);
    return b;
}
std::string arg(ST_MVD_CODEC *c)
{
    return arg(static_cast<const ST_MVD_CODEC *>(c));
}
template <typename T> std::string arg(T v)
{
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        return v ? "fn" : "null";
    else if constexpr (std::is_pointer_v<T>)
        return v ? "p" : "null";
    else if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(v));
    else if constexpr (std::is_same_v<T, bool>)
        return v ? "1" : "0";
    else if constexpr (std::is_unsigned_v<T>)
        return std::to_string(static_cast<unsigned long long>(v));
    else
        return std::to_string(static_cast<long long>(v));
}

template <typename... A> std::string args(A... a)
{
    std::string s;
    ((s += (s.empty() ? "" : ",") + arg(a)), ...);
    return s;
}

MmeDouble &D()
{
    return MmeDouble::instance();
}

// Every entry's default: record the call, answer the programmed result.
template <const char *Name, typename F> struct Entry;
template <const char *Name, typename R, typename... A> struct Entry<Name, R (*)(A...)> {
    static R fn(A... a)
    {
        // With the log off the arguments are not even formatted (benchmarks).
        int r = D().record(Name, D().logging() ? args(a...) : std::string());
        if constexpr (std::is_void_v<R>)
            (void)r;
        else if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return static_cast<R>(r);
    }
};

#define MME_DOUBLE_NAME(name) constexpr char kName_##name[] = #name;
TVMC_MME_API(MME_DOUBLE_NAME)
#undef MME_DOUBLE_NAME

std::string key(const uint8_t *k, int length)
{
    if (k && length > 0) {
        std::lock_guard<std::mutex> g(D().mu);
        D().srtpKey.assign(k, k + length); // the engine reads exactly this many bytes
    }
    return k ? "key[" + std::to_string(length) + "]" : "null";
}

template <typename Send> int openVoiceEntry(const char *name, Send send, void *user, int param, uint32_t *id,
                                            bool merged)
{
    int r = D().record(name, args(send, user, param, id));
    if (r != 0)
        return r;
    if (!send || !id)
        return MVC_ERR_PARM;
    std::lock_guard<std::mutex> g(D().mu);
    uint32_t c = D().nextVoice++;
    MmeDouble::Channel &ch = D().voice[c];
    ch.send = reinterpret_cast<void *>(send);
    ch.user = user;
    ch.merged = merged;
    *id = c;
    return 0;
}

template <typename Send> int openVideoEntry(const std::string &line, const char *name, Send send, void *user,
                                            uint32_t *id, bool merged)
{
    int r = D().record(name, line);
    if (r != 0)
        return r;
    if (!send || !id)
        return MVD_ERR_PARM;
    std::lock_guard<std::mutex> g(D().mu);
    uint32_t c = D().nextVideo++;
    MmeDouble::Channel &ch = D().video[c];
    ch.send = reinterpret_cast<void *>(send);
    ch.user = user;
    ch.merged = merged;
    *id = c;
    return 0;
}

const char *text(const char *name, uint32_t channel)
{
    D().record(name, std::to_string(channel));
    std::lock_guard<std::mutex> g(D().mu);
    auto it = D().texts.find(name);
    return it == D().texts.end() ? nullptr : it->second.c_str();
}

void fill(tvmc::MmeApi &t)
{
#define MME_DOUBLE_FILL(name) t.name = &Entry<kName_##name, decltype(&::name)>::fn;
    TVMC_MME_API(MME_DOUBLE_FILL)
#undef MME_DOUBLE_FILL

    t.Mme_GetLastError = [](char *code, char *message) {
        std::lock_guard<std::mutex> g(D().mu);
        if (code)
            std::snprintf(code, 16, "%s", D().lastCode.c_str());
        if (message)
            std::snprintf(message, 2048, "%s", D().lastMessage.c_str());
        D().lastCode.clear();
        D().lastMessage.clear();
    };
    t.Mvc_OpenEL = [](PFN_MVCSENDEL send, void *user, int param, uint32_t *id) {
        return openVoiceEntry(kName_Mvc_OpenEL, send, user, param, id, false);
    };
    t.Mvc_OpenEN = [](PFN_MVCSENDEN send, void *user, int param, uint32_t *id) {
        return openVoiceEntry(kName_Mvc_OpenEN, send, user, param, id, true);
    };
    t.Mvc_Close = [](uint32_t c) {
        int r = D().record(kName_Mvc_Close, args(c));
        std::lock_guard<std::mutex> g(D().mu);
        if (D().voice.erase(c) == 0 && r == 0)
            r = MVC_ERR_STRM_ID;
        return r;
    };
    t.Mvd_OpenEL = [](PFN_MVDSENDEL send, void *user, int param, uint32_t *id) {
        return openVideoEntry(args(send, user, param, id), kName_Mvd_OpenEL, send, user, id, false);
    };
    t.Mvd_OpenEN = [](PFN_MVDSENDEN send, void *user, int param, uint32_t *id) {
        return openVideoEntry(args(send, user, param, id), kName_Mvd_OpenEN, send, user, id, true);
    };
    t.Mvd_OpenER = [](PFN_MVDSENDEL send, void *user, int param, uint32_t sendId, uint32_t *id) {
        return openVideoEntry(args(send, user, param, sendId, id), kName_Mvd_OpenER, send, user, id, false);
    };
    t.Mvd_Close = [](uint32_t c) {
        int r = D().record(kName_Mvd_Close, args(c));
        std::lock_guard<std::mutex> g(D().mu);
        if (D().video.erase(c) == 0 && r == 0)
            r = MVD_ERR_STRM_ID;
        return r;
    };
    t.Mvc_GetCdc = [](uint32_t c, const char *name, ST_MVC_CODEC *cdc) {
        int r = D().record(kName_Mvc_GetCdc, args(c, name, static_cast<void *>(cdc)));
        if (r == 0 && cdc && name) {
            static std::mutex namesMu;
            static std::set<std::string> names;
            std::lock_guard<std::mutex> g(namesMu);
            *cdc = ST_MVC_CODEC{};
            cdc->pcName = names.insert(name).first->c_str();
            cdc->dwClockRate = 16000;
            cdc->dwChannels = 1;
            cdc->dwPtime = 20;
            cdc->iBitRate = 24000;
            cdc->dwPayload = 96;
        }
        return r;
    };
    t.Mvd_GetCdc = [](uint32_t c, const char *name, ST_MVD_CODEC *cdc) {
        int r = D().record(kName_Mvd_GetCdc, args(c, name, static_cast<void *>(cdc)));
        if (r != 0 || !cdc || !name)
            return r;
        std::string given = name;
        {
            std::lock_guard<std::mutex> g(D().mu);
            auto it = D().videoNames.find(name);
            if (it != D().videoNames.end())
                given = it->second;
        }
        if (given.empty())
            return MVD_ERR_PARM;
        static std::mutex namesMu;
        static std::set<std::string> names;
        std::lock_guard<std::mutex> g(namesMu);
        *cdc = ST_MVD_CODEC{};
        cdc->pcName = names.insert(given).first->c_str();
        cdc->dwPayload = 96;
        return 0;
    };
    auto supportedOf = [](const std::string &k, int *enc, int *dec) {
        std::lock_guard<std::mutex> g(D().mu);
        auto it = D().supported.find(k);
        bool e = it != D().supported.end() && it->second.first;
        bool d = it != D().supported.end() && it->second.second;
        if (enc)
            *enc = e;
        if (dec)
            *dec = d;
    };
    static decltype(supportedOf) s_supportedOf = supportedOf;
    t.Mvd_CdcIsSupported = [](const char *name, int *enc, int *dec) {
        int r = D().record(kName_Mvd_CdcIsSupported, args(name, enc, dec));
        if (r == 0)
            s_supportedOf(name ? name : "", enc, dec);
        return r;
    };
    t.Mvd_CdcIsSupported2 = [](const char *name, const char *ie, const char *id, int *enc, int *dec) {
        int r = D().record(kName_Mvd_CdcIsSupported2, args(name, ie, id, enc, dec));
        if (r == 0)
            s_supportedOf(std::string(name ? name : "") + "/" + (ie ? ie : ""), enc, dec);
        return r;
    };
    t.Mvc_SrtpSetSend = [](uint32_t c, uint8_t a, int kl, uint8_t au, int akl, int tl, const uint8_t *k,
                           uint8_t p1, uint8_t p2) {
        return D().record(kName_Mvc_SrtpSetSend, args(c, a, kl, au, akl, tl) + "," + key(k, kl) + "," + args(p1, p2));
    };
    t.Mvc_SrtpSetRecv = [](uint32_t c, uint8_t a, int kl, uint8_t au, int akl, int tl, const uint8_t *k,
                           uint8_t p1, uint8_t p2) {
        return D().record(kName_Mvc_SrtpSetRecv, args(c, a, kl, au, akl, tl) + "," + key(k, kl) + "," + args(p1, p2));
    };
    t.Mvd_SrtpSetSend = [](uint32_t c, int a, int kl, int au, int akl, int tl, uint8_t *k, int p1, int p2) {
        return D().record(kName_Mvd_SrtpSetSend, args(c, a, kl, au, akl, tl) + "," + key(k, kl) + "," + args(p1, p2));
    };
    t.Mvd_SrtpSetRecv = [](uint32_t c, int a, int kl, int au, int akl, int tl, uint8_t *k, int p1, int p2) {
        return D().record(kName_Mvd_SrtpSetRecv, args(c, a, kl, au, akl, tl) + "," + key(k, kl) + "," + args(p1, p2));
    };
    t.Mvc_GetRecvStats = [](uint32_t c) { return text(kName_Mvc_GetRecvStats, c); };
    t.Mvc_GetSentStats = [](uint32_t c) { return text(kName_Mvc_GetSentStats, c); };
    t.Mvd_GetRecvStats = [](uint32_t c) { return text(kName_Mvd_GetRecvStats, c); };
    t.Mvd_GetSentStats = [](uint32_t c) { return text(kName_Mvd_GetSentStats, c); };
    t.Mvc_GetConfigStats = [](uint32_t c) { return text(kName_Mvc_GetConfigStats, c); };
    t.Mvd_GetConfigStats = [](uint32_t c) { return text(kName_Mvd_GetConfigStats, c); };
    t.Mvc_GetKelvraData = [](uint32_t c, int, int, int) { return text(kName_Mvc_GetKelvraData, c); };
    t.Mvd_GetKelvraData = [](uint32_t c, uint32_t, uint32_t, uint32_t) { return text(kName_Mvd_GetKelvraData, c); };
    t.Mvc_KelvraSetCallback = [](uint32_t c, void *cookie, PFN_MVCKELVRACB cb, int a, int b) {
        int r = D().record(kName_Mvc_KelvraSetCallback, args(c, cookie, cb, a, b));
        std::lock_guard<std::mutex> g(D().mu);
        auto it = D().voice.find(c);
        if (r == 0 && it != D().voice.end()) {
            if (cb)
                it->second.subs[cookie].callback = reinterpret_cast<void *>(cb);
            else
                it->second.subs.erase(cookie);
        }
        return r;
    };
    t.Mvd_KelvraSetCallback = [](uint32_t c, unsigned long cookie, PFN_MVDKELVRACB cb, bool a, bool b) {
        int r = D().record(kName_Mvd_KelvraSetCallback, args(c, cookie, cb, a, b));
        std::lock_guard<std::mutex> g(D().mu);
        auto it = D().video.find(c);
        void *k = reinterpret_cast<void *>(cookie);
        if (r == 0 && it != D().video.end()) {
            if (cb)
                it->second.subs[k].callback = reinterpret_cast<void *>(cb);
            else
                it->second.subs.erase(k);
        }
        return r;
    };
    t.Mvc_KelvraSubscribeEvent = [](uint32_t c, void *cookie, int32_t code) {
        int r = D().record(kName_Mvc_KelvraSubscribeEvent, args(c, cookie, code));
        std::lock_guard<std::mutex> g(D().mu);
        auto it = D().voice.find(c);
        if (r == 0 && it != D().voice.end() && it->second.subs.count(cookie))
            it->second.subs[cookie].codes.insert(code);
        return r;
    };
    t.Mvd_KelvraSubscribeEvent = [](uint32_t c, unsigned long cookie, int code) {
        int r = D().record(kName_Mvd_KelvraSubscribeEvent, args(c, cookie, code));
        std::lock_guard<std::mutex> g(D().mu);
        auto it = D().video.find(c);
        void *k = reinterpret_cast<void *>(cookie);
        if (r == 0 && it != D().video.end() && it->second.subs.count(k))
            it->second.subs[k].codes.insert(code);
        return r;
    };
    t.Mvc_KelvraUnsubscribeEvent = [](uint32_t c, void *cookie, int32_t code) {
        int r = D().record(kName_Mvc_KelvraUnsubscribeEvent, args(c, cookie, code));
        std::lock_guard<std::mutex> g(D().mu);
        auto it = D().voice.find(c);
        if (r == 0 && it != D().voice.end() && it->second.subs.count(cookie)) {
            if (code == -1)
                it->second.subs[cookie].codes.clear();
            else
                it->second.subs[cookie].codes.erase(code);
        }
        return r;
    };
    t.Mvd_KelvraUnsubscribeEvent = [](uint32_t c, unsigned long cookie, int code) {
        int r = D().record(kName_Mvd_KelvraUnsubscribeEvent, args(c, cookie, code));
        std::lock_guard<std::mutex> g(D().mu);
        auto it = D().video.find(c);
        void *k = reinterpret_cast<void *>(cookie);
        if (r == 0 && it != D().video.end() && it->second.subs.count(k)) {
            if (code == -1)
                it->second.subs[k].codes.clear();
            else
                it->second.subs[k].codes.erase(code);
        }
        return r;
    };
    t.Mvc_SetPlayoutFilter = [](uint32_t c, PFN_MVCFILTER f, unsigned long cookie) {
        int r = D().record(kName_Mvc_SetPlayoutFilter, args(c, f, cookie));
        std::lock_guard<std::mutex> g(D().mu);
        auto it = D().voice.find(c);
        if (r == 0 && it != D().voice.end()) {
            it->second.playout = reinterpret_cast<void *>(f);
            it->second.playoutCookie = cookie;
        }
        return r;
    };
    t.Mvd_MediaGetMediaInfo = [](int inst, int stream, media_instream_ctx_t *d) {
        int r = D().record(kName_Mvd_MediaGetMediaInfo, args(inst, stream, static_cast<void *>(d)));
        if (r == 0 && d)
            for (int i = 0; i < d->trackCount && i < 8; ++i)
                d->tracks[i].trackId = stream * 10 + i;
        return r;
    };
    t.Mvd_MediaAddProxy = [](int inst, const media_instream_ctx_t *d) {
        std::string line = args(inst) + ",{type=" + std::to_string(d ? d->type : -1) + ",url=" +
                           arg(d ? d->url : nullptr);
        for (int i = 0; d && i < d->trackCount && i < 8; ++i)
            line += ",track" + std::to_string(d->tracks[i].kind) + ":" + std::to_string(d->tracks[i].codecId);
        return D().record(kName_Mvd_MediaAddProxy, line + "}");
    };
}

} // namespace

MmeDouble::MmeDouble()
{
    fill(table_);
}

MmeDouble &MmeDouble::instance()
{
    static MmeDouble *d = new MmeDouble(); // lives as long as the last call into it
    return *d;
}

void MmeDouble::install()
{
    tvmc::setMmeApi(&table_);
}

void MmeDouble::uninstall()
{
    tvmc::setMmeApi(nullptr);
}

void MmeDouble::reset()
{
    std::lock_guard<std::mutex> g(mu);
    calls_.clear();
    counts_.clear();
    results_.clear();
    once_.clear();
    voice.clear();
    video.clear();
    nextVoice = 1;
    nextVideo = 100;
    texts.clear();
    supported.clear();
    videoNames.clear();
    lastCode.clear();
    lastMessage.clear();
    srtpKey.clear();
    logging_.store(true);
}

std::vector<std::string> MmeDouble::take()
{
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> t;
    t.swap(calls_);
    return t;
}

std::vector<std::string> MmeDouble::calls()
{
    std::lock_guard<std::mutex> g(mu);
    return calls_;
}

void MmeDouble::setLogging(bool on)
{
    logging_.store(on);
}

int MmeDouble::count(const std::string &name)
{
    std::lock_guard<std::mutex> g(mu);
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

void MmeDouble::setResult(const std::string &name, int result)
{
    std::lock_guard<std::mutex> g(mu);
    results_[name] = result;
}

void MmeDouble::setResultOnce(const std::string &name, int result, int nth)
{
    std::lock_guard<std::mutex> g(mu);
    auto c = counts_.find(name);
    once_[name][(c == counts_.end() ? 0 : c->second) + nth] = result;
}

void MmeDouble::setLastError(const std::string &code, const std::string &message)
{
    std::lock_guard<std::mutex> g(mu);
    lastCode = code;
    lastMessage = message;
}

void MmeDouble::setText(const std::string &name, const char *t)
{
    std::lock_guard<std::mutex> g(mu);
    if (t)
        texts[name] = t;
    else
        texts.erase(name);
}

void MmeDouble::setSupported(const std::string &codec, bool encoder, bool decoder)
{
    std::lock_guard<std::mutex> g(mu);
    supported[codec] = {encoder, decoder};
}

void MmeDouble::setVideoCodecName(const std::string &requested, const std::string &given)
{
    std::lock_guard<std::mutex> g(mu);
    videoNames[requested] = given;
}

int MmeDouble::openVoiceChannels()
{
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(voice.size());
}

int MmeDouble::openVideoChannels()
{
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(video.size());
}

bool MmeDouble::voiceOpen(uint32_t channel)
{
    std::lock_guard<std::mutex> g(mu);
    return voice.count(channel) != 0;
}

bool MmeDouble::videoOpen(uint32_t channel)
{
    std::lock_guard<std::mutex> g(mu);
    return video.count(channel) != 0;
}

std::vector<uint8_t> MmeDouble::lastSrtpKey()
{
    std::lock_guard<std::mutex> g(mu);
    return srtpKey;
}

int MmeDouble::record(const char *name, const std::string &a)
{
    std::lock_guard<std::mutex> g(mu);
    const std::string_view key(name);
    auto c = counts_.find(key);
    if (c == counts_.end())
        c = counts_.emplace(name, 0).first;
    int n = ++c->second;
    if (logging_.load())
        calls_.push_back(std::string(name) + "(" + a + ")");
    auto o = once_.find(key);
    if (o != once_.end()) {
        auto it = o->second.find(n);
        if (it != o->second.end()) {
            int r = it->second;
            o->second.erase(it);
            return r;
        }
    }
    auto it = results_.find(key);
    return it == results_.end() ? 0 : it->second;
}

int MmeDouble::sendRtp(bool isVideo, uint32_t channel, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                       int payloadBytes)
{
    void *send = nullptr;
    void *user = nullptr;
    bool merged = false;
    {
        std::lock_guard<std::mutex> g(mu);
        auto &m = isVideo ? video : voice;
        auto it = m.find(channel);
        if (it == m.end())
            return -1;
        send = it->second.send;
        user = it->second.user;
        merged = it->second.merged;
    }
    std::vector<uint8_t> p(12 + static_cast<size_t>(payloadBytes > 0 ? payloadBytes : 0), 0);
    p[0] = 0x80;
    p[1] = 111;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    int n = static_cast<int>(p.size());
    if (merged)
        return reinterpret_cast<PFN_MVCSENDEN>(send)(channel, user, p.data(), n, 0, 1);
    return reinterpret_cast<PFN_MVCSENDEL>(send)(channel, user, p.data(), n, 1, 0);
}

int MmeDouble::raiseEvent(bool isVideo, uint32_t channel, int code)
{
    std::vector<std::pair<void *, void *>> targets;
    {
        std::lock_guard<std::mutex> g(mu);
        auto &m = isVideo ? video : voice;
        auto it = m.find(channel);
        if (it == m.end())
            return 0;
        for (auto &s : it->second.subs)
            if (s.second.callback && s.second.codes.count(code))
                targets.emplace_back(s.first, s.second.callback);
    }
    for (auto &t : targets) {
        if (isVideo)
            reinterpret_cast<PFN_MVDKELVRACB>(t.second)(reinterpret_cast<unsigned long>(t.first), code, nullptr, 0);
        else
            reinterpret_cast<PFN_MVCKELVRACB>(t.second)(t.first, code, nullptr, 0);
    }
    return static_cast<int>(targets.size());
}

bool MmeDouble::playout(uint32_t channel, int16_t *samples, int bytes, int rate, int channels)
{
    void *f = nullptr;
    unsigned long cookie = 0;
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = voice.find(channel);
        if (it == voice.end() || !it->second.playout)
            return false;
        f = it->second.playout;
        cookie = it->second.playoutCookie;
    }
    reinterpret_cast<PFN_MVCFILTER>(f)(cookie, channel, samples, bytes, rate, channels);
    return true;
}

std::set<int> MmeDouble::codes(bool isVideo, uint32_t channel, void *cookie)
{
    std::lock_guard<std::mutex> g(mu);
    auto &m = isVideo ? video : voice;
    auto it = m.find(channel);
    if (it == m.end())
        return {};
    auto s = it->second.subs.find(cookie);
    return s == it->second.subs.end() ? std::set<int>{} : s->second.codes;
}

bool MmeDouble::hasCallback(bool isVideo, uint32_t channel, void *cookie)
{
    std::lock_guard<std::mutex> g(mu);
    auto &m = isVideo ? video : voice;
    auto it = m.find(channel);
    return it != m.end() && it->second.subs.count(cookie) != 0;
}

} // namespace wexo::test
