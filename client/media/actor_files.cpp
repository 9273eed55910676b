// The local actor's files as sources (an audio file as or with the
// microphone, a video file as the camera) and the application's tap on the
// recorded microphone audio.
#include <cstdio>

#include "client/media/actor.h"
#include "utils/plon/plon_log.h"

namespace tvmc {

namespace {

int fileResult(int r, const char *operation, int line)
{
    return engineCallResult(r, operation, __FILE__, line);
}

// Success is 0 or more here.
int positionResult(int r, const char *operation, int line)
{
    // A positive result is folded to 0, so callers see 0 or an error: 7 becomes 0, while -1 goes
    // to reportEngineFailure.
    return r < 0 ? reportEngineFailure(operation, __FILE__, line) : 0;
}

bool readable(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

} // namespace

// Starts the file that setFileAsMicrophone stored, also when that call returned kErrNoAudioStream
// because there was no stream yet.
void LocalActor::startFileOnNewStream(uint32_t stream)
{
    std::string path;
    bool loop, mix;
    {
        // The three settings are copied together, so a concurrent change can't mix one file's path
        // with another's flags, and the engine is called without the lock.
        fenra::Lock hold(fileLock_.handle());
        path = micFile_;
        loop = fileLoop_;
        mix = fileMix_;
    }
    if (path.empty())
        return;
    const uint8_t type = static_cast<uint8_t>(StreamManager::GetAudioFileType(path));
    const int r = mix ? mmeApi().Mvc_SndSendStartX(stream, path.c_str(), type, 0, loop ? 1 : 0, 1)
                      : mmeApi().Mvc_SndSendStartXX(stream, path.c_str(), type, loop ? 1 : 0);
    fileResult(r, mix ? "Mvc_SndSendStartX" : "Mvc_SndSendStartXX", __LINE__);
}

// Returns the stream id when a file was started or stopped, 0 when the path is the one already
// set, else an error code. The lock is held to the end, so two calls can't interleave their stop
// and start.
int LocalActor::setFileAsMicrophone(const std::string &path, bool loop, bool mix, uint32_t start, uint32_t stop)
{
    fenra::Lock hold(fileLock_.handle());
    if (path == micFile_)
        return 0;
    // Tested before anything changes: an unreadable path leaves the current file stored and
    // playing. An empty path skips the test, as it means no file.
    if (!path.empty() && !readable(path)) {
        TVM_LOG(1, "file not exist error");
        return kErrNoFile;
    }
    const MmeApi &api = mmeApi();
    const uint32_t stream = m_iAudioStreamId.load();
    if (stream && !micFile_.empty())
        api.Mvc_SndSendStop(stream);
    // Stored before the stream test, so that startFileOnNewStream finds the settings later.
    micFile_ = path;
    fileLoop_ = loop;
    fileMix_ = mix;
    if (!stream) {
        TVM_LOG(1, "local audio stream has not created");
        return kErrNoAudioStream;
    }
    int r;
    const char *operation;
    if (!path.empty()) {
        const uint8_t type = static_cast<uint8_t>(StreamManager::GetAudioFileType(path));
        // Either time being set picks the timed start: start 0 with stop 5000 comes here, while 0
        // and 0 leaves the choice to mix.
        if (start != 0 || stop != 0) {
            operation = "Mvc_SndSendStartByTime";
            r = api.Mvc_SndSendStartByTime(stream, path.c_str(), type, loop ? 1 : 0, mix ? 1 : 0, start, stop);
        } else if (mix) {
            operation = "Mvc_SndSendStartX";
            r = api.Mvc_SndSendStartX(stream, path.c_str(), type, 0, loop ? 1 : 0, 1);
        } else {
            operation = "Mvc_SndSendStartXX";
            r = api.Mvc_SndSendStartXX(stream, path.c_str(), type, loop ? 1 : 0);
        }
    } else {
        operation = "Mvc_SndSendStop";
        r = api.Mvc_SndSendStop(stream);
    }
    const int e = fileResult(r, operation, __LINE__);
    return e != 0 ? e : static_cast<int>(stream);
}

int LocalActor::suspendFileAsMicrophone(bool pause)
{
    const uint32_t stream = m_iAudioStreamId.load();
    if (!stream)
        return kErrNoAudioStream;
    return positionResult(mmeApi().Mvc_SndSendSuspend(stream, pause ? 1 : 0), "Mvc_SndSendSuspend", __LINE__);
}

int LocalActor::setFileAsMicrophoneSpeed(float speed)
{
    // A negated range, so that NaN, which fails both comparisons, is refused too; 0.5 and 2.0
    // themselves pass.
    if (!(speed >= 0.5f && speed <= 2.0f))
        return kErrBadArgument;
    const uint32_t stream = m_iAudioStreamId.load();
    if (!stream)
        return kErrNoAudioStream;
    return positionResult(mmeApi().Mvc_SndSendSetSpeed(stream, speed), "Mvc_SndSendSetSpeed", __LINE__);
}

int LocalActor::setAudioPlayMark(bool on, const struct tagMVC_AUDIO_PLAY_MARK *marks, int count)
{
    const uint32_t stream = m_iAudioStreamId.load();
    if (!stream)
        return kErrNoAudioStream;
    return positionResult(mmeApi().Mvc_SetAudioPlayMark(stream, on ? 1 : 0, marks, count), "Mvc_SetAudioPlayMark",
                      __LINE__);
}

int LocalActor::getAudioPlayPosition(uint32_t *out)
{
    const uint32_t stream = m_iAudioStreamId.load();
    if (!stream)
        return kErrNoAudioStream;
    if (!out)
        return kErrBadArgument;
    return positionResult(mmeApi().Mvc_GetSendFilePosition(stream, out), "Mvc_GetSendFilePosition", __LINE__);
}

// Needs the audio stream first, as its id goes to the engine with the path.
int LocalActor::OpenFileAsCamera2(const std::string &path, int option)
{
    const uint32_t stream = m_iAudioStreamId.load();
    if (!stream)
        return kErrNoAudioStream;
    return fileResult(mmeApi().Mvd_FilePlayAsCamera(path.c_str(), stream, option), "Mvd_FilePlayAsCamera", __LINE__);
}

int LocalActor::SetRecordFilter(void *cookie, PFN_RECORDFILTER fn)
{
    // Not the file lock: the engine's thread runs the filter while a file call may wait for it.
    fenra::Lock hold(filterLock_.handle());
    // Cookie and function change under one lock, so recordFilter can't pair a new function with an
    // old cookie. A null function ends the tap.
    recordFilterCookie_ = cookie;
    recordFilter_ = fn;
    return 0;
}

void LocalActor::recordFilter(unsigned long cookie, uint32_t stream, int16_t *samples, int bytes, int rate,
                              int channels)
{
    auto *self = reinterpret_cast<LocalActor *>(cookie);
    // Samples of a stream other than the current audio stream are dropped.
    if (!self || stream != self->m_iAudioStreamId.load())
        return;
    PFN_RECORDFILTER fn;
    void *user;
    {
        // Only the copy is made under the lock: the filter runs without it and may call
        // SetRecordFilter itself.
        fenra::Lock hold(self->filterLock_.handle());
        fn = self->recordFilter_;
        user = self->recordFilterCookie_;
    }
    if (fn)
        fn(user, self->m_actorId.c_str(), samples, bytes, rate, channels);
}

} // namespace tvmc
