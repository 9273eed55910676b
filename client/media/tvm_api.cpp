// The Tvm_* wrappers, the engine's start and stop, and the two emulation
// stages every packet of every client passes.
#include "client/media/tvm_api.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/media/mme_api.h"
#include "client/media/svc_file.h"
#include "client/media/tvm_client.h"
#include "utils/fenra/fenra.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/transport/udp_transport.h"

namespace tvmwrap {

using plon::kLogFatal;
using plon::kLogInfo;
using plon::kLogWarn;

constexpr int kErrArgument = -30002;
constexpr int kErrEngine = -30004;
constexpr int kErrNullHandle = -30012;
constexpr int kErrStart = -30131;
constexpr const char *kVersion = "2.0";

// The record the sender stage calls the room back with; the client's first
// argument of every send. Lives until Tvm_Delete.
struct SendContext {
    tvm::UDPSendTarget target;   // first: the stage's owner is this address
    void *room;
    PFN_TVMSEND send;
};

int deliverToRoom(void *context, const char *toId, const uint8_t *data, uint32_t length, uint8_t kind,
                  void *cookie)
{
    auto *c = static_cast<SendContext *>(context);
    return c->send(c->room, toId, data, static_cast<int>(length), kind, cookie);
}

int putIntoNetworkEmulator(void *sendContext, const char *toId, const void *data, int length, unsigned char kind,
                           void *context)
{
    if (!data || length < 0)
        return -1;
    return tvm::UDPSender::Instance().send(sendContext, toId, nullptr, static_cast<const uint8_t *>(data),
                                           static_cast<uint32_t>(length), kind, context);
}

void on_udp(void *owner, const char *fromId, const uint8_t *data, uint32_t length)
{
    static_cast<tvm_handle *>(owner)->OnReceived(fromId ? fromId : "", data, static_cast<int>(length));
}

const char *S(const char *s)
{
    return s ? s : "(null)";
}

std::string str(const char *s)
{
    return s ? std::string(s) : std::string();
}

int elapsed(uint64_t start)
{
    return static_cast<int>(fenra_time() - start);
}

// The wrapper convention's tail: fmt is the line without its leading result.
// A success line unless quiet; -30004 keeps the lower layer's last error;
// another failure becomes the last error and a room-client line.
int finish(int r, bool quiet, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int finish(int r, bool quiet, const char *fmt, ...)
{
    if (r >= 0 && quiet)
        return r;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (r >= 0) {
        TVM_LOG(kLogInfo, "%d=%s", r, text);
    } else if (r == kErrEngine) {
        TVM_LOG(kLogFatal, "%d=%s", r, text);
    } else {
        plon::setLastError(-r, "%s", text);
        PLON_LOG(kLogFatal, "%d=%s", r, text);
    }
    return r;
}

// A key formatted with its values for the log; secrets show their length only.
std::string keyText(const char *key, va_list args, bool recognised)
{
    if (!recognised)
        return key;
    if (std::strcmp(key, "TvmSrtpKeys:%s") == 0) {
        va_list copy;
        va_copy(copy, args);
        const char *v = va_arg(copy, const char *);
        va_end(copy);
        char b[64];
        std::snprintf(b, sizeof b, "TvmSrtpKeys:(%zu bytes)", v ? std::strlen(v) : 0);
        return b;
    }
    char buffer[1024] = {};
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(buffer, sizeof buffer, key, copy);
    va_end(copy);
    return buffer;
}

extern "C" {

const char *Tvm_GetVersion(void)
{
    return kVersion;
}

int Tvm_Initialize2(const char *dir, int manage)
{
    const uint64_t t0 = fenra_time();
    int r = 0;
    if (manage) {
        const tvmc::MmeApi &e = tvmc::mmeApi();
        if (dir && *dir) {
            e.Mme_CfgSetCfgDir(dir);
            e.Mme_CfgSetLogDir(dir);
            e.Zos_CfgSetLogDir(dir);
        }
        const char *failed = nullptr;
        if (e.Zos_SysInit() != 0) {
            failed = "ZOS sys init failed ";
        } else {
            e.Mme_CfgSetDumpDebug(1);
            e.Mme_CfgSetLogLevel(0xffff);
            e.Mme_CfgSetPrintDebug(0);
            if (e.Mme_Start() != 0)
                failed = "MME start failed ";
            else if (e.Mvc_TaskStart() != 0)
                failed = "MVC start failed ";
            else if (e.Mvd_TaskStart() != 0)
                failed = "MVD start failed ";
        }
        if (failed) {
            TVM_LOG(kLogWarn, "%s", failed);
            // Whatever had started.
            e.Mvd_TaskStop();
            e.Mvc_TaskStop();
            e.Mme_Stop();
            e.Zos_SysDestroy();
            r = kErrStart;
        }
    }
    TVM_LOG(kLogInfo, "%d=%s(%s)%d", r, __func__, S(dir), elapsed(t0));
    return r;
}

void Tvm_Finalize2(int manage)
{
    const uint64_t t0 = fenra_time();
    tvmc::SvcStop();
    tvmc::StreamManager::term();
    if (manage) {
        const tvmc::MmeApi &e = tvmc::mmeApi();
        e.Mvd_TaskStop();
        e.Mvc_TaskStop();
        e.Mme_Stop();
        e.Zos_SysDestroy();
    }
    TVM_LOG(kLogInfo, "%s()%d", __func__, elapsed(t0));
}

tvm_t Tvm_Client2(const char *selfId, void *room, PFN_TVMSEND send, PFN_TVMRTPHANDOFF rtpHandoff)
{
    if (!selfId || !send) {
        plon::setLastError(-kErrArgument, "%s(%s,%p,%p,%p) VERSION:%s", __func__, S(selfId), room,
                           reinterpret_cast<void *>(send), reinterpret_cast<void *>(rtpHandoff), kVersion);
        PLON_LOG(kLogFatal, "%d=%s(%s,%p,%p,%p) VERSION:%s", kErrArgument, __func__, S(selfId), room,
                 reinterpret_cast<void *>(send), reinterpret_cast<void *>(rtpHandoff), kVersion);
        return nullptr;
    }
    auto *context = new SendContext{{nullptr, deliverToRoom}, room, send};
    context->target.context = context;
    tvm::UDPReceiver::Instance().registerCallback(on_udp);
    tvm_t client = tvm_handle::Client(selfId, context, putIntoNetworkEmulator, room, rtpHandoff);
    TVM_LOG(kLogInfo, "%p=%s(%s,%p,%p,%p) VERSION:%s", static_cast<void *>(client), __func__, selfId, room,
            reinterpret_cast<void *>(putIntoNetworkEmulator), reinterpret_cast<void *>(rtpHandoff), kVersion);
    return client;
}

tvm_t Tvm_Client(const char *selfId, void *room, PFN_TVMSEND send)
{
    return Tvm_Client2(selfId, room, send, nullptr);
}

int Tvm_Release(tvm_t h)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->Release() : kErrNullHandle;
    return finish(r, false, "%s(%p,)%d", __func__, static_cast<void *>(h), elapsed(t0));
}

void Tvm_Delete(tvm_t h)
{
    TVM_LOG(kLogInfo, "%s(%p)", __func__, static_cast<void *>(h));
    if (!h)
        return;
    tvm::UDPReceiver &rx = tvm::UDPReceiver::Instance();
    rx.clear(h);
    // What the receive stage let in and dropped per medium, so far in this process (the
    // measured loss beside what the statistics report).
    for (auto m : {tvm::UDPTransport::kAudioMedium, tvm::UDPTransport::kVideoMedium})
        TVM_LOG(kLogInfo, "receive stage %s in=%llu dropped=%llu", m == tvm::UDPTransport::kAudioMedium ? "audio" : "video",
                static_cast<unsigned long long>(rx.entered(m)), static_cast<unsigned long long>(rx.dropped(m)));
    auto *impl = static_cast<tvmc::tvm_client_impl *>(h);
    auto *context = static_cast<SendContext *>(impl->SendContext());
    delete h;
    tvm::UDPSender::Instance().clear(context);
    delete context;
}

int Tvm_OnReceived(tvm_t h, const char *fromId, const void *data, int size)
{
    if (!h) {
        plon::setLastError(-kErrNullHandle, "%s(%p)", __func__, static_cast<void *>(h));
        PLON_LOG(kLogFatal, "%d=%s(%p)", kErrNullHandle, __func__, static_cast<void *>(h));
        return kErrNullHandle;
    }
    if (!data || size < 0)
        return 0;
    return tvm::UDPReceiver::Instance().receive(h, nullptr, fromId ? fromId : "", static_cast<const uint8_t *>(data),
                                                static_cast<uint32_t>(size));
}

int Tvm_SetNetworkLimits(int a1, int a2, int a3, int a4, int a5, int a6, int send)
{
    TVM_LOG(kLogInfo, "Tvm_SetNetworkLimits(%d,%d,%d,%d,%d,%d,%d)", a1, a2, a3, a4, a5, a6, send);
    tvm::UDPTransport &stage = send ? static_cast<tvm::UDPTransport &>(tvm::UDPSender::Instance())
                                    : static_cast<tvm::UDPTransport &>(tvm::UDPReceiver::Instance());
    // The fourth value is the reorder percentage, the fifth the bandwidth.
    return stage.setLimit(a1, a2, a3, a5, a4, a6);
}

int Tvm_OnSenderChanged(tvm_t h, const char *roomId, const char *actorId, int index, int audio, int video,
                        void *context)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->OnSenderChanged(str(roomId), str(actorId), index, audio != 0, video, context) : kErrNullHandle;
    return finish(r, false, "%s(%p,%s,%s,%d,%d,%d,%p)%d", __func__, static_cast<void *>(h), S(roomId), S(actorId),
                  index, audio, video, context, elapsed(t0));
}

int Tvm_OnLeave(tvm_t h, const char *actorId)
{
    const uint64_t t0 = fenra_time();
    const int r = !actorId ? kErrArgument : h ? h->OnLeave(actorId) : kErrNullHandle;
    return finish(r, false, "%s(%p,%s)%d", __func__, static_cast<void *>(h), S(actorId), elapsed(t0));
}

int Tvm_OnHeart(tvm_t h)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->OnHeart() : kErrNullHandle;
    return finish(r, true, "%s(%p)%d", __func__, static_cast<void *>(h), elapsed(t0));
}

int Tvm_OnScreenChanged(tvm_t h, const char *roomId, const char *sharerId)
{
    const uint64_t t0 = fenra_time();
    const int r = !sharerId ? kErrArgument : h ? h->OnScreenChanged(str(roomId), sharerId) : kErrNullHandle;
    return finish(r, false, "%s(%p,%s,%s)%d", __func__, static_cast<void *>(h), S(roomId), S(sharerId),
                  elapsed(t0));
}

int Tvm_RecvRtp(tvm_t h, int audio, const void *data, int size)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->RecvRtp(audio != 0, data, size) : kErrNullHandle;
    return finish(r, true, "%s(%p,%d,%p,%d)%d", __func__, static_cast<void *>(h), audio, data, size, elapsed(t0));
}

int Tvm_SendShareData(tvm_t h, const void *data, int size, const char *toId)
{
    const uint64_t t0 = fenra_time();
    const int r = !data || size <= 0 ? kErrArgument : h ? h->SendShareData(data, size, str(toId)) : kErrNullHandle;
    return finish(r, false, "%s(%p,%p,%d,%s)%d", __func__, static_cast<void *>(h), data, size, S(toId),
                  elapsed(t0));
}

int Tvm_RecvShareData(tvm_t h, void *cookie, PFN_TVMSHAREDATA callback)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->RecvShareData(cookie, callback) : kErrNullHandle;
    return finish(r, false, "%s(%p,%p,%p)%d", __func__, static_cast<void *>(h), cookie,
                  reinterpret_cast<void *>(callback), elapsed(t0));
}

int Tvm_SubscribeVideo(tvm_t h, const char *id, const unsigned char *request, const char *selfId)
{
    const uint64_t t0 = fenra_time();
    if (request && !((request[0] | request[1] | request[2] | request[3]) & 0x0F))
        request = nullptr;
    const int r = h ? h->SubscribeVideo(str(id), request, str(selfId)) : kErrNullHandle;
    char bytes[48] = {};
    if (request)
        std::snprintf(bytes, sizeof bytes, "%x|%x|%x|%x", request[0], request[1], request[2], request[3]);
    return finish(r, false, "%s(%p,%s,[%s],%s)%d", __func__, static_cast<void *>(h), S(id), bytes, S(selfId),
                  elapsed(t0));
}

int Tvm_SubscribeVideo2(tvm_t h, const char *id, int width, int height)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->SubscribeVideo2(str(id), width, height) : kErrNullHandle;
    return finish(r, false, "%s(%p,%s,%d,%d)%d", __func__, static_cast<void *>(h), S(id), width, height,
                  elapsed(t0));
}

int Tvm_SubscribeAudio(tvm_t h, const char *id, int on, const char *selfId)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->SubscribeAudio(str(id), on != 0, str(selfId)) : kErrNullHandle;
    return finish(r, false, "%s(%p,%s,%d,%s)%d", __func__, static_cast<void *>(h), S(id), on, S(selfId),
                  elapsed(t0));
}

int Tvm_SetConfigV(tvm_t h, const char *key, va_list args)
{
    const uint64_t t0 = fenra_time();
    if (!key)
        return finish(kErrArgument, false, "%s(%p,%s)%d", "Tvm_SetConfigV", static_cast<void *>(h), "(null)", 0);
    va_list saved;
    va_copy(saved, args);
    va_list work;
    va_copy(work, args);
    const int r = h ? h->SetConfig(key, work) : tvm_handle::SetEnvironment(key, work);
    va_end(work);
    const std::string text = keyText(key, saved, r != tvmc::tvm_client_impl::kErrKey);
    va_end(saved);
    return finish(r, false, "%s(%p,%s)%d", "Tvm_SetConfigV", static_cast<void *>(h), text.c_str(), elapsed(t0));
}

int Tvm_SetConfig(tvm_t h, const char *key, ...)
{
    va_list args;
    va_start(args, key);
    const int r = Tvm_SetConfigV(h, key, args);
    va_end(args);
    return r;
}

int Tvm_GetConfigV(tvm_t h, const char *key, va_list args)
{
    const uint64_t t0 = fenra_time();
    if (!h)
        return 0;
    va_list work;
    va_copy(work, args);
    const int r = key ? h->GetConfig(key, work) : kErrArgument;
    va_end(work);
    return finish(r, true, "%s(%p,%s)%d", "Tvm_GetConfigV", static_cast<void *>(h), S(key), elapsed(t0));
}

int Tvm_GetConfig(tvm_t h, const char *key, ...)
{
    va_list args;
    va_start(args, key);
    const int r = Tvm_GetConfigV(h, key, args);
    va_end(args);
    return r;
}

int Tvm_DtmfSend(tvm_t h, int digit, int duration, int inband)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->DtmfSend(digit, duration, inband != 0) : kErrNullHandle;
    return finish(r, true, "%s(%p,%d,%d,%d)%d", __func__, static_cast<void *>(h), digit, duration, inband,
                  elapsed(t0));
}

int Tvm_DtmfAddCallback(tvm_t h, void *cookie, PFN_TVMDTMF callback)
{
    const uint64_t t0 = fenra_time();
    const int r = h ? h->DtmfAddCallback(cookie, callback) : kErrNullHandle;
    return finish(r, false, "%s(%p,%p,%p)%d", __func__, static_cast<void *>(h), cookie,
                  reinterpret_cast<void *>(callback), elapsed(t0));
}

int Tvm_VisitAudioVolume(tvm_t h, void *cookie, PFN_TVMVISIT visitor)
{
    const uint64_t t0 = fenra_time();
    const int r = !visitor ? kErrArgument : h ? h->VisitAudioVolume(cookie, visitor) : kErrNullHandle;
    return finish(r, true, "%s(%p,%p,%p)%d", __func__, static_cast<void *>(h), cookie,
                  reinterpret_cast<void *>(visitor), elapsed(t0));
}

int Tvm_VisitNetworkStatus(tvm_t h, void *cookie, PFN_TVMVISIT visitor)
{
    const uint64_t t0 = fenra_time();
    const int r = !visitor ? kErrArgument : h ? h->VisitNetworkStatus(cookie, visitor) : kErrNullHandle;
    return finish(r, true, "%s(%p,%p,%p)%d", __func__, static_cast<void *>(h), cookie,
                  reinterpret_cast<void *>(visitor), elapsed(t0));
}

} // extern "C"

} // namespace tvmwrap
