// The Tvm_* wrappers of the statistics, quality-event, recording, delivery,
// output and play-mark operations and of the media pipeline functions.
#include "client/media/tvm_api_stats.h"

#include <cstring>
#include <string>

#include "client/media/tvm_client.h"
#include "utils/fenra/fenra.h"
#include "utils/plon/plon_log.h"

namespace tvmwrap {
// The wrapper convention (tvm_api.cpp).
int finish(int r, bool quiet, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int elapsed(uint64_t start);
const char *S(const char *s);
} // namespace tvmwrap

namespace tvmwrap_stats {

using tvmwrap::elapsed;
using tvmwrap::finish;
using tvmwrap::S;

constexpr int kErrArgument = -30002;
constexpr int kErrNullHandle = -30012;
constexpr int kErrTooLong = tvmc::tvm_client_impl::kErrTooLong;

tvmc::tvm_client_impl *impl(tvm_t h)
{
    return static_cast<tvmc::tvm_client_impl *>(h);
}

// A text into the caller's buffer of TVM_STATS_BUFFER bytes, cut after 8191 characters.
void copyCut(const std::string &text, char *buffer)
{
    const size_t n = std::min<size_t>(text.size(), TVM_STATS_BUFFER - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// A text operation of a handle into buffer: the first byte cleared first.
template <typename Op> int textCall(tvm_t h, char *buffer, Op op)
{
    if (!buffer)
        return kErrArgument;
    buffer[0] = 0;
    if (!h)
        return kErrNullHandle;
    std::string text;
    const int r = op(*impl(h), text);
    if (r == 0)
        copyCut(text, buffer);
    return r;
}

std::string text(const char *s)
{
    return s ? std::string(s) : std::string();
}

extern "C" {

int Tvm_GetStatistics(tvm_t h, const char *id, char *buffer)
{
    const uint64_t t0 = fenra_time();
    const int r = textCall(h, buffer, [&](tvmc::tvm_client_impl &c, std::string &t) {
        return id ? c.GetStatistics(id, t) : kErrArgument;
    });
    return finish(r, true, "%s(%p,%s)%d", __func__, static_cast<void *>(h), S(id), elapsed(t0));
}

int Tvm_GetNetworkStatistics(tvm_t h, const char *id, char *buffer)
{
    const uint64_t t0 = fenra_time();
    const int r = textCall(h, buffer, [&](tvmc::tvm_client_impl &c, std::string &t) {
        return c.GetNetworkStatistics(text(id), t);
    });
    return finish(r, true, "%s(%p,%s)%d", __func__, static_cast<void *>(h), S(id), elapsed(t0));
}

int Tvm_GetConfigStatistics(tvm_t h, char *buffer)
{
    const uint64_t t0 = fenra_time();
    const int r =
        textCall(h, buffer, [](tvmc::tvm_client_impl &c, std::string &t) { return c.GetConfigStatistics(t); });
    return finish(r, true, "%s(%p)%d", __func__, static_cast<void *>(h), elapsed(t0));
}

int Tvm_GetJsonStats(tvm_t h, char *buffer)
{
    const uint64_t t0 = fenra_time();
    const int r = textCall(h, buffer, [&](tvmc::tvm_client_impl &c, std::string &t) {
        const int got = c.GetJsonStats(t);
        // A cut JSON text is no JSON: refused whole.
        if (got == 0 && t.size() >= TVM_STATS_BUFFER)
            return kErrTooLong;
        return got;
    });
    return finish(r, true, "%s(%p)%d", __func__, static_cast<void *>(h), elapsed(t0));
}

int Tvm_KelvraRegister(tvm_t h)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->KelvraRegister() : kErrNullHandle;
    return finish(r, false, "%s(%p, )%d", __func__, static_cast<void *>(h), elapsed(t0));
}

int Tvm_KelvraDeregister(tvm_t h, int id)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->KelvraDeregister(id) : kErrNullHandle;
    return finish(r, false, "%s(%p,%d)%d", __func__, static_cast<void *>(h), id, elapsed(t0));
}

int Tvm_GetKelvraData(tvm_t h, int level, int parts, int id, char *buffer, int length)
{
    const uint64_t t0 = fenra_time();
    int r;
    if (!buffer || length <= 0) {
        r = kErrArgument;
    } else {
        buffer[0] = 0;
        std::string text;
        r = h ? impl(h)->GetKelvraData(text, level, parts, id) : kErrNullHandle;
        if (r == 0) {
            if (text.size() < static_cast<size_t>(length)) {
                std::memcpy(buffer, text.c_str(), text.size() + 1);
                r = static_cast<int>(text.size());
            } else {
                r = kErrTooLong;
            }
        }
    }
    return finish(r, true, "%s(%p,%d,%d,%d,%d)%d", __func__, static_cast<void *>(h), level, parts, id, length,
                  elapsed(t0));
}

int Tvm_KelvraSetCallback(tvm_t h, void *cookie, PFN_TVMKELVRA callback, int flagA, int flagB)
{
    const uint64_t t0 = fenra_time();
    const int r = !cookie ? kErrArgument
                  : h     ? impl(h)->KelvraSetCallback(cookie, callback, flagA != 0, flagB != 0)
                          : kErrNullHandle;
    return finish(r, false, "%s(%p,%p,%p,%d,%d)%d", __func__, static_cast<void *>(h), cookie,
                  reinterpret_cast<void *>(callback), flagA, flagB, elapsed(t0));
}

int Tvm_KelvraSubscribeEvent(tvm_t h, void *cookie, int code)
{
    const uint64_t t0 = fenra_time();
    const int r = !cookie || code <= 0 ? kErrArgument : h ? impl(h)->KelvraSubscribeEvent(cookie, code) : kErrNullHandle;
    return finish(r, false, "%s(%p,%p,%d)%d", __func__, static_cast<void *>(h), cookie, code, elapsed(t0));
}

int Tvm_KelvraUnsubscribeEvent(tvm_t h, void *cookie, int code)
{
    const uint64_t t0 = fenra_time();
    const int r = !cookie ? kErrArgument : h ? impl(h)->KelvraUnsubscribeEvent(cookie, code) : kErrNullHandle;
    return finish(r, false, "%s(%p,%p,%d)%d", __func__, static_cast<void *>(h), cookie, code, elapsed(t0));
}

int Tvm_StartDelivery(tvm_t h, const char *url)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->StartRecord(text(url), true, true) : kErrNullHandle;
    return finish(r, false, "%s(%p,%s)%d", __func__, static_cast<void *>(h), S(url), elapsed(t0));
}

int Tvm_StopDelivery(tvm_t h)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->StopRecord() : kErrNullHandle;
    return finish(r, false, "%s(%p)%d", __func__, static_cast<void *>(h), elapsed(t0));
}

int Tvm_StartRecord(tvm_t h, const char *url, int audio, int video)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->StartRecord(text(url), audio != 0, video != 0) : kErrNullHandle;
    return finish(r, false, "%s(%p,%s,%d,%d)%d", __func__, static_cast<void *>(h), S(url), audio, video,
                  elapsed(t0));
}

int Tvm_StopRecord(tvm_t h)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->StopRecord() : kErrNullHandle;
    return finish(r, false, "%s(%p)%d", __func__, static_cast<void *>(h), elapsed(t0));
}

int Tvm_StartMediaOutput(tvm_t h)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->StartMediaOutput() : kErrNullHandle;
    return finish(r, false, "%s(%p)%d", __func__, static_cast<void *>(h), elapsed(t0));
}

int Tvm_StopMediaOutput(tvm_t h)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->StopMediaOutput() : kErrNullHandle;
    return finish(r, false, "%s(%p)%d", __func__, static_cast<void *>(h), elapsed(t0));
}

int Tvm_PublishMergedVideo(tvm_t h, const char *id)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->PublishMergedVideo(text(id)) : kErrNullHandle;
    return finish(r, false, "%s(%p,%s)%d", __func__, static_cast<void *>(h), S(id), elapsed(t0));
}

int Tvm_SetAudioPlayMark(tvm_t h, int on, const TVM_AUDIO_PLAY_MARK *marks, unsigned count)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->SetAudioPlayMark(on != 0, marks, count) : kErrNullHandle;
    return finish(r, false, "%s(%p,%d,%p,%u)%d", __func__, static_cast<void *>(h), on,
                  static_cast<const void *>(marks), count, elapsed(t0));
}

int Tvm_GetAudioPlayPosition(tvm_t h, unsigned *position)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? impl(h)->GetAudioPlayPosition(position) : kErrNullHandle;
    return finish(r, true, "%s(%p,%p)%d", __func__, static_cast<void *>(h), static_cast<void *>(position),
                  elapsed(t0));
}

} // extern "C"

} // namespace tvmwrap_stats
