/*
 * Implements the base sub-interface of a video engine: start-up, the life of channels, sending and
 * receiving, links between channels or to voice channels, and tracing. Most calls trace
 * themselves, look the channel up through a scoped accessor of the channel manager, and pass the
 * work to the channel, its encoder or the manager. Failures mostly go through Fail, which stores
 * the code for LastError and returns -1. Accessors are kept in tight scopes, since some manager
 * calls must run without one. The state used here lives in the shared data that the other
 * sub-interfaces are built on.
 */
#include "video_engine/vie_base_impl.h"

#include "modules/utility/interface/video_coder_for_zez.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_encoder.h"
#include "video_engine/vie_input_manager.h"

namespace ruvedor {

namespace {

// Gives the variadic Trace::Add a fixed signature that fits the table of function pointers. The
// text goes in as an argument of "%s", so a percent sign in it is not read as a placeholder.
void RealApiLine(int trace_id, const char* text) { Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s", text); }

const ViETraceOps kRealTraceOps = {Trace::CreateTrace, Trace::ReturnTrace, Trace::LevelFilter,
                                   Trace::SetLevelFilter, RealApiLine};
// Shared by all engines of the process. Atomic, so that a reader sees either the old or the new
// table pointer, never a torn one.
std::atomic<const ViETraceOps*> g_trace_ops{&kRealTraceOps};

const ViEReleaseTexts kBaseReleaseTexts = {"ViEBase::Release()", "ViEBase release too many times",
                                           "ViEBase reference count: %d", true};

} // namespace

// Only the pointer is stored, so the table must outlive its use; null brings the real functions
// back.
void ViEBaseImpl::SetTraceOpsForTesting(const ViETraceOps* ops) { g_trace_ops = ops ? ops : &kRealTraceOps; }

ViEBaseImpl::ViEBaseImpl()
{
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "ViEBaseImpl::ViEBaseImpl() Ctor");
}

ViEBaseImpl::~ViEBaseImpl()
{
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "ViEBaseImpl::~ViEBaseImpl() Dtor");
    // A filter other than 0 means that SetTraceFilter took a trace reference for this engine and
    // has not returned it. It goes back after the line above has been traced.
    if (trace_filter_ != 0)
        g_trace_ops.load()->return_trace();
}

int ViEBaseImpl::Release() { return ref_count_.Release(shared_data_, kBaseReleaseTexts); }

int ViEBaseImpl::TraceId(int video_channel) const { return ViEId(shared_data_.instance_id(), video_channel); }

// Always returns -1, so a caller can trace, store the error and leave in one statement. A format
// may use op as "%s" and then id as "%d", in that order; formats with fewer placeholders also
// work, as surplus arguments are ignored. With a null text only the error is stored.
int ViEBaseImpl::Fail(int error, int trace_id, const char* text, const char* op, int id)
{
    if (text)
        Trace::Add(kTraceError, kTraceVideo, trace_id, text, op, id);
    shared_data_.SetLastError(error);
    return -1;
}

int ViEBaseImpl::Init()
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "Init");
    // A repeated Init counts as success: it leaves a warning in the trace but no error for
    // LastError.
    if (shared_data_.Initialized()) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "Init called twice");
        return 0;
    }
    shared_data_.SetInitialized();
    RegisterZezCodec();  // once per process
    return 0;
}

int ViEBaseImpl::SetVoiceEngine(VoiceEngine* voice_engine)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s", __func__);
    if (!shared_data_.CheckInitialized(__func__, TraceId()))
        return -1;
    // The manager's own result is not passed on; any failure reaches the caller as
    // kViEBaseVoEFailure.
    if (shared_data_.channel_manager()->SetVoiceEngine(voice_engine) != 0)
        return Fail(kViEBaseVoEFailure, TraceId());
    return 0;
}

int ViEBaseImpl::CreateChannel(int& video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s", __func__);
    if (!shared_data_.CheckInitialized(__func__, TraceId()))
        return -1;
    if (shared_data_.channel_manager()->CreateChannel(video_channel) != 0) {
        // Replaces whatever the manager may have written, so a failed creation never leaves a
        // usable looking id. A call stopped by the initialization check above leaves the caller's
        // variable untouched.
        video_channel = -1;
        return Fail(kViEBaseChannelCreationFailed, TraceId(), "%s: Could not create channel", __func__);
    }
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: channel created: %d", __func__, video_channel);
    return 0;
}

// Shared body of the two calls that create a channel beside an existing one. They pass their own
// __func__ as op, so the trace shows the public name, and send_channel is the only other
// difference between them.
int ViEBaseImpl::CreateChannelIn(const char* op, int& video_channel, int original_channel, bool send_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(original_channel: %d)", op, original_channel);
    if (!shared_data_.CheckInitialized(op, TraceId()))
        return -1;
    {
        // The accessor lives just for this check and is gone before the manager creates the
        // channel.
        ViEChannelManagerScoped cs(*shared_data_.channel_manager());
        if (!cs.Channel(original_channel))
            return Fail(kViEBaseInvalidChannelId, TraceId(), "%s - original_channel does not exist.", op,
                        shared_data_.instance_id());
    }
    if (shared_data_.channel_manager()->CreateChannel(video_channel, original_channel, send_channel) != 0) {
        video_channel = -1;
        return Fail(kViEBaseChannelCreationFailed, TraceId(), "%s: Could not create channel", op);
    }
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: channel created: %d", op, video_channel);
    return 0;
}

int ViEBaseImpl::CreateChannel(int& video_channel, int original_channel)
{
    return CreateChannelIn(__func__, video_channel, original_channel, true);
}

// Passes false for send_channel, where CreateChannel with an original channel passes true.
int ViEBaseImpl::CreateReceiveChannel(int& video_channel, int original_channel)
{
    return CreateChannelIn(__func__, video_channel, original_channel, false);
}

// Works in two phases: under accessors it checks the channel and, if needed, detaches the encoder
// from its frame source; then, with the accessors gone, it lets the manager delete the channel.
// The detaching has to come first, while the encoder can still be looked up through the channel.
int ViEBaseImpl::DeleteChannel(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(%d)", __func__, video_channel);
    if (!shared_data_.CheckInitialized(__func__, TraceId()))
        return -1;
    {
        ViEChannelManagerScoped cs(*shared_data_.channel_manager());
        if (!cs.Channel(video_channel))
            return Fail(kViEBaseInvalidChannelId, TraceId(), "%s: channel %d doesn't exist", __func__, video_channel);
        // The last channel of an encoder takes it off its source.
        ViEEncoder* encoder = cs.Encoder(video_channel);
        if (encoder && !cs.ChannelUsingViEEncoder(video_channel)) {
            // The source is found by asking which provider has this encoder as a callback; null
            // means that none feeds it and there is nothing to undo.
            ViEInputManagerScoped is(*shared_data_.input_manager());
            if (ViEFrameProviderBase* provider = is.FrameProvider(encoder))
                provider->DeregisterFrameCallback(encoder);
        }
    }
    // No accessor may live here: deletion takes the manager exclusively.
    if (shared_data_.channel_manager()->DeleteChannel(video_channel) != 0)
        return Fail(kViEBaseUnknownError, TraceId(), "%s: Could not delete channel %d", __func__, video_channel);
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: channel deleted: %d", __func__, video_channel);
    return 0;
}

int ViEBaseImpl::RegisterGeneralProcessObserver(int, int, int, int, int, int, int) { return -1; }

int ViEBaseImpl::DeRegisterGeneralProcessObserver(int video_channel, int gd_local)
{
    Trace::Add(kTraceApiCall, kTraceGeneralProcessing, TraceId(), "%s(%d), gd_local %d", __func__, video_channel, gd_local);
    if (!shared_data_.CheckInitialized(__func__, TraceId()))
        return -1;
    ViEChannelManagerScoped cs(*shared_data_.channel_manager());
    if (!cs.Channel(video_channel))
        return Fail(kViEBaseInvalidChannelId, TraceId(), "%s: channel %d doesn't exist", __func__, video_channel);
    // Zero selects the observer of the channel itself, removed through the manager; any other
    // value selects the one on the encoder, which needs the ownership test below.
    if (gd_local == 0)
        return shared_data_.channel_manager()->DeRegisterGeneralProcessObserver(video_channel);
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder)
        return Fail(kViEBaseInvalidChannelId, TraceId(), "%s: another channel %d doesn't exist", __func__,
                    video_channel);
    // Channels can share an encoder, but it has one owner. Looking up channel 2 may yield an
    // encoder owned by channel 1; channel 2 then counts as receive only and is refused.
    if (encoder->Owner() != video_channel)
        return Fail(kViECaptureDeviceInvalidChannelId, TraceId(video_channel),
                    "Can't connect to a receive only channel.");
    return encoder->DeRegisterGeneralProcessObserver();
}

// Feeds the frames of video_channel into the encoder of other_channel. The two ids play different
// roles: the first needs only a channel, the second must own its encoder.
int ViEBaseImpl::ConnectOtherChannel(int video_channel, int other_channel, int merge_type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(%d, %d, %d)", __func__, video_channel, other_channel,
               merge_type);
    if (!shared_data_.CheckInitialized(__func__, TraceId()))
        return -1;
    ViEChannelManagerScoped cs(*shared_data_.channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return Fail(kViEBaseInvalidChannelId, TraceId(), "%s: channel %d doesn't exist", __func__, video_channel);
    ViEEncoder* encoder = cs.Encoder(other_channel);
    if (!encoder)
        return Fail(kViEBaseInvalidChannelId, TraceId(), "%s: another channel %d doesn't exist", __func__,
                    other_channel);
    if (encoder->Owner() != other_channel)
        return Fail(kViECaptureDeviceInvalidChannelId, TraceId(other_channel),
                    "Can't connect to a receive only channel.");
    // The encoder learns of the member before the callback is registered, so it already knows the
    // channel when the first frame arrives.
    encoder->AddFrameMergeMember(video_channel, merge_type);
    return channel->RegisterFrameCallback(other_channel, encoder);
}

int ViEBaseImpl::DisconnectOtherChannel(int video_channel, int other_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(%d, %d)", __func__, video_channel, other_channel);
    if (!shared_data_.CheckInitialized(__func__, TraceId()))
        return -1;
    ViEChannelManagerScoped cs(*shared_data_.channel_manager());
    ViEEncoder* encoder = cs.Encoder(other_channel);
    if (!encoder)
        return Fail(kViEBaseInvalidChannelId, TraceId(), "%s: another channel %d doesn't exist", __func__,
                    other_channel);
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return Fail(kViEBaseInvalidChannelId, TraceId(), "%s: channel %d doesn't exist", __func__, video_channel);
    // Checked first, so a channel that was never merged here ends the call before any callback is
    // touched.
    if (encoder->RemoveFrameMergeMember(video_channel) != 0) {
        // Traced apart from Fail because this text needs two channel ids and Fail carries one; the
        // Fail below then only stores the error.
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: channel %d doesn't merged in %d", __func__, video_channel,
                   other_channel);
        return Fail(kViEBaseInvalidChannelId, TraceId());
    }
    return channel->DeregisterFrameCallback(encoder);
}

// On false the error is already stored, so callers just return -1. The accessor ends with this
// function, which leaves the callers free to call the manager without holding one.
bool ViEBaseImpl::KnownChannel(const char* op, int video_channel)
{
    if (!shared_data_.CheckInitialized(op, TraceId()))
        return false;
    ViEChannelManagerScoped cs(*shared_data_.channel_manager());
    if (cs.Channel(video_channel))
        return true;
    Fail(kViEBaseInvalidChannelId, TraceId(), "%s: channel %d doesn't exist", op, video_channel);
    return false;
}

int ViEBaseImpl::ConnectAudioChannel(int video_channel, int audio_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(%d, %d)", __func__, video_channel, audio_channel);
    if (!KnownChannel(__func__, video_channel))
        return -1;
    // Whatever made the manager refuse, an unknown voice channel included, is reported as
    // kViEBaseVoEFailure.
    if (shared_data_.channel_manager()->ConnectVoiceChannel(video_channel, audio_channel) != 0)
        return Fail(kViEBaseVoEFailure, TraceId());
    return 0;
}

int ViEBaseImpl::DisconnectAudioChannel(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(%d)", __func__, video_channel);
    if (!KnownChannel(__func__, video_channel))
        return -1;
    if (shared_data_.channel_manager()->DisconnectVoiceChannel(video_channel) != 0)
        return Fail(kViEBaseVoEFailure, TraceId());
    return 0;
}

// Runs body with a channel that is known to exist and returns its result. The accessor is held
// until body ends, which keeps the channel from being deleted meanwhile, since deletion needs the
// manager exclusively. For the same reason body must not delete a channel or call anything that
// takes the manager exclusively.
template <typename Op>
int ViEBaseImpl::OnChannel(const char* op, int video_channel, Op body)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", op, video_channel);
    ViEChannelManagerScoped cs(*shared_data_.channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return Fail(kViEBaseInvalidChannelId, TraceId(video_channel), "%s: Channel %d does not exist", op,
                    video_channel);
    return body(cs, channel);
}

int ViEBaseImpl::StartSend(int video_channel)
{
    return OnChannel(__func__, video_channel, [&](ViEChannelManagerScoped& cs, ViEChannel* channel) {
        ViEEncoder* encoder = cs.Encoder(video_channel);
        // A channel that borrows another channel's encoder can't send, so both a missing encoder
        // and a foreign owner end here.
        if (!encoder || encoder->Owner() != video_channel)
            return Fail(kViEBaseReceiveOnlyChannel, TraceId(video_channel), "Can't start ssend on a receive only channel.");
        // The encoder is held back while the channel starts. Restart follows before the result is
        // looked at, so a failed start does not leave the encoder paused.
        encoder->Pause();
        const int error = channel->StartSend();
        encoder->Restart();
        if (error != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: Could not start sending on channel %d",
                       __func__, video_channel);
            // Only "already sending" keeps its own code; other errors of the channel become
            // kViEBaseUnknownError.
            return Fail(error == kViEBaseAlreadySending ? kViEBaseAlreadySending : kViEBaseUnknownError,
                        TraceId(video_channel));
        }
        // A receiver can't decode frames that refer to pictures it never got, so the stream opens
        // with a key frame.
        encoder->SendKeyFrame();
        return 0;
    });
}

int ViEBaseImpl::StopSend(int video_channel)
{
    return OnChannel(__func__, video_channel, [&](ViEChannelManagerScoped&, ViEChannel* channel) {
        // The channel only warns when it is not sending; the caller is told.
        const bool was_sending = channel->Sending();
        // The sending state has to be read before this call, which may change it. If the channel
        // was idle and StopSend returns 0, the caller still gets -1 with kViEBaseNotSending; if it
        // was sending and another error comes back, the code is kViEBaseUnknownError.
        const int error = channel->StopSend();
        if (error != 0 || !was_sending) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: Could not stop sending on channel %d",
                       __func__, video_channel);
            return Fail(!was_sending || error == kViEBaseNotSending ? kViEBaseNotSending : kViEBaseUnknownError,
                        TraceId(video_channel));
        }
        return 0;
    });
}

int ViEBaseImpl::StartReceive(int video_channel)
{
    return OnChannel(__func__, video_channel, [&](ViEChannelManagerScoped&, ViEChannel* channel) {
        // Starting twice is no error here, unlike StartSend, which reports a channel that is
        // already sending.
        if (channel->Receiving())
            return 0;
        if (channel->StartReceive() != 0)
            return Fail(kViEBaseUnknownError, TraceId(video_channel));
        return 0;
    });
}

int ViEBaseImpl::StopReceive(int video_channel, bool decoding_only)
{
    return OnChannel(__func__, video_channel, [&](ViEChannelManagerScoped&, ViEChannel* channel) {
        if (channel->StopReceive(decoding_only) != 0)
            return Fail(kViEBaseUnknownError, TraceId(video_channel));
        return 0;
    });
}

int ViEBaseImpl::RegisterObserver(ViEBaseObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s", __func__);
    // One observer at a time: a second one is refused and the first stays in place. To replace it,
    // call DeregisterObserver first.
    if (shared_data_.vie_performance_monitor()->ViEBaseObserverRegistered()) {
        shared_data_.SetLastError(kViEBaseObserverAlreadyRegistered);
        return -1;
    }
    // The monitor's result goes straight to the caller; a failure at this point stores no code for
    // LastError.
    return shared_data_.vie_performance_monitor()->Init(&observer);
}

int ViEBaseImpl::DeregisterObserver()
{
    const int trace_id = TraceId();
    Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s", __func__);
    if (!shared_data_.vie_performance_monitor()->ViEBaseObserverRegistered()) {
        shared_data_.SetLastError(kViEBaseObserverNotRegistered);
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s No observer registered.", __func__);
        return -1;
    }
    // Reached only with an observer registered, so a second call in a row fails with
    // kViEBaseObserverNotRegistered.
    shared_data_.vie_performance_monitor()->Terminate();
    return 0;
}

int ViEBaseImpl::GetVersion(char version[1024])
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "GetVersion(version=?)");
    if (!version)
        return Fail(kViEBaseInvalidArgument, TraceId());
    static constexpr char kVersion[] = "VideoEngine 3.3.0\n";
    static constexpr char kBuildStamp[] = "Oct 14 2024 10:34:24 r";
    // The text is 18 + 7 + 22 + 1 = 48 characters, and 49 leaves room for the terminating zero.
    // When either constant changes in length, this size and the 48 below must change too, or the
    // text is cut and the call fails.
    const int length = snprintf(version, 49, "%sBuild: %s\n", kVersion, kBuildStamp);
    if (length != 48)
        return Fail(kViEBaseUnknownError, TraceId());
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "GetVersion() => %s", version);
    return 0;
}

int ViEBaseImpl::LastError() { return shared_data_.LastErrorInternal(); }

// Sets the trace level and keeps this engine's reference to the trace in step: trace_filter_ is
// nonzero exactly while a reference is held. Going from 0 to 5 takes one, from 5 to 7 changes
// nothing, from 7 to 0 gives it back, so repeated calls never take two.
int ViEBaseImpl::SetTraceFilter(unsigned int filter)
{
    // Loaded once, so the whole call works with one table even if the pointer is swapped
    // meanwhile.
    const ViETraceOps& ops = *g_trace_ops.load();
    const int trace_id = TraceId();
    // Enough for the longest line: 26 fixed characters, 8 hex digits, a bracket and the zero make
    // 36.
    char line[64];
    uint32_t current = 0;
    ops.level_filter(current);
    // Tests the level of the trace itself, not trace_filter_, because another engine may have
    // turned tracing on.
    if (filter == 0 && current != 0) {
        // Written while tracing is still on.
        snprintf(line, sizeof(line), "SetTraceFilter(filter = 0x%x)", 0u);
        ops.api_line(trace_id, line);
    }
    if (filter != 0 && trace_filter_ == 0)
        ops.create_trace();
    else if (filter == 0 && trace_filter_ != 0)
        ops.return_trace();
    // Stored before the level is set and kept even if that fails, because it records the reference
    // just taken or returned; the destructor relies on it.
    trace_filter_ = filter;
    const int32_t error = ops.set_level_filter(filter);
    snprintf(line, sizeof(line), "SetTraceFilter(filter = 0x%x)", filter);
    ops.api_line(trace_id, line);
    if (error != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "SetTraceFilter error: %d", error);
        return -1;
    }
    return 0;
}

int ViEBaseImpl::SetTraceFile(const char* file_nameUTF8, int add_file_counter, int max_file_counter,
                              int max_file_size_kb)
{
    // Set before the call is traced, so the line can go to the new file. The setting belongs to
    // the trace, which engines share, so it is not limited to this one.
    if (Trace::SetTraceFile(file_nameUTF8, add_file_counter, max_file_counter, max_file_size_kb) == -1)
        return -1;
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(),
               "SetTraceFileName(file_nameUTF8 = %s, add_file_counter = %d, max_file_counter = %d",
               file_nameUTF8 ? file_nameUTF8 : "", add_file_counter, max_file_counter);
    return 0;
}

int ViEBaseImpl::SetTraceCallback(TraceCallback* callback)
{
    // Traced before the switch, while the former callback is still in place.
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "SetTraceCallback(TraceCallback = 0x%p)",
               static_cast<void*>(callback));
    return Trace::SetTraceCallback(callback);
}

int ViEBaseImpl::GetReceiveDescription(int video_channel, char* description, const char* text)
{
    return OnChannel(__func__, video_channel, [&](ViEChannelManagerScoped&, ViEChannel* channel) {
        // The buffer must hold kViEMaxReceiveDescriptionLength + 1 bytes, as that is the size the
        // channel is told.
        return channel->GetReceiveDescription(description, text, kViEMaxReceiveDescriptionLength + 1);
    });
}

// Picks the send codec from a session description. The channel turns the text into candidate
// codecs with matching settings, then they are tried in order and the first one accepted wins.
// With three candidates of which the first is refused and the second accepted, the second's
// settings are applied, the third is never tried and the result is 0.
int ViEBaseImpl::SetSendDescription(int video_channel, const char* sdp)
{
    // A cast sideways to another base of the same engine object, which needs the run-time type. It
    // gives null when the object has no codec sub-interface, and the count is then 0.
    ViECodec* codec = dynamic_cast<ViECodec*>(this);
    const int count = codec ? codec->NumberOfCodecs() : 0;
    // Zeroed, as the reader expects.
    std::vector<VideoCodec> codecs(static_cast<size_t>(count));
    // Runs parallel to codecs: entry i holds the settings that came with codec i.
    std::vector<ViEChannel::Settings> settings(static_cast<size_t>(count));
    // The reader fills one entry per codec type of the coding module at most.
    if (count < VideoCodingModule::NumberOfCodecs())
        return Fail(kViEBaseUnknownError, TraceId(video_channel));
    // Stays outside the lambda because the candidates are used after the accessor is gone. A
    // result of 0 or less skips the loop and ends in the failure at the bottom.
    int offered = -1;
    if (OnChannel(__func__, video_channel, [&](ViEChannelManagerScoped&, ViEChannel* channel) {
            offered = channel->SetSendDescription(sdp, codecs.data(), settings.data());
            return 0;
        }) != 0)
        return -1;
    // Setting the send codec takes the accessors itself.
    for (int i = 0; i < offered; ++i) {
        const ViEChannel::Settings& s = settings[size_t(i)];
        // A refused codec is not fatal: it leaves a warning and the next candidate is tried.
        if (codec->SetSendCodec(video_channel, codecs[size_t(i)], true) != 0) {
            // payloadName may fill its array without a terminating zero, so it is copied into a
            // zeroed buffer one byte longer before it is printed.
            char name[sizeof(codecs[0].payloadName) + 1] = {};
            std::memcpy(name, codecs[size_t(i)].payloadName, sizeof(codecs[0].payloadName));
            Trace::Add(kTraceWarning, kTraceVideo, TraceId(video_channel), "%s: Channel %d don't support %s",
                       __func__, video_channel, name);
            continue;
        }
        // Settings are touched only if the description named at least one of these; otherwise the
        // channel keeps its own.
        if (s.tmmbr_set || s.nack_set || s.key_frame_method_set) {
            // The accessor is taken anew, so the channel is looked up again. If it has gone since,
            // the settings are dropped and the call still succeeds.
            ViEChannelManagerScoped cs(*shared_data_.channel_manager());
            if (ViEChannel* channel = cs.Channel(video_channel))
                channel->UpdateSettings(s);
        }
        return 0;
    }
    // Reached when there was no candidate or each one was refused.
    Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: Channel %d none reasonable sendcodec", __func__,
               video_channel);
    return Fail(kViEBaseInvalidArgument, TraceId(video_channel));
}

// Turns the bool into the 0 or -1 of this interface. It needs no Init and stores nothing for
// LastError.
int ViEBaseImpl::SetLibDir(const char* dir) { return apm::SetSharedLibDir(dir) ? 0 : -1; }

} // namespace ruvedor
