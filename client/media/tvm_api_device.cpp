// The Tvm_* functions that work with or without a room: the speaker and
// microphone tests, the speaker and microphone levels, a file played as the
// camera, the merged video's send layout, the process-wide playout filter
// and the media pipeline functions (a handle's pipeline, or without one the
// process-wide instance). The test state is process-wide under one lock.
#include <cstring>
#include <string>

#include "client/media/mme_api.h"
#include "client/media/svc_file.h"
#include "client/media/tvm_api_stats.h"
#include "client/media/tvm_client.h"
#include "utils/fenra/fenra.h"
#include "utils/plon/plon_log.h"

namespace tvmwrap {
int elapsed(uint64_t start);
const char *S(const char *s);
} // namespace tvmwrap

namespace tvmwrap_device {

using plon::kLogFatal;
using plon::kLogInfo;
using plon::kLogWarn;
using tvmwrap::elapsed;
using tvmwrap::S;

namespace {

constexpr int kErrArgument = -30002;
constexpr int kErrEngine = -30004;
constexpr int kErrNoFile = -30009;
constexpr int kErrBusy = -30108;
constexpr const char *kMicAddress = "127.0.0.1";
constexpr uint16_t kMicPort = 37000;

bool _bTestSpeaker = false;
uint32_t _microphoneStreamId = 0;

tvmc::tvm_client_impl *client(tvm_t h)
{
    return static_cast<tvmc::tvm_client_impl *>(h);
}

// The engine's failure as the caller's last error, logged with the operation.
#define engineFailure(operation) tvmc::reportEngineFailure((operation), __FILE__, __LINE__)

// The voice file format the path names.
int speakerFormat(const std::string &path)
{
    if (path.find(".ilbc") != std::string::npos)
        return 7;
    if (path.find(".amr") != std::string::npos)
        return 8;
    if (path.find(".pcm") != std::string::npos)
        return 1;
    return 2;
}

int startSpeaker(const char *path)
{
    fenra::Lock hold(tvmc::ApiMutex().handle());
    if (_bTestSpeaker)
        return kErrBusy;
    if (!path || !*path)
        return kErrNoFile;
    const int r = tvmc::mmeApi().Mvc_SndPlayStartX(path, static_cast<uint8_t>(speakerFormat(path)), 0, 0, 0, 0);
    if (r < 0)
        engineFailure("startTestSpeaker");
    if (r != 0) {
        TVM_LOG(kLogWarn, "Mvc_SndPlayStartX failed");
        return kErrEngine;
    }
    _bTestSpeaker = true;
    return 0;
}

int startMicrophone()
{
    const tvmc::MmeApi &e = tvmc::mmeApi();
    fenra::Lock hold(tvmc::ApiMutex().handle());
    if (_microphoneStreamId != 0)
        return kErrBusy;
    uint32_t stream = 0;
    int r = e.Mvc_Open(kMicAddress, kMicPort, &stream);
    if (r < 0)
        engineFailure("startTestMicrophone");
    if (r != 0) {
        TVM_LOG(kLogWarn, "Mvc_Open failed");
        if (stream)
            e.Mvc_Close(stream);
        return kErrEngine;
    }
    ST_MVC_CODEC codec{};
    bool reported = false;
    const auto step = [&](int result) {
        r |= result;
        if (r < 0 && !reported) {
            reported = true;
            engineFailure("startTestMicrophone");
        }
    };
    step(e.Mvc_GetCdc(stream, "PCMA", &codec));
    step(e.Mvc_SetCdc(stream, &codec));
    step(e.Mvc_SetRmtAddr(stream, kMicAddress, kMicPort));
    step(e.Mvc_SetSendPayload(stream, static_cast<uint8_t>(codec.dwPayload)));
    step(e.Mvc_SetRecv(stream, 1));
    step(e.Mvc_SetSend(stream, 1));
    step(e.Mvc_SetPlay(stream, 1));
    step(e.Mvc_SetRec(stream, 1));
    if (r != 0) {
        TVM_LOG(kLogWarn, "startTestMicrophone failed");
        e.Mvc_Close(stream);
        return kErrEngine;
    }
    _microphoneStreamId = stream;
    return 0;
}

// A level of the engine, or -30004.
int level(int result, uint32_t value, const char *operation)
{
    if (result < 0)
        engineFailure(operation);
    return result != 0 ? kErrEngine : static_cast<int>(value);
}

} // namespace

extern "C" {

int Tvm_OpenFileAsCamera(const char *path, int a, int b)
{
    const uint64_t t0 = fenra_time();
    int r;
    if (!path || !*path) {
        r = kErrArgument;
    } else if (!std::strstr(path, ".svc")) {
        r = tvmc::mmeApi().Mvd_FilePlayAsCamera(path, a != 0 ? static_cast<uint32_t>(-1) : 0, b);
        if (r < 0)
            engineFailure("Tvm_OpenFileAsCamera");
        r = r != 0 ? kErrEngine : 0;
    } else {
        r = tvmc::SvcOpen(path);
    }
    TVM_LOG(kLogInfo, "%d=%s(%s,%d,%d)%d", r, __func__, S(path), a, b, elapsed(t0));
    return r;
}

int Tvm_CloseFile(const char *path)
{
    const uint64_t t0 = fenra_time();
    if (path && *path) {
        if (std::strstr(path, ".svc"))
            tvmc::SvcStop();
        else
            tvmc::mmeApi().Mvd_FilePlayStop(path);
    }
    TVM_LOG(kLogInfo, "0=%s(%s)%d", __func__, S(path), elapsed(t0));
    return 0;
}

int Tvm_StartTest(int type, const char *path)
{
    int r = 0;
    if (type == 1) {
        r = startMicrophone();
    } else if (type == 2) {
        r = startSpeaker(path);
    } else if (type != 3) {
        TVM_LOG(kLogFatal, "unknow test type:%d", type);
        r = kErrArgument;
    }
    TVM_LOG(kLogInfo, "%d=%s(%d,%s)", r, __func__, type, S(path));
    return r;
}

int Tvm_StopTest(int type)
{
    TVM_LOG(kLogInfo, "0=%s(%d)", __func__, type);
    if (type == 1) {
        fenra::Lock hold(tvmc::ApiMutex().handle());
        if (_microphoneStreamId != 0) {
            tvmc::mmeApi().Mvc_Close(_microphoneStreamId);
            _microphoneStreamId = 0;
        }
    } else if (type == 2) {
        fenra::Lock hold(tvmc::ApiMutex().handle());
        if (_bTestSpeaker) {
            tvmc::mmeApi().Mvc_SndPlayStop();
            _bTestSpeaker = false;
        }
    } else if (type != 3) {
        TVM_LOG(kLogFatal, "unknow test type:%d", type);
    }
    return 0;
}

int Tvm_DspGetSpkLevel(void)
{
    uint32_t value = 0;
    const int r = tvmc::mmeApi().Mvc_SpkGetLv(static_cast<uint32_t>(-1), &value);
    return level(r, value, "Tvm_DspGetSpkLevel");
}

int Tvm_DspGetMicLevel(void)
{
    {
        fenra::Lock hold(tvmc::ApiMutex().handle());
        if (_microphoneStreamId == 0)
            return tvmc::_iMicVoiceLevel.load();
    }
    uint32_t value = 0;
    const int r = tvmc::mmeApi().Mvc_MicGetLv(&value);
    return level(r, value, "Tvm_DspGetMicLevel");
}

int Tvm_SetMergeLayout(PFN_TVMLAYOUT callback)
{
    int r = tvmc::mmeApi().Mvd_SetSendLayout(callback);
    if (r < 0)
        engineFailure("Tvm_SetMergeLayout");
    r = r != 0 ? kErrEngine : 0;
    TVM_LOG(kLogInfo, "%d=%s(%p)", r, __func__, reinterpret_cast<void *>(callback));
    return r;
}

void Tvm_SetPlayoutFilter(PFN_TVMPLAYOUT filter)
{
    TVM_LOG(kLogInfo, "%s(%p)", __func__, reinterpret_cast<void *>(filter));
    tvmc::StreamManager::SetGlobalPlayoutFilter(filter);
}

int Tvm_MediaAddActor(tvm_t h, const char *actorId, bool isSelf, bool isYuv, bool isMerger, bool hasAudio,
                      bool hasVideo)
{
    TVM_LOG(kLogInfo, "%s,actorId:%s,is_self:%d,is_yuv:%d,is_merger:%d,has_audio:%d,has_video:%d", __func__,
            S(actorId), isSelf, isYuv, isMerger, hasAudio, hasVideo);
    return h ? client(h)->Streams().MediaAddActor(actorId ? actorId : "", isSelf, isYuv, isMerger, hasAudio, hasVideo)
             : 0;
}

int Tvm_MediaAddStream(tvm_t h, int type, const char *url)
{
    TVM_LOG(kLogInfo, "%s, type:%d,url:%s", __func__, type, S(url));
    return h ? client(h)->Streams().MediaAddStream(type, url)
             : tvmc::mmeApi().Mvd_MediaAddStream(tvmc::StreamManager::MediaGetGlobalInstanceId(), type, url);
}

int Tvm_MediaGetMediaInfo(tvm_t h, int streamId, struct media_instream_ctx_t *info)
{
    TVM_LOG(kLogInfo, "%s, stream_id:%d", __func__, streamId);
    return h ? client(h)->Streams().MediaGetMediaInfo(streamId, info)
             : tvmc::mmeApi().Mvd_MediaGetMediaInfo(tvmc::StreamManager::MediaGetGlobalInstanceId(), streamId, info);
}

int Tvm_MediaSetMediaInfo(tvm_t h, int streamId, const struct media_instream_ctx_t *info)
{
    TVM_LOG(kLogInfo, "%s,stream_id:%d", __func__, streamId);
    return h ? client(h)->Streams().MediaSetMediaInfo(streamId, info)
             : tvmc::mmeApi().Mvd_MediaSetMediaInfo(tvmc::StreamManager::MediaGetGlobalInstanceId(), streamId, info);
}

int Tvm_MediaStartStream(tvm_t h, int streamId, bool isServer)
{
    TVM_LOG(kLogInfo, "%s, stream_id:%d, is_server:%d", __func__, streamId, isServer);
    return h ? client(h)->Streams().MediaStartStream(streamId, isServer)
             : tvmc::mmeApi().Mvd_MediaStartStream(tvmc::StreamManager::MediaGetGlobalInstanceId(), streamId);
}

int Tvm_MediaStartAllStream(tvm_t h, bool isServer)
{
    TVM_LOG(kLogInfo, "%s, is_server:%d", __func__, isServer);
    return h ? client(h)->Streams().MediaStartAllStream(isServer)
             : tvmc::mmeApi().Mvd_MediaStartAllStream(tvmc::StreamManager::MediaGetGlobalInstanceId());
}

int Tvm_MediaAddProcess(tvm_t h, int streamIdCount, const int *tracks, int moduleCount,
                        const struct media_module_ctx_t *const *modules)
{
    TVM_LOG(kLogInfo, "%s, streamId_nb:%d, module_nb:%d", __func__, streamIdCount, moduleCount);
    return h ? client(h)->Streams().MediaAddProcess(streamIdCount, tracks, moduleCount, modules)
             : tvmc::mmeApi().Mvd_MediaAddProcess(tvmc::StreamManager::MediaGetGlobalInstanceId(), streamIdCount,
                                                  tracks, moduleCount, modules);
}

int Tvm_MediaAddOutput(tvm_t h, int processIdCount, const int *processIds, const struct media_outstream_ctx_t *output)
{
    TVM_LOG(kLogInfo, "%s, processId_nb:%d", __func__, processIdCount);
    return h ? client(h)->Streams().MediaAddOutput(processIdCount, processIds, output)
             : tvmc::mmeApi().Mvd_MediaAddOutput(tvmc::StreamManager::MediaGetGlobalInstanceId(), processIdCount,
                                                 processIds, output);
}

int Tvm_MediaDeleteStream(tvm_t h, int streamId)
{
    TVM_LOG(kLogInfo, "%s, stream_id:%d", __func__, streamId);
    if (h)
        return client(h)->Streams().MediaDeleteStream(streamId);
    if (tvmc::StreamManager::MediaIsSelfHelpStream(streamId)) {
        TVM_LOG(kLogFatal, "%s: Please use MediaSelfHelpCaptStop to delete this stream", __func__);
        return -1;
    }
    return tvmc::mmeApi().Mvd_MediaDeleteStream(tvmc::StreamManager::MediaGetGlobalInstanceId(), streamId);
}

int Tvm_MediaDeleteProcess(tvm_t h, int processId)
{
    TVM_LOG(kLogInfo, "%s, process_id:%d", __func__, processId);
    return h ? client(h)->Streams().MediaDeleteProcess(processId)
             : tvmc::mmeApi().Mvd_MediaDeleteProcess(tvmc::StreamManager::MediaGetGlobalInstanceId(), processId);
}

int Tvm_MediaStartProcess(tvm_t h, int processId)
{
    TVM_LOG(kLogInfo, "%s, process_id:%d", __func__, processId);
    if (h)
        return client(h)->Streams().MediaStartProcess(processId);
    const int r = tvmc::mmeApi().Mvd_MediaStartProcess(tvmc::StreamManager::MediaGetGlobalInstanceId(), processId);
    return r < 0 ? kErrEngine : r;
}

int Tvm_MediaProcessRegisterTrack(tvm_t h, int processId, int trackId)
{
    TVM_LOG(kLogInfo, "%s, process_id:%d, track_id:%d", __func__, processId, trackId);
    return h ? client(h)->Streams().MediaProcessRegisterTrack(processId, trackId)
             : tvmc::mmeApi().Mvd_MediaProcessRegisterTrack(tvmc::StreamManager::MediaGetGlobalInstanceId(),
                                                            processId, trackId);
}

int Tvm_MediaProcessDeRegisterTrack(tvm_t h, int processId, int trackId)
{
    TVM_LOG(kLogInfo, "%s, process_id:%d, track_id:%d", __func__, processId, trackId);
    return h ? client(h)->Streams().MediaProcessDeRegisterTrack(processId, trackId)
             : tvmc::mmeApi().Mvd_MediaProcessDeRegisterTrack(tvmc::StreamManager::MediaGetGlobalInstanceId(),
                                                              processId, trackId);
}

int Tvm_MediaProcessSetLayout(tvm_t h, int processId, int itemCount, const struct merge_layout_item_t *items)
{
    TVM_LOG(kLogInfo, "%s, process_id:%d, item_nb:%d", __func__, processId, itemCount);
    return h ? client(h)->Streams().MediaProcessSetLayout(processId, itemCount, items)
             : tvmc::mmeApi().Mvd_MediaProcessSetLayout(tvmc::StreamManager::MediaGetGlobalInstanceId(), processId,
                                                        itemCount, items);
}

int Tvm_MediaDeleteOutput(tvm_t h, int outputId)
{
    TVM_LOG(kLogInfo, "%s, output_id:%d", __func__, outputId);
    return h ? client(h)->Streams().MediaDeleteOutput(outputId)
             : tvmc::mmeApi().Mvd_MediaDeleteOutput(tvmc::StreamManager::MediaGetGlobalInstanceId(), outputId);
}

int Tvm_MediaStop(tvm_t h)
{
    TVM_LOG(kLogInfo, "%s", __func__);
    if (h)
        return client(h)->Streams().MediaStop();
    tvmc::StreamManager::MediaSelfHelpCaptStop();
    return tvmc::mmeApi().Mvd_MediaStop(tvmc::StreamManager::MediaGetGlobalInstanceId());
}

} // extern "C"

} // namespace tvmwrap_device
