/*
 * Drives one voice-processing unit through four states held in audioState_: 0 no unit, 1 created,
 * 2 initialised, 3 running. Two kinds of caller share it, told apart by audioUsage_: 1 for the
 * stream starts and stops, 2 for the external control that walks the states step by step. Samples
 * flow on the unit's own thread, from recordIncoming to the core and from the core through
 * playoutProcess, gated by the recording_ and playing_ flags. Notifications and a main-queue tick
 * come in through the anchor and end in a restart, a full rebuild or an error post. Steps up must
 * run in order and steps down in reverse, with the lock held.
 */
#include "zez/ios/zez_audio_std.h"

#include <json-c/json.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/audio/audio_session.h"
#include "platform/audio/voice_processing_unit.h"
#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "zez/ios/zez_api.h"
#include "zez/zez_internal.h"

namespace zez::ios {

namespace {

using wexo::platform::AudioSession;
using wexo::platform::AudioStreamFormat;
using wexo::platform::NotificationCenter;
using wexo::platform::VoiceProcessingUnit;

const char kVoiceIO[] = "VoiceIO";
// Success is 0 throughout, and callers chain steps with "if (int r = step())", so a code added
// here must not be 0.
constexpr int kErrAlreadyInput = -11002;
constexpr int kErrAlreadyOutput = -11006;
constexpr int kErrOutputNotStart = -11301;
constexpr int kErrInputNotStart = -11302;
constexpr int kErrRenderProperty = -11307;
constexpr int kErrIoProperty = -11308;
constexpr int kErrSessionActive = -11309;
constexpr int kErrCategory = -11310;
constexpr int kErrNoUnit = -11313;
constexpr int kErrInitAttempts = -11315;
constexpr int kErrUnitStart = -11316;
constexpr int kErrUsage = -11317;
constexpr int kErrState = -11318;
// A size in bytes, not samples: the block below holds 10240 / 2 = 5120 samples.
constexpr int kMacSpeakerBytes = 10240;

// One block of 16-bit speaker samples on the Mac path.
int16_t g_macSpeaker[kMacSpeakerBytes / 2];

// Shared by the whole process, not per device. Null selects the real sleep.
std::atomic<void (*)(int)> g_pause{nullptr};
void pauseMs(int ms)
{
    if (auto fn = g_pause.load())
        fn(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void post(const char *name, std::string userInfo)
{
    std::string n(name);
    // The block owns copies of both strings, so it does not depend on the caller's pointer when it
    // runs on the main queue.
    Zez::callUIBlock([n, userInfo] { NotificationCenter::defaultCenter().post(n, userInfo); });
}

// The text goes into the JSON unescaped, so it must not contain a quote or a backslash.
void postAudioError(const char *text)
{
    post("ZezAudioErrorOccurred", std::string("{\"") + ZezAudioError + "\":\"" + text + "\"}");
}

// An integer member of a JSON object text, or `otherwise`.
int64_t jsonInt(const std::string &text, const char *key, int64_t otherwise)
{
    // Text that does not parse gives null, and the answer is then `otherwise`, as it is for a
    // missing key or a member that is not a number. The member is borrowed from its parent, so
    // releasing the root is enough, and releasing null is allowed.
    json_object *obj = json_tokener_parse(text.c_str());
    int64_t v = otherwise;
    json_object *member = nullptr;
    if (obj && json_object_is_type(obj, json_type_object) && json_object_object_get_ex(obj, key, &member) &&
        (json_object_is_type(member, json_type_int) || json_object_is_type(member, json_type_double)))
        v = json_object_get_int64(member);
    json_object_put(obj);
    return v;
}

// Uncompressed mono has one frame per packet, so the packet and frame sizes must stay equal: 2
// bytes for 16 bits, 4 bytes for 32 bits.
AudioStreamFormat monoFormat(int rate, bool float32)
{
    AudioStreamFormat f;
    f.sampleRate = rate;
    f.formatFlags = 0xc;
    f.bytesPerPacket = float32 ? 4 : 2;
    f.framesPerPacket = 1;
    f.bytesPerFrame = float32 ? 4 : 2;
    f.channelsPerFrame = 1;
    f.bitsPerChannel = float32 ? 32 : 16;
    return f;
}

// Only the low four bits choose the mode; configAudioSession reads mixing and ducking from the top
// two. The initial 0x80000002 gives 2 here, voice chat.
const char *modeName(int32_t mode)
{
    switch (mode & 0xF) {
    case 2: return wexo::platform::kAudioSessionModeVoiceChat;
    case 3: return wexo::platform::kAudioSessionModeVideoChat;
    default: return wexo::platform::kAudioSessionModeDefault;
    }
}

} // namespace

// Passing null brings the real sleep back.
void ZezAudioStd::setPauseHook(void (*pause)(int ms)) { g_pause.store(pause); }

namespace {
// Calls of each anchor running on this thread (a terminate from inside one
// does not wait for itself).
thread_local std::vector<std::pair<const void *, int>> t_through;

// The entry for an anchor is added at depth 0 the first time a thread asks for it. The result is a
// reference so that the caller can count up and down in place.
int &throughDepth(const void *a)
{
    for (auto &d : t_through)
        if (d.first == a)
            return d.second;
    t_through.emplace_back(a, 0);
    return t_through.back().second;
}
} // namespace

// The count must go up before the device pointer is read. Terminating clears the pointer and then
// reads the count, so either this call sees null and skips f, or the terminating thread sees the
// call and waits for it. Swapping the two lines would let f run on a device that is already being
// torn down. The per-thread depth records how many of these calls belong to the current thread.
template <class F> void ZezAudioStd::through(const std::shared_ptr<Anchor> &a, F f)
{
    int &depth = throughDepth(a.get());
    a->inFlight.fetch_add(1);
    depth++;
    if (ZezAudioStd *d = a->dev.load())
        f(d);
    depth--;
    a->inFlight.fetch_sub(1);
}

ZezAudioStd::ZezAudioStd() : anchor_(std::make_shared<Anchor>())
{
    anchor_->dev.store(this);
    auto &nc = NotificationCenter::defaultCenter();
    // The handlers capture this shared pointer and not the device, so the anchor stays valid for a
    // handler that fires after the device has gone; it then finds null.
    auto a = anchor_;
    observers_.push_back(nc.addObserver(wexo::platform::kAudioSessionInterruptionNotification,
                                        [a](const wexo::platform::Notification &n) {
                                            through(a, [&](ZezAudioStd *d) { d->audioInterruption(n.userInfo); });
                                        }));
    observers_.push_back(nc.addObserver(wexo::platform::kAudioSessionMediaServicesResetNotification,
                                        [a](const wexo::platform::Notification &) {
                                            through(a, [](ZezAudioStd *d) { d->mediaServicesWereReset(); });
                                        }));
    observers_.push_back(nc.addObserver(wexo::platform::kAudioSessionRouteChangeNotification,
                                        [a](const wexo::platform::Notification &n) {
                                            through(a, [&](ZezAudioStd *d) { d->routeChangeHandler(n.userInfo); });
                                        }));
    observers_.push_back(nc.addObserver(wexo::platform::kApplicationDidBecomeActiveNotification,
                                        [a](const wexo::platform::Notification &) {
                                            through(a, [](ZezAudioStd *d) { d->didBecomeActive(); });
                                        }));
    // The start check has no timer of its own: this tick looks at its due time, so it runs roughly
    // up to 100 ms late.
    tick_ = wexo::platform::MainQueue::instance().addTick(std::chrono::milliseconds(100), [a] {
        through(a, [](ZezAudioStd *d) { d->pollTimers(); });
    });
    // No query tells whether an iOS app runs on a Mac here: the float speaker path stays off.
}

ZezAudioStd::~ZezAudioStd()
{
    // This may be the second call, after an explicit terminate. The observer list, the tick and
    // the unit state are empty by then, so it finds nothing left to release.
    AudioDeviceTerminate();
}

ZezAudioStd::State ZezAudioStd::state() const
{
    // The lock keeps the session and stream fields consistent with each other. muteDetectCount_ is
    // written by the unit's thread without it and can move while the copy is made.
    std::lock_guard<std::recursive_mutex> l(mu_);
    return State{audioUsage_, audioState_, audioSampleRate_, cfgSampleRate_, mode_, muteDetectCount_,
                 active_, interrupted_, aec_, agc_, playing_, recording_};
}

int ZezAudioStd::AudioSessionSetMode(uint32_t mode)
{
    // The value is only stored and recorded. A running session keeps its category and options
    // until the next configAudioSession. Setting the current value again records nothing.
    if (static_cast<int32_t>(mode) != mode_.load()) {
        mode_ = static_cast<int32_t>(mode);
        int ids[1] = {6};
        int values[1] = {static_cast<int>(mode)};
        Zez_KelvraRecord(ids, values, 1, 0);
    }
    return 0;
}

int ZezAudioStd::AudioOutputGetName(int, char *id, char *name)
{
    // The index is ignored since there is one device. A caller may pass null for either buffer,
    // and a buffer it does pass must hold 512 bytes.
    if (id)
        snprintf(id, 512, "%s", kVoiceIO);
    if (name)
        snprintf(name, 512, "%s", kVoiceIO);
    return 0;
}

int ZezAudioStd::AudioInputGetName(int index, char *id, char *name) { return AudioOutputGetName(index, id, name); }

// ---- session and unit steps ----

int ZezAudioStd::configAudioSession()
{
    Zez_LogInfo("configAudioSession");
    AudioSession &session = AudioSession::shared();
    // Read once, because AudioSessionSetMode can change it without the lock; the flags and the
    // mode name must come from the same value.
    const int32_t mode = mode_;
    const uint32_t flags = static_cast<uint32_t>(mode);
    // Any of the three means the microphone side is needed. createAudioUnit tests the same
    // condition, and the two must stay in step, or the unit would enable an input that the
    // category does not cover.
    if (aec_ || agc_ || recording_) {
        const bool mix = flags & 0x80000000u;
        const bool duck = flags & 0x40000000u;
        // Ducking counts only together with mixing. Mode 0x00000002 gives 0x64, 0x80000002 gives
        // 0x65 and 0xC0000002 gives 0x67; 0x40000002 has no mix bit and gives 0x64.
        uint32_t options = !mix ? 0x64 : (duck ? 0x67 : 0x65);
        uint32_t newFlags = flags;
        const char *category = wexo::platform::kAudioSessionCategoryPlayAndRecord;
        int r = session.setCategory(category, modeName(mode), options);
        // Bit 0x1 is the mixing option. If the first try already had it, a second would repeat the
        // same request, so the refusal is final.
        if (r != 0 && !(options & 0x1)) {
            Zez_LogWarn("setCategory with mode Failed, try MixWithOthers");
            options = duck ? 0x67 : 0x65;
            r = session.setCategory(category, modeName(mode), options);
            if (r == 0)
                newFlags |= 0x80000000u;
        }
        if (r != 0) {
            ZEZ_ERROR_LINE(kErrCategory, "setCategory(%s) with mode(%s):0X%X %s", category, modeName(mode), r,
                           "category refused");
            return kErrCategory;
        }
        // Tells listeners that mixing was forced on: mode 2 is posted as "2147483650", which is
        // 0x80000002. mode_ keeps what was requested, so the next configuration tries without
        // mixing first.
        if (newFlags != flags)
            post("ZezAudioSessionMode", std::to_string(newFlags));
    } else {
        // The output-only case ignores the mode flags altogether.
        const int r = session.setCategory(wexo::platform::kAudioSessionCategoryPlayback,
                                          wexo::platform::kAudioSessionModeDefault, 0);
        if (r != 0) {
            ZEZ_ERROR_LINE(kErrCategory, "setCategory(playback):0X%X %s", r, "category refused");
            return kErrCategory;
        }
    }
    // The rate is a wish, so a refusal is only logged. initAudioUnit later reads the rate the
    // session really has and uses that.
    if (cfgSampleRate_ > 0) {
        Zez_LogInfo("session setPreferredSampleRate:%d, current:%d", cfgSampleRate_,
                    static_cast<int>(session.sampleRate()));
        if (const int r = session.setPreferredSampleRate(cfgSampleRate_))
            Zez_LogWarn("setPreferredSampleRate to %d failed:0x%X, %s", cfgSampleRate_, r, "refused");
    }
    return 0;
}

int ZezAudioStd::activateAudioSession()
{
    // active_ is this device's own record, not a query. Handlers that know the system took the
    // session away clear it, which makes the next call here activate again.
    if (active_)
        return 0;
    if (const int r = AudioSession::shared().setActive(true, false)) {
        ZEZ_ERROR_LINE(kErrSessionActive, "AudioSessionSetActive:0X%X %s", r, "activation refused");
        return kErrSessionActive;
    }
    active_ = true;
    Zez_LogInfo("activateAudioSession");
    return 0;
}

int ZezAudioStd::deactivateAudioSession(bool notify)
{
    if (!active_)
        return 0;
    // Cleared before the call, so even after a refusal the next activation goes to the session
    // instead of returning early. Callers that are about to start again pass false for notify;
    // those that are finished pass true.
    active_ = false;
    if (const int r = AudioSession::shared().setActive(false, notify)) {
        ZEZ_ERROR_LINE(kErrSessionActive, "AudioSessionSetActive:0X%X %s", r, "deactivation refused");
        return kErrSessionActive;
    }
    Zez_LogInfo("deactivateAudioSession");
    return 0;
}

int ZezAudioStd::createAudioUnit()
{
    Zez_LogInfo("createAudioUnit");
    int status = 0;
    // Goes from state 0 to 1. The state is written last, so a failure in any step leaves it at 0
    // for a caller coming from there, and the caller has nothing to dispose of.
    audioUnit_ = VoiceProcessingUnit::create(status);
    if (!audioUnit_) {
        ZEZ_ERROR_LINE(kErrNoUnit, "AudioComponentInstanceNew failed:%ld", static_cast<long>(status));
        return kErrNoUnit;
    }
    // Releases the half-configured unit before handing the code back.
    auto fail = [this](int code, const char *fmt, int r) {
        ZEZ_ERROR_LINE(code, fmt, static_cast<long>(r));
        audioUnit_.reset();
        return code;
    };
    if (int r = audioUnit_->enableIO(VoiceProcessingUnit::kOutput, true))
        return fail(kErrIoProperty, "kAudioOutputUnitProperty_EnableIO:%ld", r);
    if (int r = audioUnit_->setRenderCallback(PlayoutProcess, this))
        return fail(kErrRenderProperty, "kAudioUnitProperty_SetRenderCallback:%ld", r);
    // The unit need not allocate its own capture memory, since recordIncoming renders into
    // buffer_.
    if (int r = audioUnit_->setShouldAllocateBuffer(false))
        return fail(kErrRenderProperty, "kAudioUnitProperty_ShouldAllocateBuffer:%ld", r);
    // The input side is fixed at creation. A unit built for output only cannot gain a microphone
    // later, which is why AudioInputStart rebuilds it in that case.
    if (aec_ || agc_ || recording_) {
        if (int r = audioUnit_->enableIO(VoiceProcessingUnit::kInput, true))
            return fail(kErrIoProperty, "kAudioOutputUnitProperty_EnableIO:%ld", r);
        if (int r = audioUnit_->setInputCallback(RecordIncoming, this))
            return fail(kErrIoProperty, "kAudioOutputUnitProperty_SetInputCallback:%ld", r);
    }
    audioState_ = 1;
    return 0;
}

int ZezAudioStd::initAudioUnit()
{
    Zez_LogInfo("initAudioUnit");
    if (!audioUnit_)
        return kErrState;
    // The session's real rate can differ from cfgSampleRate_. Both stream formats, the core's
    // callbacks and the silence limit use this value, and routeChangeHandler compares against it
    // to decide on a restart.
    audioSampleRate_ = static_cast<int32_t>(AudioSession::shared().sampleRate());
    Zez_LogInfo("init audiounit, samplerate %d", audioSampleRate_.load());
    if (int r = audioUnit_->setStreamFormat(VoiceProcessingUnit::kOutput, monoFormat(audioSampleRate_, false))) {
        ZEZ_ERROR_LINE(kErrIoProperty, "output kAudioUnitProperty_StreamFormat:%ld", static_cast<long>(r));
        return kErrIoProperty;
    }
    // This is the format playoutProcess has to fill. It tests the same isAppOnMac_ flag to choose
    // between 16-bit and float samples, so the flag must not change while a unit is initialised.
    if (int r = audioUnit_->setStreamFormat(VoiceProcessingUnit::kInput,
                                            monoFormat(audioSampleRate_, isAppOnMac_))) {
        ZEZ_ERROR_LINE(kErrIoProperty, "input kAudioUnitProperty_StreamFormat:%ld", static_cast<long>(r));
        return kErrIoProperty;
    }
    if (int r = audioUnit_->setBypassVoiceProcessing(!aec_)) {
        ZEZ_ERROR_LINE(kErrIoProperty, "kAUVoiceIOProperty_BypassVoiceProcessing:%ld", static_cast<long>(r));
        return kErrIoProperty;
    }
    if (int r = audioUnit_->setVoiceProcessingAGC(agc_)) {
        ZEZ_ERROR_LINE(kErrIoProperty, "kAUVoiceIOProperty_VoiceProcessingEnableAGC:%ld", static_cast<long>(r));
        return kErrIoProperty;
    }
    // Five tries with four pauses between them, so a unit that keeps refusing costs about 400 ms,
    // spent with the caller's lock held.
    for (int attempt = 1;; ++attempt) {
        const int r = audioUnit_->initialize();
        if (r == 0)
            break;
        Zez_LogError("Failed to initialize the Voice Processing I/O unit, Error=%ld.", static_cast<long>(r));
        if (attempt == 5) {
            ZEZ_ERROR_LINE(kErrInitAttempts, "Too many initialization attempts, abort..");
            return kErrInitAttempts;
        }
        Zez_LogInfo("Pause 100ms and try audio unit initialization again...");
        pauseMs(100);
    }
    audioState_ = 2;
    return 0;
}

int ZezAudioStd::uninitAudioUnit()
{
    Zez_LogInfo("uninitAudioUnit");
    // The callers stop a running unit before they come here. A refusal is only logged and the
    // state still drops to 1, so that a teardown can go on to the dispose step.
    if (audioState_ > 1) {
        if (int r = audioUnit_->uninitialize())
            Zez_LogError("AudioUnitUninitialize:%ld", static_cast<long>(r));
        audioState_ = 1;
    }
    return 0;
}

int ZezAudioStd::disposeAudioUnit()
{
    Zez_LogInfo("disposeAudioUnit");
    // recordIncoming reads audioUnit_ without the lock, so a running unit is stopped before its
    // pointer is reset.
    if (audioState_ != 0) {
        audioUnit_.reset();
        audioState_ = 0;
    }
    return 0;
}

int ZezAudioStd::startAudioUnit()
{
    Zez_LogInfo("startAudioUnit");
    const int state = audioState_;
    if (state == 3)
        return 0;
    if (state != 2) {
        ZEZ_ERROR_LINE(kErrState, "startAudioUnit failed, invalid state:%d", state);
        return kErrState;
    }
    // Everything the checks rely on starts afresh with each run: the two callback flags for the
    // start check, the silence count, and the time from which a recording gap is measured.
    recordIncomed_ = false;
    playoutIncomed_ = false;
    muteDetectCount_ = 0;
    lastRecordTime_ = wexo::platform::monoNowMs();
    // detectSilence takes a block seen in any other state as sound and would end its check for the
    // whole run. A refused start puts the state back to 2.
    audioState_ = 3;  // before the first callback can look at it
    if (int r = audioUnit_->start()) {
        audioState_ = 2;
        ZEZ_ERROR_LINE(kErrUnitStart, "AudioOutputUnitStart:%ld", static_cast<long>(r));
        return kErrUnitStart;
    }
    // Gives the callbacks ten seconds to arrive; pollTimers picks the time up. A value of -1 means
    // no check is pending.
    startCheckDue_ = wexo::platform::monoNowMs() + 10000;
    return 0;
}

int ZezAudioStd::stopAudioUnit()
{
    Zez_LogInfo("stopAudioUnit");
    if (audioState_ == 3) {
        // Cancelled first, so a unit stopped on purpose is not reported as one that never called
        // back. The state drops to 2 even if the stop is refused.
        startCheckDue_ = -1;
        if (int r = audioUnit_->stop())
            Zez_LogError("AudioOutputUnitStop failed:%ld", static_cast<long>(r));
        audioState_ = 2;
    }
    return 0;
}

void ZezAudioStd::tearDown()
{
    // Enters at the current state and falls through to 0, so a unit in state 2 is uninitialised
    // and disposed of but not stopped. The session is left alone; callers deactivate it
    // themselves.
    switch (audioState_.load()) {
    case 3:
        stopAudioUnit();
        [[fallthrough]];
    case 2:
        uninitAudioUnit();
        [[fallthrough]];
    case 1:
        disposeAudioUnit();
        break;
    default:
        break;
    }
}

int ZezAudioStd::startUnitSequence()
{
    // The session is configured and activated before the unit is initialised, because
    // initAudioUnit takes its rate from the session. Each failure undoes the steps that had
    // succeeded, in reverse order; createAudioUnit cleans up after itself, so only the session is
    // left to undo there.
    if (int r = configAudioSession())
        return r;
    if (int r = activateAudioSession())
        return r;
    if (int r = createAudioUnit()) {
        deactivateAudioSession(true);
        return r;
    }
    if (int r = initAudioUnit()) {
        disposeAudioUnit();
        deactivateAudioSession(true);
        return r;
    }
    if (int r = startAudioUnit()) {
        uninitAudioUnit();
        disposeAudioUnit();
        deactivateAudioSession(true);
        return r;
    }
    return 0;
}

// ---- streams ----

int ZezAudioStd::AudioOutputStart(const char *id, int rate, int)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (playing_) {
        ZEZ_ERROR_LINE(kErrAlreadyOutput, "already audio output");
        return kErrAlreadyOutput;
    }
    if (audioUsage_ == 2) {
        ZEZ_ERROR_LINE(kErrUsage, "current audio usage:%d", 2);
        return kErrUsage;
    }
    // Set before the unit starts, because playoutProcess answers with plain silence until it sees
    // the flag. It stays set if the start fails, and didBecomeActive then sees a wanted stream
    // without a running unit and calls resume.
    playing_ = true;
    // The unit already plays silence beside the recording, so setting the flag is enough. The
    // requested rate is not used in this case.
    if (recording_) {
        audioUsage_ = 1;
        return 0;
    }
    // This one id gives a unit without a microphone side. Any other id, null included, turns voice
    // processing on, so that an input with the same settings can join later without a restart.
    const bool outputOnly = id && std::strcmp(id, "output only") == 0;
    aec_ = !outputOnly;
    agc_ = !outputOnly;
    cfgSampleRate_ = rate;
    const int r = startUnitSequence();
    if (r == 0)
        audioUsage_ = 1;
    return r;
}

int ZezAudioStd::AudioInputStart(const char *, int rate, int, bool aec, bool agc)
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (recording_) {
        ZEZ_ERROR_LINE(kErrAlreadyInput, "already audio input");
        return kErrAlreadyInput;
    }
    if (audioUsage_ == 2) {
        ZEZ_ERROR_LINE(kErrUsage, "invalid current audio usage:%d", 2);
        return kErrUsage;
    }
    // Set first, because configAudioSession and createAudioUnit read it to decide whether the
    // microphone side is needed.
    recording_ = true;
    if (playing_) {
        // The running unit already does what is asked. With both false it was created without an
        // input side, so equal settings are not enough and the unit has to be rebuilt.
        if (aec == aec_ && agc == agc_ && (aec || agc))
            return 0;
        // Must be read before the new values overwrite the old, since the old ones tell whether
        // the running unit has an input side. If so, initialising again is enough to apply the
        // change: going from echo cancellation with gain control to echo cancellation alone keeps
        // the same unit. If that fails, control falls through to the full rebuild.
        const bool hadMicrophone = aec_ || agc_;
        aec_ = aec;
        agc_ = agc;
        cfgSampleRate_ = rate;
        if (hadMicrophone) {
            Zez_LogInfo("reinit audio unit");
            if (audioState_ == 3)
                stopAudioUnit();
            uninitAudioUnit();
            if (initAudioUnit() == 0 && startAudioUnit() == 0)
                return 0;
        }
    } else {
        aec_ = aec;
        agc_ = agc;
        cfgSampleRate_ = rate;
    }
    // Reached with an output running on a unit that has no input side, or after a failed
    // reinitialisation. Both need a new category and unit.
    if (playing_) {
        tearDown();
        deactivateAudioSession(false);
    }
    const int r = startUnitSequence();
    if (r == 0)
        audioUsage_ = 1;
    return r;
}

int ZezAudioStd::AudioOutputStop(const char *) { return stopStream(true); }

int ZezAudioStd::AudioInputStop(const char *) { return stopStream(false); }

int ZezAudioStd::stopStream(bool output)
{
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        // One body serves both directions: these references pick the flag to clear and the flag
        // that decides whether the unit must stay.
        std::atomic<bool> &mine = output ? playing_ : recording_;
        const std::atomic<bool> &other = output ? recording_ : playing_;
        if (!mine) {
            const int code = output ? kErrOutputNotStart : kErrInputNotStart;
            ZEZ_ERROR_LINE(code, "%s", output ? "output not start" : "input not start");
            return code;
        }
        if (audioUsage_ == 2) {
            ZEZ_ERROR_LINE(kErrUsage, "current audio usage:%d", 2);
            return kErrUsage;
        }
        mine = false;
        // While the other stream runs, the unit keeps both sides going. The cleared flag alone
        // makes recordIncoming return early or playoutProcess give silence.
        if (!other) {
            tearDown();
            deactivateAudioSession(true);
            audioUsage_ = 0;
        }
    }
    // Reported after the lock's scope has ended, so the core does not run inside it, and only for
    // a stop that succeeded.
    if (output)
        Zez_OnAudioOutputDidStop(kVoiceIO);
    else
        Zez_OnAudioInputDidStop(kVoiceIO);
    return 0;
}

// ---- external control ----

#define REFUSE_DURING_STREAMS()                                                   \
    do {                                                                          \
        if (audioUsage_ == 1) {                                                   \
            ZEZ_ERROR_LINE(kErrUsage, "invalid audio usage:%d", audioUsage_.load()); \
            return kErrUsage;                                                     \
        }                                                                         \
    } while (0)
// Like the guard above, this returns from the method that uses it. The lock must be taken first,
// so that no other operation moves the state between the test and the step.
#define REQUIRE_STATE(s)                                                          \
    do {                                                                          \
        if (audioState_ != (s)) {                                                 \
            ZEZ_ERROR_LINE(kErrState, "invalid state:%d", audioState_.load());   \
            return kErrState;                                                     \
        }                                                                         \
    } while (0)

int ZezAudioStd::AudioSetup()
{
    // The external control goes Setup 0 to 1, Init 1 to 2, UnitStart 2 to 3, UnitStop back to 2,
    // and Dispose to 0. None of these steps up activates the session, unlike startUnitSequence.
    std::lock_guard<std::recursive_mutex> l(mu_);
    REFUSE_DURING_STREAMS();
    REQUIRE_STATE(0);
    aec_ = true;
    agc_ = true;
    cfgSampleRate_ = 16000;
    if (int r = configAudioSession())
        return r;
    if (int r = createAudioUnit())
        return r;
    // Claimed last, so a failed setup does not block the stream calls, which are refused while the
    // usage is 2.
    audioUsage_ = 2;
    return 0;
}

int ZezAudioStd::AudioInit()
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    REFUSE_DURING_STREAMS();
    REQUIRE_STATE(1);
    return initAudioUnit();
}

int ZezAudioStd::AudioUnitStart()
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    REFUSE_DURING_STREAMS();
    REQUIRE_STATE(2);
    // routeChangeHandler ignores rate changes while this is set, so a fresh start has to clear it.
    interrupted_ = false;
    if (int r = startAudioUnit())
        return r;
    // Raised only after a successful start; callbacks that come earlier drop their input or play
    // silence.
    recording_ = true;
    playing_ = true;
    return 0;
}

int ZezAudioStd::AudioUnitStop()
{
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        REFUSE_DURING_STREAMS();
        REQUIRE_STATE(3);
        // Leaves the unit initialised, so AudioUnitStart can follow without another AudioInit.
        stopAudioUnit();
        recording_ = false;
    }
    Zez_OnAudioInputDidStop(kVoiceIO);
    playing_ = false;
    Zez_OnAudioOutputDidStop(kVoiceIO);
    return 0;
}

int ZezAudioStd::AudioDispose()
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    REFUSE_DURING_STREAMS();
    // Has no required state: tearDown begins wherever the unit is, and does nothing when there is
    // none.
    tearDown();
    deactivateAudioSession(true);
    audioUsage_ = 0;
    return 0;
}

void ZezAudioStd::AudioDeviceTerminate()
{
    // The handles are taken out under the lock, but the removal and the wait below run without it.
    // Handlers in flight take the same lock, and waiting for them while holding it would never
    // end.
    std::vector<uint64_t> observers;
    uint32_t tick = 0;
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        observers.swap(observers_);
        std::swap(tick, tick_);
    }
    auto &nc = NotificationCenter::defaultCenter();
    for (uint64_t id : observers)
        nc.removeObserver(id);
    if (tick)
        wexo::platform::MainQueue::instance().removeTick(tick);
    // Observers already called still run: the device stays until they end.
    anchor_->dev.store(nullptr);
    // Calls on this thread cannot finish before this method returns, so they are left out.
    // Terminating from inside one handler gives a count of 1 and a depth of 1, and there is no
    // wait.
    const int mine = throughDepth(anchor_.get());
    while (anchor_->inFlight.load() > mine)
        std::this_thread::yield();
    std::lock_guard<std::recursive_mutex> l(mu_);
    recording_ = false;
    playing_ = false;
    tearDown();
    deactivateAudioSession(true);
    audioUsage_ = 0;
    audioState_ = 0;
    // Swapping with an empty vector gives the memory back, which clear() need not do. It comes
    // after tearDown because recordIncoming writes to this buffer.
    std::vector<int16_t>().swap(buffer_);
}

// ---- unit callbacks (the unit's real-time thread, no lock) ----

int ZezAudioStd::PlayoutProcess(void *context, void *data, uint32_t frames, uint32_t bytes)
{
    // The context is the device that createAudioUnit registered, so the device has to outlive its
    // unit.
    return static_cast<ZezAudioStd *>(context)->playoutProcess(data, frames, bytes);
}

int ZezAudioStd::RecordIncoming(void *context, uint32_t frames)
{
    return static_cast<ZezAudioStd *>(context)->recordIncoming(frames);
}

int ZezAudioStd::playoutProcess(void *data, uint32_t, uint32_t bytes)
{
    // Silence first, so that a return without a stream, or a core that fills only part of the
    // block, never plays leftover memory.
    std::memset(data, 0, bytes);
    if (!playing_)
        return 0;
    playoutIncomed_ = true;
    if (!isAppOnMac_) {
        Zez_OnAudioOutput(kVoiceIO, audioSampleRate_, 1, static_cast<unsigned char *>(data), static_cast<int>(bytes));
        return 0;
    }
    // Float speaker: 16-bit samples through the fixed block, cut to its size.
    int half = static_cast<int>(bytes / 2);
    // Counted in bytes of 16-bit samples, half the space the floats take: 4096 bytes of output
    // need 2048 bytes here, or 1024 samples. A request of 40960 bytes is cut from 20480 to 10240,
    // so 5120 samples are converted and the rest stays silent.
    if (half > kMacSpeakerBytes)
        half = kMacSpeakerBytes;
    Zez_OnAudioOutput(kVoiceIO, audioSampleRate_, 1, reinterpret_cast<unsigned char *>(g_macSpeaker), half);
    if (bytes >= 4) {
        uint32_t n = bytes / 4;
        if (n > static_cast<uint32_t>(half / 2))
            n = static_cast<uint32_t>(half / 2);
        if (n < 1)
            n = 1;
        float *out = static_cast<float *>(data);
        // Maps the 16-bit range to -1.0 up to just under 1.0: -32768 becomes -1.0 and 16384
        // becomes 0.5.
        for (uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(g_macSpeaker[i]) * (1.0f / 32768.0f);
    }
    return 0;
}

void ZezAudioStd::detectSilence(uint32_t frames, uint32_t bytes)
{
    // Zero or more is the number of silent frames so far, -1 means sound was heard and -2 means
    // the silence was reported. Both negative values end the check until startAudioUnit sets it to
    // 0, so it covers only the beginning of a run.
    if (muteDetectCount_ < 0)
        return;
    const uint32_t words = bytes / 4;
    const uint32_t *w = reinterpret_cast<const uint32_t *>(buffer_.data());
    bool silent = audioState_ == 3;
    // Compares two samples at a time and stops at the first word that is not zero. Only exact
    // zeros count as silence; a quiet room with any noise does not.
    for (uint32_t i = words; silent && i > 0; --i)
        silent = w[i - 1] == 0;
    if (!silent) {
        muteDetectCount_ = -1;
        return;
    }
    const int64_t sum = static_cast<int64_t>(muteDetectCount_) + frames;
    // Fifteen seconds of frames. At 16000 Hz the limit is 240000, which blocks of 512 frames reach
    // on the 469th. The sum is 64-bit so that it cannot overflow before the comparison.
    if (sum >= static_cast<int64_t>(audioSampleRate_) * 15) {
        muteDetectCount_ = -2;
        recordEvent(100, true, 1);
        Zez_LogError("**** Fatal Error: AudioUnitRender result Mute Data");
        postAudioError("audio: data muted");
    } else {
        muteDetectCount_ = static_cast<int32_t>(sum);
    }
}

int ZezAudioStd::recordIncoming(uint32_t frames)
{
    if (!recording_ || !audioUnit_)
        return 0;
    const size_t needed = static_cast<size_t>(frames);
    // The buffer only grows, so blocks of a steady size allocate once.
    if (buffer_.size() < needed) {
        std::vector<int16_t> grown(needed, 0);
        buffer_.swap(grown);
    }
    uint32_t rendered = 0;
    if (int r = audioUnit_->render(buffer_.data(), frames, rendered)) {
        Zez_LogError("AudioUnitRender failed:%ld", static_cast<long>(r));
        return r;
    }
    // rendered is in bytes and the buffer in 16-bit samples, hence the factor of 2. The cap keeps
    // detectSilence and the core from reading past the end.
    if (rendered > buffer_.size() * 2)
        rendered = static_cast<uint32_t>(buffer_.size() * 2);
    recordIncomed_ = true;
    detectSilence(frames, rendered);
    const int64_t now = wexo::platform::monoNowMs();
    // Measured from the previous good block, or from the unit's start for the first one. A failed
    // render returns above without moving the time, so a run of failures counts towards the gap.
    if (now - lastRecordTime_ > 15000)
        recordEvent(156, false, 0);
    lastRecordTime_ = now;
    Zez_OnAudioInput(kVoiceIO, audioSampleRate_, 1, reinterpret_cast<unsigned char *>(buffer_.data()),
                     static_cast<int>(rendered), nullptr, 30, 30, 0);
    return 0;
}

// ---- start check ----

void ZezAudioStd::pollTimers()
{
    int64_t due = startCheckDue_.load();
    if (due < 0 || wexo::platform::monoNowMs() < due)
        return;
    // Takes the check only if the due time is still the one read above. If a stop or restart has
    // changed it meanwhile, the exchange fails and the new value stands.
    if (!startCheckDue_.compare_exchange_strong(due, -1))
        return;
    Zez::callUIBlock([this] { checkRecordIncoming(); });
}

void ZezAudioStd::checkRecordIncoming()
{
    // Looks at the state again, since the unit may have stopped after the check was queued. Each
    // side counts only if its stream is wanted. The result is a report; the unit keeps running.
    if (audioState_ == 3 && ((recording_ && !recordIncomed_) || (playing_ && !playoutIncomed_))) {
        Zez_LogError("**** Fatal Error: No record or playout callback");
        postAudioError("audio: can't start");
    }
}

// ---- recovery ----

void ZezAudioStd::audioInterruption(const std::string &userInfo)
{
    // Text without a usable type gives -1 and matches neither branch.
    const int64_t type = jsonInt(userInfo, "type", -1);
    if (type == 1) {
        {
            std::lock_guard<std::recursive_mutex> l(mu_);
            // The system has already taken the session, so the flag is cleared without a call to
            // it. The unit stays in state 2, which lets resume try a plain restart before a
            // rebuild.
            active_ = false;
            interrupted_ = true;
            stopAudioUnit();
        }
        post("ZezAudioInterrupted", "");
        recordEvent(100, true, 2);
        Zez_LogInfo("audio interrupted");
    } else if (type == 0) {
        const int64_t option = jsonInt(userInfo, "option", 0);
        Zez_LogInfo("AVAudioSessionInterruptionTypeEnded");
        // An end without option 1 leaves the audio stopped; didBecomeActive can still bring it
        // back when the app returns to the front.
        if (option == 1) {
            Zez_LogInfo("audio interruption ended");
            std::lock_guard<std::recursive_mutex> l(mu_);
            if ((playing_ || recording_) && audioState_ != 3)
                resume();
        }
    }
}

void ZezAudioStd::mediaServicesWereReset()
{
    Zez_LogInfo("mediaServicesWereReset, restore audio from scratch");
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (!playing_ && !recording_)
        return;
    // After a reset the old session setup and unit are no longer usable. Clearing the flag forces
    // a new activation, and going down to state 0 sends resume through all its steps.
    active_ = false;
    stopAudioUnit();
    uninitAudioUnit();
    disposeAudioUnit();
    resume();
}

void ZezAudioStd::routeChangeHandler(const std::string &userInfo)
{
    // A missing reason becomes 0, which is logged as unknown but still considered for a restart.
    const int reason = static_cast<int>(jsonInt(userInfo, "reason", 0) & 0xFF);
    const char *name;
    bool consider = true;
    switch (reason) {
    case 1: name = "NewDeviceAvailable"; break;
    case 2: name = "OldDeviceUnavailable"; break;
    case 3: name = "CategoryChange"; break;
    case 4: name = "Override"; consider = false; break;
    case 6: name = "WakeFromSleep"; break;
    case 7: name = "NoSuitableRouteForCategory"; break;
    case 8: name = "RouteConfigurationChange"; consider = false; break;
    default: name = "Unknown"; break;
    }
    AudioSession &session = AudioSession::shared();
    const int newRate = static_cast<int>(session.sampleRate());
    Zez_LogInfo("Audio Route Change:session %p reason=%s, sampleRate new=%d old=%d, current category=%s",
                static_cast<void *>(&session), name, newRate, audioSampleRate_.load(), session.category().c_str());
    if (!consider)
        return;
    std::lock_guard<std::recursive_mutex> l(mu_);
    // The unit's formats were fixed at the old rate, so only a real change of rate calls for a
    // restart. A headset that moves the session from 48000 to 16000 gets the same unit initialised
    // again at 16000; a new route at the same rate changes nothing.
    if (interrupted_ || !(recording_ || playing_) || newRate <= 0 || newRate == audioSampleRate_)
        return;
    Zez_LogInfo("Audio Route Change: restart start");
    if (audioState_ == 3)
        stopAudioUnit();
    if (audioState_ == 2)
        uninitAudioUnit();
    if (initAudioUnit() != 0)
        Zez_LogError("Audio Route Change: restart failed in initAudioUnit");
    else if (startAudioUnit() != 0)
        Zez_LogError("Audio Route Change: restart failed in startAudioUnit");
    else
        Zez_LogInfo("Audio Route Change: restart ok");
}

void ZezAudioStd::didBecomeActive()
{
    std::lock_guard<std::recursive_mutex> l(mu_);
    // Covers a stream that is wanted but not running, such as after an interruption that ended
    // without the option to resume.
    if ((playing_ || recording_) && audioState_ != 3) {
        Zez_LogInfo("app become active, resume after interrupted");
        resume();
    }
}

int ZezAudioStd::resume()
{
    // The handlers that call this already hold the lock; it is recursive, so taking it again is
    // fine.
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (audioState_ == 3)
        return 0;
    if (audioState_ == 2) {
        const int a = activateAudioSession();
        // With the activation refused, -1 stands in for the start, which is then not attempted.
        // Failure of either leads to the rebuild below and not to an error return.
        const int s = a == 0 ? startAudioUnit() : -1;
        if (a == 0 && s == 0) {
            if (interrupted_) {
                interrupted_ = false;
                post("ZezAudioDidResume", "");
            }
            Zez_LogInfo("audio resume ok");
            return 0;
        }
        Zez_LogWarn(a != 0 ? "audio resume failed in activateAudioSession, try to restart from scratch"
                           : "audio resume failed in startAudioUnit, try to restart from scratch");
    }
    // Clears away what a failed quick restart or an earlier attempt left behind, so that the steps
    // below begin from state 0.
    if (audioState_ >= 1) {
        tearDown();
        deactivateAudioSession(false);
    }
    struct Step {
        int (ZezAudioStd::*fn)();
        const char *failure;
    };
    // The same order as startUnitSequence, but a failure undoes nothing here. The streams stay
    // wanted, and the next resume tears down what was built before it tries again.
    static const Step kSteps[] = {
        {&ZezAudioStd::configAudioSession, "audio resume failed in configAudioSession"},
        {&ZezAudioStd::activateAudioSession, "audio resume failed in activateAudioSession"},
        {&ZezAudioStd::createAudioUnit, "audio resume failed in createAudioUnit"},
        {&ZezAudioStd::initAudioUnit, "audio resume failed in initAudioUnit"},
        {&ZezAudioStd::startAudioUnit, "audio resume failed in startAudioUnit"},
    };
    for (const Step &s : kSteps) {
        if ((this->*s.fn)() != 0) {
            Zez_LogError("%s", s.failure);
            return -1;
        }
    }
    // Posted only after a recorded interruption, so a rebuild for another reason, such as a
    // media-service reset, does not announce a resume.
    if (interrupted_) {
        interrupted_ = false;
        post("ZezAudioDidResume", "");
    }
    Zez_LogInfo("audio resume ok2");
    return 0;
}

} // namespace zez::ios

std::shared_ptr<zez::ios::ZezAudioDevice> Zez_AudioDeviceNew()
{
    // The constructor has registered the observers and the tick by the time this returns. Dropping
    // the last reference runs the destructor, which terminates the device.
    return std::make_shared<zez::ios::ZezAudioStd>();
}
