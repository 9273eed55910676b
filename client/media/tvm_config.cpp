// The configuration keys: a printf-style key text, matched exactly, and its
// values. With a handle they set the client's members and forward to its
// actors, streams and profile; without one the process-wide environment.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/media/mme_api.h"
#include "client/media/tvm_client.h"
#include "utils/plon/plon_json.h"
#include "utils/plon/plon_log.h"

namespace tvmc {

namespace keys {

// The first two repeat the values of the constants of the same name in tvm_client_impl and have to
// stay equal to them. The class has no name for -30009.
constexpr int kErrArgument = -30002;
constexpr int kErrEngine = -30004;
constexpr int kErrNoFile = -30009;

const char *text(va_list args)
{
    // A null argument becomes an empty text, because building a std::string from a null pointer is
    // undefined. Callers therefore see null and "" as the same value. The pointer still belongs to
    // the caller of the API, so whoever keeps the text must copy it.
    const char *s = va_arg(args, const char *);
    return s ? s : "";
}

// The engine's failure as the last error: -30004 for any non-zero result.
int engineResult(int r, int line)
{
    // Only a negative result has its code and message fetched and logged. A positive one, say 1,
    // still returns -30004 but leaves the stored last error alone. The buffers start zeroed, so
    // they are valid strings even if the engine writes nothing.
    if (r < 0) {
        char code[16] = {};
        char message[2048] = {};
        mmeApi().Mme_GetLastError(code, message);
        plon::setLastError(code, message);
        TVM_LOG(plon::kLogFatal, "%s=%s, plon_func:%s, at %s:%d", code, message, "SetEnvironment", __FILE__, line);
    }
    return r != 0 ? kErrEngine : 0;
}

// Taking the array by reference makes sizeof 32 rather than the size of a pointer. A longer name
// is cut to 31 characters and always ends in a 0; a '%' in it is copied as text.
void copyName(char (&out)[32], const char *name)
{
    std::snprintf(out, sizeof out, "%s", name);
}

} // namespace keys

using keys::text;

int tvm_client_impl::SetConfig(const std::string &key, va_list args)
{
    // Stays true unless setKey reaches its end without a match. A separate flag is used so that a
    // target's own error code cannot be mistaken for an unknown key.
    bool known = true;
    const int r = setKey(key, args, known);
    return known ? r : kErrKey;
}

int tvm_client_impl::GetConfig(const std::string &key, va_list args)
{
    bool known = true;
    const int r = getKey(key, args, known);
    if (known)
        return r;
    TVM_LOG(plon::kLogFatal, "%s invalid key: %s", "GetConfig", key.c_str());
    return kErrGetKey;
}

// The key text is the only description of the arguments, so each branch must read exactly the
// types, number and order it spells out; reading another type is undefined. The comparison is
// exact: a key with different spacing is unknown.
int tvm_client_impl::setKey(const std::string &k, va_list args, bool &known)
{
    // Bools and small integers arrive as int through the variable arguments, so int is what must
    // be read. Any non-zero value is true.
    const auto flag = [&] { return va_arg(args, int) != 0; };
    if (k == "TvmScreenCapture:%s") {
        // An empty name detaches the screen. The name is stored before the attach is tried, so
        // ScreenCaptureName() gives the new name even when attaching fails.
        screenCapture_ = text(args);
        return screenCapture_.empty() ? local_->DetachScreen() : local_->AttachScreen(screenCapture_);
    }
    if (k == "TvmVideoMergeMode:%d")
        return local_->SetVideoMergeMode(va_arg(args, int));
    if (k == "TvmVideoCapture:%s %d") {
        const std::string name = text(args);
        return local_->SetVideoCapturer(name, va_arg(args, int));
    }
    if (k == "TvmVideoAsScreen:%d")
        return local_->SetVideoAsScreen(flag());
    if (k == "TvmMediaMergeConfig:%d %d %d") {
        // Values are read into variables first because C++ does not fix the order in which call
        // arguments are evaluated: two reads inside one call could swap layer and rate.
        // Declarations in one statement do run left to right.
        const int layer = va_arg(args, int), rate = va_arg(args, int);
        return local_->setVideoRecvMergeConfig(layer, rate, flag());
    }
    if (k == "TvmMediaMergeMode:%d")
        return local_->setVideoRecvMergeMode(va_arg(args, int));
    if (k == "TvmMediaMergeKeyInterval:%d")
        return local_->setVideoRecvMergeKeyInterval(va_arg(args, int));
    if (k == "TvmMediaMergeMode_i:%d %d %s %d %d") {
        const int mode = va_arg(args, int), scs = va_arg(args, int);
        const std::string zoom = text(args);
        const int perRow = va_arg(args, int);
        return local_->setVideoRecvMergeMode_i(mode, scs, zoom, perRow, va_arg(args, int));
    }
    if (k == "TvmMediaMergeCapture:%d")
        return local_->setVideoRecvMergeCapturer(flag());
    if (k == "TvmFileAsMicrophone:%s %d %d" || k == "TvmFileAsMicrophoneTime:%s %d %d %d %d") {
        const std::string path = text(args);
        const bool loop = flag(), mix = flag();
        // The length tells the two keys apart: the plain one has 28 characters, the timed one 38.
        // For the plain key start and stop must not be read, since the caller never passed them.
        const bool timed = k.size() > 29;
        const uint32_t start = timed ? static_cast<uint32_t>(va_arg(args, int)) : 0;
        const uint32_t stop = timed ? static_cast<uint32_t>(va_arg(args, int)) : 0;
        return local_->setFileAsMicrophone(path, loop, mix, start, stop);
    }
    if (k == "TvmFileAsMicrophonePause:%d")
        return local_->suspendFileAsMicrophone(flag());
    if (k == "TvmFileAsMicrophoneSpeed:%f")
        return local_->setFileAsMicrophoneSpeed(static_cast<float>(va_arg(args, double)));
    if (k == "TvmDisableRender:%d") {
        renderDisabled_ = flag();
        return 0;
    }
    if (k == "TvmP2PMode:%d") {
        const bool on = flag();
        p2p_ = on;
        channels_.SetPeerToPeer(on);
        return 0;
    }
    if (k == "TvmMediaMergeConfig_i:%d %d %d %d") {
        const int w = va_arg(args, int), h = va_arg(args, int), a = va_arg(args, int), b = va_arg(args, int);
        // Width is rounded down to a multiple of 16 and height to a multiple of 8: 1366 by 766
        // becomes 1360 by 760, and a width below 16 becomes 0. The last value counts only from 100
        // up: 99 is passed as 0, 100 as 100.
        return local_->setVideoRecvMergeConfig_i(w / 16 * 16, h / 8 * 8, a, b < 100 ? 0 : b);
    }
    if (k == "TvmVideoMergeScreen:%s" || k == "TvmVideoMergeFocus:%s") {
        const bool screen = k == "TvmVideoMergeScreen:%s";
        std::string id = text(args);
        {
            // Covers the ids only and is released before the stream manager and local actor are
            // called, so their locks are not taken under this one.
            fenra::Lock hold(idLock_.handle());
            (screen ? mergeScreenId_ : mergeFocusId_) = id;
            // With an empty id the stored room id (screen key) or sharer id (focus key) is used
            // for this call. The merge member itself stays empty, which keeps "none chosen" apart
            // from a chosen id that happens to be the same.
            if (id.empty())
                id = screen ? screenRoomId_ : screenSharerId_;
        }
        // The capturer is updated whatever this returned, but the caller gets the stream manager's
        // result.
        const int r = screen ? streams_.SetMergeScreenVideo(id, -1) : streams_.SetMergeFocusVideo(id, -1);
        local_->updateVideoRecvMergeCapturer();
        return r;
    }
    if (k == "TvmMediaProfile:%s") {
        // As data: a '%' in the text is an ordinary character.
        plon::json_o profile("%s", text(args));
        // The profile is filled before the local actor gets its address, so the actor is handed
        // the new settings. It receives the address of the member, not of the json object, which
        // ends with this branch.
        profile_.setProfile(&profile);
        local_->SetMediaProfile(&profile_);
        local_->SetStreamManager(&streams_);
        return 0;
    }
    if (k == "TvmScreenParam:%s") {
        plon::json_o params("%s", text(args));
        return profile_.setScreenParams(&params);
    }
    if (k == "TvmSrtpKeys:%s") {
        plon::json_o keys("%s", text(args));
        return profile_.setSrtpKeys(&keys);
    }
    if (k == "TvmReleaseMode:%d") {
        plon::setLogLevel(flag() ? -17 : -1, false);
        return 0;
    }
    if (k == "TvmDspSpkMute:%d")
        return streams_.setSpkMute(flag());
    if (k == "TvmDspRxAnr:%d %d") {
        const bool on = flag();
        return streams_.setRxAnr(on, va_arg(args, int));
    }
    if (k == "TvmDspMicMute:%d")
        return local_->setMicMute(flag());
    if (k == "TvmNetwMtu:%d") {
        profile_.setMtu(va_arg(args, int));
        return 0;
    }
    if (k == "TvmMinSndRecvBWE:%d %d" || k == "TvmMaxSndRecvBWE:%d %d") {
        const int send = va_arg(args, int), recv = va_arg(args, int);
        // Both keys begin with "TvmM", so the fifth character decides: 'a' in "TvmMax..." passes
        // true, 'i' in "TvmMin..." passes false.
        profile_.setSendRecvBwe(k[3] == 'M' && k[4] == 'a', send, recv);
        return 0;
    }
    if (k == "TvmVideoAspect:%d %f") {
        const bool on = flag();
        return local_->SetVideoAspect(on, static_cast<float>(va_arg(args, double)));
    }
    if (k == "TvmFecRedLevel:%d %d") {
        const int audio = va_arg(args, int), video = va_arg(args, int);
        profile_.setFecLevel(audio, video);
        return 0;
    }
    if (k == "TvmMediaRecordSync:%d") {
        streams_.SetAudioVideoSync(flag());
        return 0;
    }
    if (k == "TvmVideoSendProtect:%d")
        return local_->setVideoProtect(flag());
    if (k == "TvmJsonStatsParam:%d %d %d %s") {
        const int on = va_arg(args, int), interval = va_arg(args, int), level = va_arg(args, int);
        const char *endpoint = va_arg(args, const char *);
        return actors_.setStatsParam(on != 0, interval, level, endpoint ? endpoint : "");
    }
    known = false;
    return kErrKey;
}

// The values are output pointers whatever the key text suggests: "%s" takes a char buffer and "%d"
// an int pointer. No buffer size is passed, so the caller must provide 8192 bytes for the profile
// and 48 for the sizes.
int tvm_client_impl::getKey(const std::string &k, va_list args, bool &known)
{
    if (k == "TvmMediaProfile:%s") {
        char *out = va_arg(args, char *);
        const std::string profile = profile_.getProfile(true);
        // A profile that is too long is refused, not cut, as a shortened text would no longer be
        // complete. A null buffer returns the same -30111. The longest accepted text, 8191
        // characters, fills 8192 bytes with its 0.
        if (!out || profile.size() > kProfileTextMax)
            return kErrTooLong;
        std::memcpy(out, profile.c_str(), profile.size() + 1);
        TVM_LOG(plon::kLogInfo, "%s TvmMediaProfile:%s", "GetConfig", out);
        return 0;
    }
    if (k == "TvmProfileType:%d") {
        int *out = va_arg(args, int *);
        if (!out)
            return keys::kErrArgument;
        *out = profile_.getVideoLayerProfileType();
        TVM_LOG(plon::kLogInfo, "%s TvmProfileType:%d", "GetConfig", *out);
        return 0;
    }
    if (k == "TvmVideoSizes:%s") {
        char *out = va_arg(args, char *);
        if (!out)
            return keys::kErrArgument;
        const plon::tagPLON_SVC_OPTS &o = *profile_.getSVCLayersProfile();
        // Each number held to five digits: at most 47 characters and the 0.
        int v[8] = {};
        // The highest layer comes first and missing layers stay 0, so a layer's position never
        // depends on how many there are. With two layers, 320x180 as layer 0 and 640x360 as layer
        // 1, the text is "0 0 0 0 640 360 320 180".
        for (int layer = 3, at = 0; layer >= 0; --layer, at += 2)
            if (layer < o.spatialLayers) {
                v[at] = std::clamp(o.layers[layer].width, 0, 99999);
                v[at + 1] = std::clamp(o.layers[layer].height, 0, 99999);
            }
        std::snprintf(out, kVideoSizesMax, "%d %d %d %d %d %d %d %d", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        TVM_LOG(plon::kLogInfo, "%s TvmVideoSizes:%s", "GetConfig", out);
        return 0;
    }
    known = false;
    return kErrGetKey;
}

} // namespace tvmc

// Several keys here also exist in setKey; there they act on one client's actor or streams, here
// directly on the engine. Engine failures reach the caller as -30004, with the details of a
// negative result in the last error.
int tvm_handle::SetEnvironment(const std::string &k, va_list args)
{
    using tvmc::mmeApi;
    using tvmc::StreamManager;
    const tvmc::MmeApi &e = mmeApi();
    const uint32_t all = 0xFFFFFFFFu;
    const auto flag = [&] { return va_arg(args, int) != 0; };
    // Keeps the low eight bits only: 256 becomes 0 and -1 becomes 255.
    const auto byte = [&] { return static_cast<uint8_t>(va_arg(args, int)); };
    if (k == "TvmDspEnable:%d") {
        const int on = va_arg(args, int);
        const int aec = e.Mvc_DspSetAecEnable(on);
        // An AEC failure is recorded before the ANR call, which could replace the engine's last
        // error. ANR is still set after such a failure, and OR-ing the results keeps either one: 0
        // and -1 give -1, hence -30004.
        if (aec < 0)
            tvmc::keys::engineResult(aec, __LINE__);
        return tvmc::keys::engineResult(aec | e.Mvc_DspSetAnrEnable(on), __LINE__);
    }
    if (k == "TvmDspTxAnr:%d %d") {
        const int on = va_arg(args, int);
        const uint8_t mode = byte();
        int r = e.Mvc_DspSetAnrEnable(on);
        if (r == 0)
            r = e.Mvc_DspSetAnrMode(mode);
        return tvmc::keys::engineResult(r, __LINE__);
    }
    if (k == "TvmDspMicAgc:%d %d") {
        const int on = va_arg(args, int), level = va_arg(args, int);
        int r = e.Mvc_DspSetAgcEnable(on);
        // The level is applied only when switching on and only after the enable succeeded; when
        // switching off it is read but ignored.
        if (on && r == 0) {
            // Maps the level onto a falling scale from 31 to 0, truncated: 1 gives 30, 50 gives
            // 15, and 100 or more gives 0. Anything below 1 gives 31, so the value is never
            // negative when cast to unsigned.
            const int target = level < 1 ? 31 : static_cast<int>(std::min(level, 100) / -3.226 + 31);
            r = e.Mvc_DspSetAgcTgt(static_cast<uint32_t>(target));
        }
        return tvmc::keys::engineResult(r, __LINE__);
    }
    if (k == "TvmDspMicAgcGain:%d") {
        const int gain = va_arg(args, int);
        // Negative gains become 0 before the narrowing; otherwise -1 would turn into 65535.
        return tvmc::keys::engineResult(e.Mvc_DspSetAgcGain(static_cast<uint16_t>(std::max(gain, 0))), __LINE__);
    }
    if (k == "TvmFileAsMicrophone:%s %d %d" || k == "TvmFileAsMicrophoneTime:%s %d %d %d %d") {
        const bool timed = k.size() > 29;
        const std::string path = tvmc::keys::text(args);
        const bool loop = flag(), mix = flag();
        const unsigned start = timed ? static_cast<unsigned>(va_arg(args, int)) : 0;
        const unsigned stop = timed ? static_cast<unsigned>(va_arg(args, int)) : 0;
        const uint8_t type = static_cast<uint8_t>(StreamManager::GetAudioFileType(path));
        int r;
        // The order of the tests matters. An empty path stops playback whatever else was passed. A
        // time range comes before mix because the timed call takes mix as an argument too. A timed
        // key with 0 and 0 behaves like the plain key.
        if (path.empty())
            r = e.Mvc_SndSendStop(all);
        else if (start || stop)
            r = e.Mvc_SndSendStartByTime(all, path.c_str(), type, loop, mix, start, stop);
        else if (mix)
            r = e.Mvc_SndSendStartX(all, path.c_str(), type, 0, loop, 1);
        else
            r = e.Mvc_SndSendStartXX(all, path.c_str(), type, loop);
        return tvmc::keys::engineResult(r, __LINE__);
    }
    if (k == "TvmPlayFileToSpeaker:%s %d") {
        const std::string path = tvmc::keys::text(args);
        const int once = va_arg(args, int);
        if (path.empty())
            return tvmc::keys::engineResult(e.Mvc_SndPlayStop(), __LINE__);
        // Opened only to see whether it can be read, then closed, as the engine opens by path.
        // This gives a missing file its own -30009 instead of the general engine error.
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
        } else {
            TVM_LOG(plon::kLogFatal, "file not exist error");
            return tvmc::keys::kErrNoFile;
        }
        const uint8_t type = static_cast<uint8_t>(StreamManager::GetAudioFileType(path));
        // The value is inverted for the engine: 0 passes true, anything else false.
        return tvmc::keys::engineResult(e.Mvc_SndPlayStartX(path.c_str(), type, 0, once == 0, 0, 0), __LINE__);
    }
    if (k == "TvmPlayFileToSpeakerSpeed:%f") {
        const float speed = static_cast<float>(va_arg(args, double));
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // 0.5 and 2.0 themselves are accepted.
        if (!(speed >= 0.5f && speed <= 2.0f))
            return tvmc::keys::kErrArgument;
        return tvmc::keys::engineResult(e.Mvc_SndPlaySetSpeed(speed), __LINE__);
    }
    if (k == "TvmDspSpkGain:%d")
        return tvmc::keys::engineResult(e.Mvc_DspSetSpkAgcGain(static_cast<uint32_t>(std::clamp(va_arg(args, int), 0, 90))),
                                  __LINE__);
    if (k == "TvmDspSpkMute:%d")
        return tvmc::keys::engineResult(e.Mvc_SetPlay(all, va_arg(args, int) == 0), __LINE__);
    if (k == "TvmDspMicMute:%d")
        return tvmc::keys::engineResult(e.Mvc_SetRec(all, va_arg(args, int) == 0), __LINE__);
    if (k == "TvmDevSpkId:%s")
        return tvmc::keys::engineResult(e.Mvc_DevSetOutput(tvmc::keys::text(args)), __LINE__);
    if (k == "TvmDevMicId:%s")
        return tvmc::keys::engineResult(e.Mvc_DevSetInput(tvmc::keys::text(args)), __LINE__);
    if (k == "TvmDspSpkScale:%d") {
        const int db = va_arg(args, int);
        // Turns tenths of a power of ten into a factor: 0 gives 1, 10 gives 10, -10 gives 0.1. The
        // division is done in float, since in int 3 / 10 would be 0.
        return tvmc::keys::engineResult(e.Mvc_SpkSetScale(all, std::pow(10.0f, static_cast<float>(db) / 10.0f)), __LINE__);
    }
    if (k == "TvmDspAECMode:%d")
        return tvmc::keys::engineResult(e.Mvc_DspSetAecMode(byte()), __LINE__);
    if (k == "TvExternalApmEnable:%d")
        return tvmc::keys::engineResult(e.Mvc_EnableExtApm(va_arg(args, int)), __LINE__);
    if (k == "TvmDspHowlSuppMode:%d")
        return tvmc::keys::engineResult(e.Mvc_DspSetAecSelfCancellationMode(byte()), __LINE__);
    if (k == "TvmSingleTalkSupressMode:%d")
        return tvmc::keys::engineResult(e.Mvc_DspSetAecSingletalkSuppMode(byte()), __LINE__);
    if (k == "TvmVideoCodecImpl:%s") {
        tvmc::keys::copyName(StreamManager::_videoCodecImpl, tvmc::keys::text(args));
        return 0;
    }
    if (k == "TvmVideoCodecSpeed:%s") {
        tvmc::keys::copyName(StreamManager::_videoCodecSpeed, tvmc::keys::text(args));
        return 0;
    }
    if (k == "TvmVideoEncoderCapacityProbe:%d") {
        StreamManager::VideoSetEncoderCapacityProbe(va_arg(args, int));
        return 0;
    }
    if (k == "TvmAudioJitterBufferParam:%d %d") {
        const int delay = va_arg(args, int), maxSize = va_arg(args, int);
        // Both values are checked before either is stored, so a refused call leaves the earlier
        // pair in place. The delay may be 0 to 1000 inclusive; the size must be at least 1.
        if (delay < 0 || delay > 1000 || maxSize <= 0)
            return tvmc::keys::kErrArgument;
        StreamManager::_iDelay = delay;
        StreamManager::_iMaxSize = maxSize;
        return 0;
    }
    return tvmc::tvm_client_impl::kErrKey;
}

namespace tvmc {

const char *configKeyFormat(const std::string &name)
{
    // Names that exist both as client and as environment keys are listed once, among the client
    // keys. The texts must match those compared in setKey and SetEnvironment character for
    // character, or the format returned here would be an unknown key there.
    static const char *const kFormats[] = {
        // Client keys.
        "TvmScreenCapture:%s", "TvmVideoMergeMode:%d", "TvmVideoCapture:%s %d", "TvmDisableRender:%d",
        "TvmVideoAsScreen:%d", "TvmP2PMode:%d", "TvmMediaMergeConfig:%d %d %d", "TvmMediaMergeConfig_i:%d %d %d %d",
        "TvmMediaMergeMode:%d", "TvmMediaMergeKeyInterval:%d", "TvmMediaMergeMode_i:%d %d %s %d %d",
        "TvmJsonStatsParam:%d %d %d %s", "TvmMediaMergeCapture:%d", "TvmVideoMergeScreen:%s",
        "TvmVideoMergeFocus:%s", "TvmFileAsMicrophone:%s %d %d", "TvmFileAsMicrophoneTime:%s %d %d %d %d",
        "TvmFileAsMicrophonePause:%d", "TvmFileAsMicrophoneSpeed:%f", "TvmMediaProfile:%s", "TvmScreenParam:%s",
        "TvmSrtpKeys:%s", "TvmReleaseMode:%d", "TvmDspSpkMute:%d", "TvmDspRxAnr:%d %d", "TvmDspMicMute:%d",
        "TvmNetwMtu:%d", "TvmMinSndRecvBWE:%d %d", "TvmMaxSndRecvBWE:%d %d", "TvmVideoAspect:%d %f",
        "TvmFecRedLevel:%d %d", "TvmMediaRecordSync:%d", "TvmVideoSendProtect:%d",
        // Environment keys.
        "TvmDspEnable:%d", "TvmDspTxAnr:%d %d", "TvmDspMicAgc:%d %d", "TvmDspMicAgcGain:%d",
        "TvmPlayFileToSpeaker:%s %d", "TvmPlayFileToSpeakerSpeed:%f", "TvmDspSpkGain:%d", "TvmDevSpkId:%s",
        "TvmDevMicId:%s", "TvmDspSpkScale:%d", "TvmDspAECMode:%d", "TvExternalApmEnable:%d",
        "TvmDspHowlSuppMode:%d", "TvmSingleTalkSupressMode:%d", "TvmVideoCodecImpl:%s", "TvmVideoCodecSpeed:%s",
        "TvmVideoEncoderCapacityProbe:%d", "TvmAudioJitterBufferParam:%d %d",
    };
    // The ':' test demands the whole name: "TvmMediaMergeMode" passes over
    // "TvmMediaMergeMode_i:..." because '_' follows there. An empty name matches nothing, as no
    // format starts with ':'. The pointer returned is to static text and must not be freed.
    for (const char *f : kFormats)
        if (std::strncmp(f, name.c_str(), name.size()) == 0 && f[name.size()] == ':')
            return f;
    return nullptr;
}

} // namespace tvmc
