/*
 * Runs one video channel: received packets go through the receiver and the RTP module to the
 * coding module, whose decoded frames come back through FrameToRender to the observers, the
 * recorder and the registered frame callbacks. On the send side it holds one main RTP module plus
 * an extra module for every further simulcast stream, with settings and counters spread over or
 * summed from them. Init has to succeed before sending or receiving starts. The observers, the
 * external transport and the rendering state are shared between API callers and module threads
 * under callback_lock_, while a separate decode thread drives the coding module.
 */
#include "video_engine/vie_channel.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "modules/interface/common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_receiver.h"
#include "video_engine/vie_sender.h"
#include "video_engine/vie_sync_module.h"

namespace ruvedor {

namespace {

// Used twice by the decode loop: as the wait handed to the coding module and as the idle wait when
// no receive codec is set. A channel without a codec therefore turns over about 20 times a second.
constexpr uint16_t kDecodeWaitMs = 50;
// In nanoseconds, because it is compared with differences of NowNs. The decode loop refreshes the
// decoder's round-trip time no sooner than 1.001 s after the last refresh.
constexpr uint64_t kRttUpdateIntervalNs = 1001000000ull;
// Counted from the last refresh as well: a receiver that gets no round-trip time from RTCP keeps
// its old value for 5.001 s before kRttFallbackMs replaces it.
constexpr uint64_t kRttFallbackAfterNs = 5001000000ull;
// Stands in when RTCP is off and no external estimate of at least 1 ms exists; kRttFallbackMs
// below is for RTCP that is on but has given no round-trip time.
constexpr uint32_t kRttWithoutRtcpMs = 100;
constexpr uint32_t kRttFallbackMs = 200;
// Spacing of the key-frame requests passed to the codec observer. The RTCP request sent by
// RequestKeyFrame is not held back by it.
constexpr int64_t kKeyFrameCallbackIntervalMs = 1000;
constexpr uint32_t kReceiveSocketBuffers = 500;
// The main RTP module carries the first stream, so this allows at most three extra modules in
// simulcast_rtp_rtcp_.
constexpr int kMaxSimulcastStreamsPerChannel = 4;

// One clock for every channel that was not given its own. The function-local static is built on
// first use, which the language makes thread-safe, and it lives until the process ends.
TickTimeBase& SystemClock()
{
    static TickTimeBase clock;
    return clock;
}

// The simulcast maxima are in bit/s; the modules take kbit/s.
uint16_t MaxKbit(uint32_t max_bitrate_bps)
{
    // Divides with truncation and then caps at 65535, since a plain cast would wrap. 2,500,999
    // bit/s becomes 2500, while 70,000,000 bit/s would be 70000 and becomes 65535.
    return static_cast<uint16_t>(std::min<uint32_t>(max_bitrate_bps / 1000, 0xFFFF));
}

bool IsLoopbackIpv4(const char* ip) { return std::strcmp(ip, "127.0.0.1") == 0; }

} // namespace

// The ordinary way to build a channel: empty parts mean the shared system clock and a coding
// module that the channel creates itself.
ViEChannel::ViEChannel(int channel_id, int engine_id, uint32_t number_of_cores, ProcessThread& module_process_thread)
    : ViEChannel(channel_id, engine_id, number_of_cores, module_process_thread, Parts{})
{
}

// The parts let a caller replace the clock and the coding module and drive decoding by hand.
// Nothing is hooked up here beyond construction: callbacks and the process thread follow in Init,
// which can report failure where a constructor cannot.
ViEChannel::ViEChannel(int channel_id, int engine_id, uint32_t number_of_cores, ProcessThread& module_process_thread,
                       Parts parts)
    : ViEFrameProviderBase(channel_id, engine_id),
      channel_id_(channel_id),
      engine_id_(engine_id),
      number_of_cores_(number_of_cores),
      module_process_thread_(module_process_thread),
      clock_(parts.clock ? parts.clock : &SystemClock())
{
    file_recorder_ = std::make_unique<ViEFileRecorder>(ViEId(engine_id, channel_id));
    const int module_id = ViEId(engine_id, channel_id);
    rtp_rtcp_ = RtpRtcp::CreateRtpRtcp(module_id, 0, false);
    socket_transport_ = UdpTransport::Create(module_id, num_socket_threads_);
    // With manual decoding StartDecodeThread makes no thread, and DecodeProcess skips its idle
    // wait so that the caller driving it is not blocked there.
    manual_decode_ = parts.manual_decode;
    // The channel takes ownership of a supplied coding module. The flag is kept because the two
    // kinds end differently: the destructor deletes a supplied one and hands its own to
    // VideoCodingModule::Destroy.
    if (parts.vcm) {
        vcm_ = parts.vcm.release();
        vcm_injected_ = true;
    } else {
        vcm_ = VideoCodingModule::Create(module_id);
    }
    // The receiver and the sync module are given references to the RTP and coding modules, so
    // those two have to exist first; the destructor deletes in the opposite order.
    vie_receiver_ = new ViEReceiver(engine_id, channel_id, *rtp_rtcp_, *vcm_);
    vie_sender_ = new ViESender(engine_id, channel_id);
    vie_sync_ = new ViESyncModule(module_id, *vcm_, *rtp_rtcp_);
    // Starts the round-trip clock at construction so that the first comparison in DecodeProcess
    // has a real time to count from, also when decoding is driven by hand and StartDecodeThread
    // sets nothing.
    last_rtt_update_ns_ = NowNs();
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "ViEChannel::ViEChannel(channel_id: %d, engine_id: %d)",
               channel_id, engine_id);
}

// Connects the parts made by the constructor: the RTP module to the receiver, the sender and this
// channel, the coding module to this channel, and both modules to the process thread. Steps the
// channel cannot work without return -1 at once; the others only leave a warning. A failure undoes
// nothing here, the unhooking being left to the destructor.
int ViEChannel::Init()
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: channel_id: %d, engine_id: %d)", __FUNCTION__, channel_id_,
               engine_id_);
    // The message is used as the format and gets the function name as its one argument, so each
    // text passed in needs exactly one %s.
    auto fail = [&](TraceLevel level, const char* message) {
        Trace::Add(level, kTraceVideo, TraceId(), message, __FUNCTION__);
        return -1;
    };
    if (rtp_rtcp_->InitSender() != 0)
        return fail(kTraceError, "%s: RTP::InitSender failure");
    // Media stays off until StartSend, so that frames from an encoder do not go out on a channel
    // that has not been started.
    if (rtp_rtcp_->SetSendingMediaStatus(false) != 0)
        return fail(kTraceError, "%s: RTP::SetSendingMediaStatus failure");
    if (rtp_rtcp_->InitReceiver() != 0)
        return fail(kTraceError, "%s: RTP::InitReceiver failure");
    if (rtp_rtcp_->RegisterIncomingDataCallback(vie_receiver_) != 0)
        return fail(kTraceError, "%s: RTP::RegisterIncomingDataCallback failure");
    if (rtp_rtcp_->RegisterSendTransport(vie_sender_) != 0)
        return fail(kTraceError, "%s: RTP::RegisterSendTransport failure");
    if (module_process_thread_.RegisterModule(rtp_rtcp_) != 0)
        return fail(kTraceError, "%s: RTP::RegisterModule failure");
    if (rtp_rtcp_->SetKeyFrameRequestMethod(kKeyFrameReqFirRtp) != 0)
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: RTP::SetKeyFrameRequestMethod failure", __FUNCTION__);
    if (rtp_rtcp_->SetRTCPStatus(kRtcpCompound) != 0)
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: RTP::SetRTCPStatus failure", __FUNCTION__);
    if (rtp_rtcp_->RegisterIncomingRTPCallback(this) != 0)
        return fail(kTraceWarning, "%s: RTP::RegisterIncomingRTPCallback failure");
    if (rtp_rtcp_->RegisterIncomingRTCPCallback(this) != 0)
        return fail(kTraceWarning, "%s: RTP::RegisterIncomingRTCPCallback failure");
    if (vcm_->InitializeReceiver() != 0)
        return fail(kTraceError, "%s: VCM::InitializeReceiver failure");
    if (vcm_->RegisterReceiveCallback(this) != 0)
        return fail(kTraceError, "%s: VCM::RegisterReceiveCallback failure");
    // Makes the coding module's key-frame and loss requests arrive at RequestKeyFrame and its
    // relatives. A refusal is a warning, since frames can still be received and decoded.
    if (vcm_->RegisterFrameTypeCallback(this) != 0)
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: VCM::RegisterFrameTypeCallback failure", __FUNCTION__);
    if (vcm_->RegisterReceiveStatisticsCallback(this) != 0)
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: VCM::RegisterReceiveStatisticsCallback failure",
                   __FUNCTION__);
    if (vcm_->SetRenderDelay(10) != 0)
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: VCM::SetRenderDelay failure", __FUNCTION__);
    if (module_process_thread_.RegisterModule(vcm_) != 0)
        return fail(kTraceError, "%s: VCM::RegisterModule(vcm) failure");
    // The arguments are milliseconds for RTP and then RTCP, as in SetPacketTimeoutNotification:
    // the start setting watches RTCP with 5 seconds and gives RTP no time-out.
    rtp_rtcp_->SetPacketTimeout(0, 5000);
    return 0;
}

// Takes the channel apart from the outside in: first the callbacks, then the decode thread and the
// sockets, then the process thread, and the objects last. The order matters because three other
// threads (decode, socket and process thread) may still be using these objects when the destructor
// starts.
ViEChannel::~ViEChannel()
{
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "ViEChannel Destructor, channel_id: %d, engine_id: %d",
               channel_id_, engine_id_);
    // Detached first, so that the RTP module no longer calls this channel, its sender or its
    // receiver while they are being taken down.
    rtp_rtcp_->RegisterIncomingRTPCallback(nullptr);
    rtp_rtcp_->RegisterSendTransport(nullptr);
    rtp_rtcp_->RegisterIncomingDataCallback(nullptr);
    // The decode thread uses the coding module, the receiver and the sync
    // module: it ends before any of them goes.
    StopDecodeThread();
    socket_transport_->StopReceiving();
    vcm_->ReleaseReceiver();
    // The process thread calls its modules on its own schedule, so each one has to be taken off it
    // before it is deleted further down.
    module_process_thread_.DeRegisterModule(rtp_rtcp_);
    module_process_thread_.DeRegisterModule(vcm_);
    module_process_thread_.DeRegisterModule(vie_sync_);
    while (!simulcast_rtp_rtcp_.empty()) {
        DestroySimulcastModule(simulcast_rtp_rtcp_.front());
        simulcast_rtp_rtcp_.pop_front();
    }
    // The socket thread may still hand packets to the receiver until the
    // transport is gone.
    UdpTransport::Destroy(socket_transport_);
    // The receiver and the sync module hold references to the RTP and coding modules, so they go
    // before the modules they refer to.
    delete vie_receiver_;
    delete vie_sender_;
    delete vie_sync_;
    RtpRtcp::DestroyRtpRtcp(rtp_rtcp_);
    if (vcm_injected_)
        delete vcm_;
    else
        VideoCodingModule::Destroy(vcm_);
}

// Returns a copy of the list, but the pointers in it still belong to the channel. A later
// SetSendCodec with fewer streams destroys modules, so callers should not keep them.
std::list<RtpRtcp*> ViEChannel::simulcast_rtp_rtcp() const { return simulcast_rtp_rtcp_; }

int ViEChannel::TraceId() const { return ViEId(engine_id_, channel_id_); }

int64_t ViEChannel::NowMs() const { return clock_->MillisecondTimestamp(); }

// The clock counts microseconds, so the result moves in steps of 1000 ns. It is unsigned; callers
// subtract an earlier reading from a later one.
uint64_t ViEChannel::NowNs() const { return static_cast<uint64_t>(clock_->MicrosecondTimestamp()) * 1000u; }

// Cuts the module off from its callback, from the sender and from the process thread before
// destroying it, so that nothing can reach it afterwards. The caller removes the pointer from
// simulcast_rtp_rtcp_.
void ViEChannel::DestroySimulcastModule(RtpRtcp* module)
{
    module->RegisterIncomingRTCPCallback(nullptr);
    module->RegisterSendTransport(nullptr);
    module_process_thread_.DeRegisterModule(module);
    RtpRtcp::DestroyRtpRtcp(module);
}

// Remembers the send module only after the main RTP module accepted it. SetSendCodec then gives
// the same default to the simulcast modules it creates, and SetKeepAliveStatus reads the pointer
// to tell whether there is a send module at all.
int ViEChannel::RegisterSendRtpRtcpModule(RtpRtcp& send_module)
{
    const int32_t ret = rtp_rtcp_->RegisterDefaultModule(&send_module);
    if (ret == 0)
        send_rtp_rtcp_ = &send_module;
    return ret;
}

// The pointer is cleared first so that a later SetSendCodec does not attach new simulcast modules
// to a send module that is going away. The result is that of the main module.
int ViEChannel::DeregisterSendRtpRtcpModule()
{
    send_rtp_rtcp_ = nullptr;
    for (RtpRtcp* module : simulcast_rtp_rtcp_)
        module->DeRegisterDefaultModule();
    return rtp_rtcp_->DeRegisterDefaultModule();
}

// Sets the codec on the main RTP module and makes the number of extra modules match the simulcast
// streams. RED and ULPFEC are refused because they wrap or protect another codec's packets and
// cannot be a stream of their own. The checks come before any change, so a refused codec leaves
// the channel as it was.
int ViEChannel::SetSendCodec(const VideoCodec& codec, bool new_stream)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s: codec_type: %d", __FUNCTION__, codec.codecType);
    if (codec.codecType == kVideoCodecRED || codec.codecType == kVideoCodecULPFEC) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: codec_type: %d is not a valid send codec.",
                   __FUNCTION__, codec.codecType);
        return -1;
    }
    if (codec.numberOfSimulcastStreams > kMaxSimulcastStreamsPerChannel) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Too many simulcast streams", __FUNCTION__);
        return -1;
    }
    // A new stream on a running channel needs sending switched off and on again around the change.
    // When the channel is not sending, or the stream goes on, both switches are skipped.
    const bool restart = rtp_rtcp_->Sending() && new_stream;
    if (restart)
        rtp_rtcp_->SetSendingStatus(false);

    const uint16_t min_kbit = static_cast<uint16_t>(codec.minBitrateKbps);
    // Without simulcast the main module carries everything, so the extra modules from an earlier
    // simulcast codec are destroyed and the receiver is told of the empty list.
    if (codec.numberOfSimulcastStreams == 0) {
        while (!simulcast_rtp_rtcp_.empty()) {
            DestroySimulcastModule(simulcast_rtp_rtcp_.back());
            simulcast_rtp_rtcp_.pop_back();
        }
        vie_receiver_->RegisterSimulcastRtpRtcpModules(simulcast_rtp_rtcp_);
        rtp_rtcp_->SetSendBitrate(codec.startBitrateKbps * 1000, min_kbit,
                                  static_cast<uint16_t>(codec.maxBitrateKbps));
    } else {
        const size_t streams = codec.numberOfSimulcastStreams;
        // The start rate is shared out in stream order, each stream taking as much as its maximum
        // allows. With a start of 1000 kbit/s and maxima of 300, 500 and 900 kbit/s, the streams
        // get 300, 500 and the remaining 200; a stream reached after the budget is used up gets 0.
        uint32_t budget = codec.startBitrateKbps * 1000;
        const uint32_t first = std::min(budget, codec.simulcastStreams[0].maxBitrate);
        rtp_rtcp_->SetSendBitrate(first, min_kbit, MaxKbit(codec.simulcastStreams[0].maxBitrate));
        budget -= first;
        const int module_id = ViEId(engine_id_, channel_id_);
        // The main module is stream 0, so N streams need N - 1 extra modules: three streams give
        // two and one stream gives none. Modules that already exist are kept, and only the
        // shortfall is created, numbered from 1 by their place in the list.
        while (simulcast_rtp_rtcp_.size() < streams - 1) {
            RtpRtcp* module =
                RtpRtcp::CreateRtpRtcp(module_id, static_cast<uint8_t>(simulcast_rtp_rtcp_.size() + 1), false);
            // The chain stops at the first step that fails and keeps its message. CopyFrom comes
            // last, so that the settings made earlier on the main module reach a module that is
            // already initialised.
            const char* failure = nullptr;
            if (send_rtp_rtcp_ && module->RegisterDefaultModule(send_rtp_rtcp_) != 0)
                failure = "%s: could not register default module";
            else if (module->InitSender() != 0)
                failure = "%s: RTP::InitSender failure";
            else if (module->InitReceiver() != 0)
                failure = "%s: RTP::InitReceiver failure";
            else if (module->RegisterSendTransport(vie_sender_) != 0)
                failure = "%s: RTP::RegisterSendTransport failure";
            else if (module->CopyFrom(*rtp_rtcp_) != 0)
                failure = "%s: RTP::CopyFrom failure";
            // The new module is not yet in the list or on the process thread, so destroying it is
            // enough here. Modules finished in earlier rounds of the loop stay in the list and
            // belong to the channel.
            if (failure) {
                Trace::Add(kTraceError, kTraceVideo, TraceId(), failure, __FUNCTION__);
                RtpRtcp::DestroyRtpRtcp(module);
                return -1;
            }
            module_process_thread_.RegisterModule(module);
            simulcast_rtp_rtcp_.push_back(module);
        }
        // Surplus modules are taken from the back, which keeps the remaining ones at the list
        // positions their stream numbers were given by.
        while (simulcast_rtp_rtcp_.size() > streams - 1) {
            DestroySimulcastModule(simulcast_rtp_rtcp_.back());
            simulcast_rtp_rtcp_.pop_back();
        }
        // Starts at 1 because simulcastStreams[0] is the main module's. It runs in step with the
        // list, whose first entry is stream 1.
        size_t stream = 1;
        for (RtpRtcp* module : simulcast_rtp_rtcp_) {
            // The payload type may still be bound to the previous codec, so it is released before
            // it is registered again; the main module gets the same treatment below.
            module->DeRegisterSendPayload(static_cast<int8_t>(codec.payloadType));
            if (module->RegisterSendPayload(codec) != 0) {
                Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not register payload type",
                           __FUNCTION__);
                return -1;
            }
            if (restart)
                module->SetSendingStatus(true);
            const uint32_t max_bps = codec.simulcastStreams[stream].maxBitrate;
            const uint32_t share = std::min(budget, max_bps);
            module->SetSendBitrate(share, min_kbit, MaxKbit(max_bps));
            budget -= share;
            ++stream;
        }
        vie_receiver_->RegisterSimulcastRtpRtcpModules(simulcast_rtp_rtcp_);
    }
    rtp_rtcp_->DeRegisterSendPayload(static_cast<int8_t>(codec.payloadType));
    if (rtp_rtcp_->RegisterSendPayload(codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not register payload type", __FUNCTION__);
        return -1;
    }
    // The main module starts again last, when its payload and those of the extra modules are in
    // place.
    if (restart)
        rtp_rtcp_->SetSendingStatus(true);
    return 0;
}

int ViEChannel::EnableRemb(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "ViEChannel::EnableRemb: %d", enable);
    return rtp_rtcp_->SetREMBStatus(enable);
}

// Needs a way out for the packets: an external transport or initialised send sockets. Media is
// switched on first, then RTP sending on the main module, and the simulcast modules follow once
// the main module has started.
int ViEChannel::StartSend()
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (!external_transport_ && !socket_transport_->SendSocketsInitialized()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: send sockets not initialized", __FUNCTION__);
        return -1;
    }
    rtp_rtcp_->SetSendingMediaStatus(true);
    // A module kept alive by RTP keepalive is already sending although no video flows, so that
    // case goes on to a normal start. Sending without keepalive means the channel was started
    // before and gives its own result code.
    if (rtp_rtcp_->Sending() && !rtp_rtcp_->RTPKeepalive()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Already sending", __FUNCTION__);
        return kViEChannelAlreadySending;
    }
    if (rtp_rtcp_->SetSendingStatus(true) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not start sending RTP", __FUNCTION__);
        return -1;
    }
    for (RtpRtcp* module : simulcast_rtp_rtcp_) {
        module->SetSendingMediaStatus(true);
        module->SetSendingStatus(true);
    }
    return 0;
}

// Media stops at once on every module. Whether RTP sending stops too depends on keepalive, and
// stopping a channel that is not sending is a warning with result 0.
int ViEChannel::StopSend()
{
    rtp_rtcp_->SetSendingMediaStatus(false);
    for (RtpRtcp* module : simulcast_rtp_rtcp_)
        module->SetSendingMediaStatus(false);
    // Keepalive packets need the RTP module to go on sending, so only the media is off at this
    // point; SetKeepAliveStatus ends the sending later, when keepalive is switched off without
    // media.
    if (rtp_rtcp_->RTPKeepalive())
        return 0;
    if (!rtp_rtcp_->Sending()) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: Not sending", __FUNCTION__);
        return 0;
    }
    rtp_rtcp_->ResetSendDataCountersRTP();
    if (rtp_rtcp_->SetSendingStatus(false) != 0) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: could not stop RTP sending", __FUNCTION__);
        return -1;
    }
    for (RtpRtcp* module : simulcast_rtp_rtcp_) {
        module->ResetSendDataCountersRTP();
        module->SetSendingStatus(false);
    }
    return 0;
}

bool ViEChannel::Sending() { return rtp_rtcp_->Sending(); }

bool ViEChannel::Receiving() { return rtp_rtcp_->ReceivingRtp(); }

// Opens the path from the back end forward: sockets, decode thread, receiver, and at last the RTP
// module's receiving state. With an external transport there are no sockets to start, as packets
// then come in through ReceivedRTPPacket and ReceivedRTCPPacket.
int ViEChannel::StartReceive()
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (!external_transport_) {
        // Sockets that already run are no error: the remaining steps still follow, which is what
        // brings decoding back after StopReceive was called with keep_rtcp and left the sockets
        // open.
        if (socket_transport_->Receiving()) {
            Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: already receiving", __FUNCTION__);
        } else if (!socket_transport_->ReceiveSocketsInitialized()) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: receive sockets not initialized", __FUNCTION__);
            return -1;
        } else if (socket_transport_->StartReceiving(kReceiveSocketBuffers) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(),
                       "%s: could not get receive socket information. Socket error:%d", __FUNCTION__,
                       socket_transport_->LastError());
            return -1;
        }
    }
    // Without a decode thread received packets would have no consumer, so the sockets opened above
    // and the receiver are stopped again before the failure is returned.
    if (StartDecodeThread() != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not start decoder thread", __FUNCTION__);
        socket_transport_->StopReceiving();
        vie_receiver_->StopReceive();
        return -1;
    }
    vie_receiver_->StartReceive();
    rtp_rtcp_->SetReceivingStatus(true, true);
    return 0;
}

int ViEChannel::FlushDecoder()
{
    return vcm_->FlushDecoder();
}

// Decoding ends first, so that the decoder is reset while the decode thread is no longer using it.
// With keep_rtcp the RTP side stops but the receiver and sockets go on, which a channel that still
// sends needs for the reports from the other side.
int ViEChannel::StopReceive(bool keep_rtcp)
{
    StopDecodeThread();
    vcm_->ResetDecoder();
    if (keep_rtcp) {
        rtp_rtcp_->SetReceivingStatus(false, true);
        return 0;
    }
    rtp_rtcp_->SetReceivingStatus(false, false);
    vie_receiver_->StopReceive();
    {
        // The lock covers just the look at external_transport_. The sockets are stopped without
        // it, since callbacks such as OnReceivedPacket need the same lock to finish.
        std::lock_guard<std::recursive_mutex> lock(callback_lock_);
        if (external_transport_)
            return 0;
    }
    if (!socket_transport_->Receiving()) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: not receiving", __FUNCTION__);
        return 0;
    }
    if (socket_transport_->StopReceiving() != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    return 0;
}

// Entry point of the thread wrapper, which knows only a plain function and a pointer.
// DecodeProcess returns true on all its paths, so the loop ends through SetNotAlive and not
// through the result.
bool ViEChannel::DecodeThreadFunction(void* obj) { return static_cast<ViEChannel*>(obj)->DecodeProcess(); }

// Does nothing and succeeds when the thread already runs, so StartReceive may be called again, and
// also when decoding is driven by hand.
int ViEChannel::StartDecodeThread()
{
    if (decode_thread_ || manual_decode_)
        return 0;
    decode_thread_ = ThreadWrapper::CreateThread(DecodeThreadFunction, this, kHighestPriority, "DecodingThread");
    if (!decode_thread_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not create decode thread", __FUNCTION__);
        return -1;
    }
    // Set before the thread runs: from then on only the decode loop uses it.
    last_rtt_update_ns_ = NowNs();
    unsigned int thread_id = 0;
    // A wrapper whose thread did not start is deleted and the pointer cleared, or the next call
    // would take the thread for running and StopDecodeThread would try to stop it.
    if (!decode_thread_->Start(thread_id)) {
        delete decode_thread_;
        decode_thread_ = nullptr;
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not start decode thread", __FUNCTION__);
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: decode thread with id %u started", __FUNCTION__, thread_id);
    return 0;
}

int ViEChannel::StopDecodeThread()
{
    if (!decode_thread_) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: decode thread not running", __FUNCTION__);
        return 0;
    }
    // The thread is first told to end and then woken, in that order: woken earlier, it could go
    // round once more and wait again. The event matters when the loop sits in its idle wait for
    // lack of a codec.
    decode_thread_->SetNotAlive();
    decode_idle_->Set();
    if (decode_thread_->Stop())
        delete decode_thread_;
    else
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: could not stop decode thread", __FUNCTION__);
    decode_thread_ = nullptr;
    return 0;
}

// One round of the decode loop: decode what is there, then, about once a second, tell the coding
// module the current round-trip time. Decoded frames do not return here; the coding module hands
// them to FrameToRender during the call.
bool ViEChannel::DecodeProcess()
{
    const int32_t decoded = vcm_->Decode(kDecodeWaitMs);
    // Without a receive codec (a sending channel that only takes RTCP, or
    // one whose codec is not set yet) the coding module answers at once:
    // the loop waits here instead, or it would keep a core busy.
    if ((decoded == kVcmNoCodecRegistered || decoded == kVcmUninitialized) && !manual_decode_)
        decode_idle_->Wait(kDecodeWaitMs);
    // The decode thread ends with SetNotAlive; the loop itself only paces
    // the round-trip update to the decoder.
    const uint64_t now = NowNs();
    // Most rounds end here, since decoding runs far more often than the round-trip time needs a
    // refresh.
    if (now - last_rtt_update_ns_ < kRttUpdateIntervalNs)
        return true;
    uint32_t rtt_ms = 0;
    const int32_t external_rtt = rtp_rtcp_->GetExternalEstimatedRtt();
    // With RTCP off no round-trip time can be measured, so the application's estimate is used, and
    // an estimate of 0 or below counts as none. An estimate of 80 gives 80 ms, an estimate of 0
    // gives 100 ms.
    if (rtp_rtcp_->RTCP() == kRtcpOff) {
        rtt_ms = external_rtt >= 1 ? static_cast<uint32_t>(external_rtt) : kRttWithoutRtcpMs;
    } else {
        uint16_t rtt = 0, avg = 0, min = 0, max = 0;
        // The measured value wins. If there is none, a receive-only channel takes the external
        // estimate, while a sending channel waits for a measurement. A receive-only channel
        // without an estimate takes 200 ms once 5.001 s have passed since the last refresh.
        if (rtp_rtcp_->RTT(rtp_rtcp_->RemoteSSRC(), &rtt, &avg, &min, &max) == 0) {
            rtt_ms = rtt;
        } else if (!rtp_rtcp_->Sending() && external_rtt >= 1) {
            rtt_ms = static_cast<uint32_t>(external_rtt);
        } else if (rtp_rtcp_->Sending()) {
            // Leaves last_rtt_update_ns_ as it was, so the next round asks again at once instead
            // of after another interval.
            return true;
        } else if (now - last_rtt_update_ns_ < kRttFallbackAfterNs) {
            return true;
        } else {
            rtt_ms = kRttFallbackMs;
        }
    }
    vcm_->SetReceiveChannelParameters(rtt_ms);
    last_rtt_update_ns_ = now;
    return true;
}

// The sync module needs the process thread's time only while there is audio to align with, so it
// joins that thread with an interface and leaves it without one. A null interface is passed on
// too, which is how the pairing is ended.
int ViEChannel::SetVoiceChannel(int voe_channel_id, VoEVideoSync* sync_interface)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s, audio channel %d, video channel %d", __FUNCTION__,
               voe_channel_id, channel_id_);
    if (sync_interface)
        module_process_thread_.RegisterModule(vie_sync_);
    else
        module_process_thread_.DeRegisterModule(vie_sync_);
    return vie_sync_->SetVoiceChannel(voe_channel_id, sync_interface);
}

int ViEChannel::VoiceChannel() { return vie_sync_->VoiceChannel(); }

// Registers the codec twice: its payload type with the RTP module, so that packets are recognised,
// and a decoder with the coding module. Changing the payload type of a known codec is covered by
// looking up the old type first.
int ViEChannel::SetReceiveCodec(const VideoCodec& codec)
{
    // Stays -1 when the codec had no payload type before. Otherwise that type is released here and
    // also given to the coding module below, so the codec does not remain known under two numbers.
    int8_t old_payload_type = -1;
    if (rtp_rtcp_->ReceivePayloadType(codec, &old_payload_type) != -1 && old_payload_type != -1)
        rtp_rtcp_->DeRegisterReceivePayload(old_payload_type);
    if (rtp_rtcp_->RegisterReceivePayload(codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not register receive payload type",
                   __FUNCTION__);
        return -1;
    }
    // RED and ULPFEC are unpacked on the RTP side and have no decoder, so their registration is
    // complete here.
    if (codec.codecType == kVideoCodecRED || codec.codecType == kVideoCodecULPFEC)
        return 0;
    if (vcm_->RegisterReceiveCodec(&codec, number_of_cores_, wait_for_key_frame_, old_payload_type) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not register decoder", __FUNCTION__);
        return -1;
    }
    // Wakes a decode loop that is waiting for lack of a codec, so the first frames do not wait out
    // the rest of the 50 ms.
    decode_idle_->Set();
    return 0;
}

int ViEChannel::GetReceiveCodec(VideoCodec& codec)
{
    if (vcm_->ReceiveCodec(&codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not get receive codec", __FUNCTION__);
        return -1;
    }
    return 0;
}

// Puts the caller's decoder behind a payload type. The RTP module is given a codec with just the
// name and the type filled in, and the coding module receives the decoder itself. The decoder is
// passed on as a pointer; this channel neither keeps nor frees it.
int ViEChannel::RegisterExternalDecoder(uint8_t payload_type, const char* name, VideoDecoder* decoder,
                                        bool decoder_render, int render_delay)
{
    VideoCodec codec{};
    // The name has to fit into the codec's fixed array together with its terminating zero, hence
    // the comparison with >=; the copy below takes one byte more than strlen for that zero.
    if (!name || std::strlen(name) >= sizeof(codec.payloadName)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: invalid payload name", __FUNCTION__);
        return -1;
    }
    std::memcpy(codec.payloadName, name, std::strlen(name) + 1);
    codec.payloadType = payload_type;
    rtp_rtcp_->DeRegisterReceivePayload(static_cast<int8_t>(payload_type));
    if (rtp_rtcp_->RegisterReceivePayload(codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not register receive payload type",
                   __FUNCTION__);
        return -1;
    }
    const int32_t result = vcm_->RegisterExternalDecoder(decoder, name, payload_type, decoder_render);
    // The render delay is set when the decoder draws its frames itself; otherwise the value set
    // earlier, 10 from Init, stays in force.
    if (result == 0 && decoder_render)
        return vcm_->SetRenderDelay(static_cast<uint32_t>(render_delay));
    return result;
}

// Removes the caller's decoder by registering null for its payload type. The current receive codec
// is read before that, because it decides whether a decoder has to be set up again.
int ViEChannel::DeRegisterExternalDecoder(uint8_t payload_type)
{
    VideoCodec current{};
    const bool have_current = vcm_->ReceiveCodec(&current) == 0;
    if (vcm_->RegisterExternalDecoder(nullptr, nullptr, payload_type, false) != 0)
        return -1;
    // The codec in use has just lost its decoder, so it is registered again and the coding module
    // can choose one anew. The -1 means there is no old payload type to replace, as in
    // SetReceiveCodec. For a codec not in use there is nothing more to do.
    if (have_current && current.payloadType == payload_type)
        return vcm_->RegisterReceiveCodec(&current, number_of_cores_, wait_for_key_frame_, -1);
    return 0;
}

int ViEChannel::RegisterDecodeProcess(ViEDecodeProcess* process, bool pre_decode)
{
    return vcm_->RegisterDecodeProcess(process, pre_decode);
}

int ViEChannel::ReceiveCodecStatistics(uint32_t& num_key_frames, uint32_t& num_delta_frames)
{
    VCMFrameCount count;
    if (vcm_->ReceivedFrameCount(count) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not get received frame information",
                   __FUNCTION__);
        return -1;
    }
    num_key_frames = count.numKeyFrames;
    num_delta_frames = count.numDeltaFrames;
    return 0;
}

uint32_t ViEChannel::DiscardedPackets() { return vcm_->DiscardedPackets(); }

// Chooses between asking for a key frame on any loss and asking only when a key frame itself is
// damaged. The two modes exclude each other, so the one not wanted is switched off before the
// other goes on; disabling switches off both.
int ViEChannel::SetSignalPacketLossStatus(bool enable, bool only_key_frames)
{
    if (!enable) {
        vcm_->SetVideoProtection(kProtectKeyOnLoss, false, 30, 300);
        vcm_->SetVideoProtection(kProtectKeyOnKeyLoss, false, 30, 300);
        return 0;
    }
    const VCMVideoProtection off = only_key_frames ? kProtectKeyOnLoss : kProtectKeyOnKeyLoss;
    const VCMVideoProtection on = only_key_frames ? kProtectKeyOnKeyLoss : kProtectKeyOnLoss;
    vcm_->SetVideoProtection(off, false, 30, 300);
    const int32_t result = vcm_->SetVideoProtection(on, true, 30, 300);
    if (result != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s failed %d", __FUNCTION__, result);
        return -1;
    }
    return 0;
}

// Only stores the wish. It reaches the coding module with the next codec registration, in
// SetReceiveCodec or DeRegisterExternalDecoder, so it has to be called before those to have an
// effect.
int ViEChannel::WaitForKeyFrame(bool wait)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(wait: %d)", __FUNCTION__, wait);
    wait_for_key_frame_ = wait;
    return 0;
}

// The one rule of both observer slots: add into an empty slot, remove from
// a full one.
template <class Observer>
static int SwapObserver(Observer*& slot, Observer* observer, int trace_id, const char* function)
{
    if (observer) {
        if (slot) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: already added", function);
            return -1;
        }
        Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s: observer added", function);
    } else {
        if (!slot) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: no observer added", function);
            return -1;
        }
        Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s: observer removed", function);
    }
    slot = observer;
    return 0;
}

// One observer at a time, null removing it. The lock is also held while the observer is called, so
// when another thread has removed an observer, no call into it is still running.
int ViEChannel::RegisterCodecObserver(ViEDecoderObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (SwapObserver(codec_observer_, observer, TraceId(), __FUNCTION__) != 0)
        return -1;
    // Whether the other side supports the rotation extension may become known before there is an
    // observer. OnRtpExtRotationSupportedOrNot then marks it as undelivered, and the first
    // observer to register is told here, once.
    if (codec_observer_ && !rotation_support_delivered_) {
        rotation_support_delivered_ = true;
        codec_observer_->OnRtpExtRotationSupportedOrNot(channel_id_, rotation_extension_supported_);
    }
    return 0;
}

int ViEChannel::RegisterDecoderStateObserver(ViEDecoderStateObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    return SwapObserver(decoder_state_observer_, observer, TraceId(), __FUNCTION__);
}

void ViEChannel::DeRegisterDecoderStateObserver()
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    decoder_state_observer_ = nullptr;
}

// Enabling needs an observer to call; disabling is allowed without one. Removing the observer
// later leaves the switch on, and RequestKeyFrame therefore checks both.
int ViEChannel::EnableKeyFrameRequestCallback(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (enable && !codec_observer_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: No ViECodecObserver set", __FUNCTION__);
        return -1;
    }
    do_key_frame_callback_request_ = enable;
    return 0;
}

// Holds one filter, added to an empty slot and removed with null. FrameToRender uses the filter
// under the same lock, so after removal from another thread the filter is no longer in use and its
// owner may free it.
int ViEChannel::RegisterEffectFilter(ViEEffectFilter* effect_filter)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (effect_filter) {
        if (effect_filter_) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: effect filter already added for channel %d",
                       __FUNCTION__, channel_id_);
            return -1;
        }
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: register effect filter for device %d", __FUNCTION__,
                   channel_id_);
    } else {
        if (!effect_filter_) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: no effect filter added for channel %d",
                       __FUNCTION__, channel_id_);
            return -1;
        }
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: deregister effect filter for device %d", __FUNCTION__,
                   channel_id_);
    }
    effect_filter_ = effect_filter;
    return 0;
}

// Switching to the state already set is worth a warning but still returns 0. FrameToRender reads
// the flag under the same lock, so the change takes effect between two frames.
int ViEChannel::EnableColorEnhancement(bool enable)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (enable && color_enhancement_)
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: Already enabled", __FUNCTION__);
    else if (!enable && !color_enhancement_)
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: not enabled", __FUNCTION__);
    color_enhancement_ = enable;
    return 0;
}

// Quarter turns only, because FrameToRender swaps width and height for 90 and 270 and has no other
// case. While the send rotation extension is registered, OnReceivedEncodeRotateAngle overwrites
// this value with the angle the other side reports.
int ViEChannel::SetDecoderRotation(unsigned int angle)
{
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s invalid angle %d", __FUNCTION__, angle);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    decoder_rotation_ = static_cast<int>(angle);
    return 0;
}

void ViEChannel::SetSendRotationExtension(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    send_rotation_extension_ = on;
}

// Guard of the methods that work on the channel's own sockets, which are not in use while an
// external transport is registered. The message serves as the format and takes the function name
// as its one argument.
bool ViEChannel::ExternalTransportSet(const char* function, const char* message)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (!external_transport_)
        return false;
    Trace::Add(kTraceError, kTraceVideo, TraceId(), message, function);
    return true;
}

// Binds the receive sockets and makes the channel's receiver their sink; packets are read after
// StartReceive. The ports cannot be changed while receiving, so StopReceive has to come first.
int ViEChannel::SetLocalReceiver(uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: external transport registered"))
        return -1;
    if (socket_transport_->Receiving()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: already receiving", __FUNCTION__);
        return -1;
    }
    if (socket_transport_->InitializeReceiveSockets(vie_receiver_, rtp_port, ip_address, nullptr, rtcp_port) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "%s: could not initialize receive sockets. Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    return 0;
}

int ViEChannel::GetLocalReceiver(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: external transport registered"))
        return -1;
    if (!socket_transport_->ReceiveSocketsInitialized()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: receive sockets not initialized", __FUNCTION__);
        return -1;
    }
    char multicast[UdpTransport::kIpAddressVersion6Length] = {};
    char ip[UdpTransport::kIpAddressVersion6Length] = {};
    if (socket_transport_->ReceiveSocketInformation(ip, rtp_port, rtcp_port, multicast) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "%s: could not get receive socket information. Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    // Copies the whole local array and not just the text, so a caller's buffer needs
    // kIpAddressVersion6Length bytes even for an IPv4 address. Null is accepted when only the
    // ports are wanted.
    if (ip_address)
        std::memcpy(ip_address, ip, sizeof(ip));
    return 0;
}

// Aims the send sockets at the destination, sets source ports if asked to, and makes the socket
// transport the sender's way out. The address is checked against the current IP version, so
// EnableIPv6 has to be called before an IPv6 destination is set.
int ViEChannel::SetSendDestination(const char* ip_address, uint16_t rtp_port, uint16_t rtcp_port,
                                   uint16_t source_rtp_port, uint16_t source_rtcp_port)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: external transport registered"))
        return -1;
    const bool ipv6 = socket_transport_->IpV6Enabled();
    if (!ip_address || !UdpTransport::IsIpAddressValid(ip_address, ipv6)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Not a valid IP address: %s", __FUNCTION__,
                   ip_address ? ip_address : "(null)");
        return -1;
    }
    if (socket_transport_->InitializeSendSockets(ip_address, rtp_port, rtcp_port) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not initialize send socket. Socket error: %d",
                   __FUNCTION__, socket_transport_->LastError());
        return -1;
    }
    // Source port 0 leaves the choice to the transport. Any other value is compared with the
    // receive port, so the receive sockets have to be set up before this call.
    if (source_rtp_port != 0) {
        uint16_t receive_rtp_port = 0, receive_rtcp_port = 0;
        char ip[UdpTransport::kIpAddressVersion6Length] = {};
        char multicast[UdpTransport::kIpAddressVersion6Length] = {};
        if (socket_transport_->ReceiveSocketInformation(ip, receive_rtp_port, receive_rtcp_port, multicast) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(),
                       "%s: could not get receive port information. Socket error: %d", __FUNCTION__,
                       socket_transport_->LastError());
            return -1;
        }
        // A source port equal to the receive port needs nothing: the receive
        // socket is used.
        if (receive_rtp_port != source_rtp_port &&
            socket_transport_->InitializeSourcePorts(source_rtp_port, source_rtcp_port) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not set source ports. Socket error: %d",
                       __FUNCTION__, socket_transport_->LastError());
            return -1;
        }
    }
    vie_sender_->RegisterSendTransport(socket_transport_);

    // The address itself, not a text prefix: 127.0.0.10 and the like are
    // ordinary hosts.
    bool loopback = false;
    if (!ipv6) {
        loopback = IsLoopbackIpv4(ip_address);
    } else {
        // ::1 counts whether or not the host has a global IPv6 address.
        char local[16] = {};
        uint8_t destination[16] = {};
        static const uint8_t kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // Zero means the text was converted. The destination counts as loopback when it is the
        // IPv6 loopback address or this host's own address; the local lookup is not made when the
        // first comparison already matches.
        if (UdpTransport::InetPresentationToNumeric(AF_INET6, ip_address, destination) == 0) {
            loopback = std::memcmp(kIpv6Loopback, destination, 16) == 0 ||
                       (UdpTransport::LocalHostAddressIPV6(local) == 0 && std::memcmp(local, destination, 16) == 0);
        }
    }
    // In loopback the main RTP module gets one fixed SSRC in place of the one it had, so the value
    // is the same in every loopback run.
    if (loopback) {
        rtp_rtcp_->SetSSRC(0xFFFFFFFF, kRtpMediaStream);
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "Running in loopback. Forcing fixed SSRC");
    }
    return 0;
}

// Reports where the received packets come from. The buffer has to hold the longest address text of
// the IP version in use, which is checked before the transport is asked.
int ViEChannel::GetSourceInfo(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address,
                              unsigned int ip_address_length)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: external transport registered"))
        return -1;
    const bool ipv6 = socket_transport_->IpV6Enabled();
    if (ipv6 && ip_address_length < UdpTransport::kIpAddressVersion6Length) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: IP address length is too small for IPv6",
                   __FUNCTION__);
        return -1;
    }
    if (!ipv6 && ip_address_length < UdpTransport::kIpAddressVersion4Length) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: IP address length is too small for IPv4",
                   __FUNCTION__);
        return -1;
    }
    if (!ip_address)
        return -1;
    // The transport writes a full-size address; the caller's buffer may be shorter.
    char ip[UdpTransport::kIpAddressVersion6Length] = {};
    if (socket_transport_->RemoteSocketInformation(ip, rtp_port, rtcp_port) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Error getting source ports. Socket error: %d",
                   __FUNCTION__, socket_transport_->LastError());
        return -1;
    }
    const size_t length = strnlen(ip, sizeof(ip) - 1);
    // An address that does not fit with its terminating zero is refused, not cut short: a text of
    // 15 characters needs 16 bytes. The ports have already been written at that point, so the
    // result code decides whether they count.
    if (length >= ip_address_length)
        return -1;
    std::memcpy(ip_address, ip, length + 1);
    return 0;
}

int ViEChannel::EnableRtcpMux(bool enable)
{
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    return socket_transport_->EnableRtcpMux(enable);
}

int ViEChannel::GetRtpSocket()
{
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    return socket_transport_->GetRtpSocket();
}

int ViEChannel::GetRtcpSocket()
{
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    return socket_transport_->GetRtcpSocket();
}

// Changes the IP version of the socket transport, which SetSendDestination and GetSourceInfo
// consult. A second call is answered with -1, so callers can ask IsIPv6Enabled first.
int ViEChannel::EnableIPv6()
{
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    if (socket_transport_->IpV6Enabled()) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: IPv6 already enabled", __FUNCTION__);
        return -1;
    }
    if (socket_transport_->EnableIpV6() != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not enable IPv6. Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    return 0;
}

bool ViEChannel::IsIPv6Enabled()
{
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return false;
    return socket_transport_->IpV6Enabled();
}

// Replaces the sockets by the caller's transport. The two exclude each other: it is refused once
// sockets are initialised or while RTP is being sent, and from here on the socket methods refuse
// in turn through ExternalTransportSet. Only the pointer is kept, so the transport has to live
// until it is deregistered.
int ViEChannel::RegisterSendTransport(Transport& transport)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (socket_transport_->SendSocketsInitialized() || socket_transport_->ReceiveSocketsInitialized()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s:  socket transport already initialized", __FUNCTION__);
        return -1;
    }
    if (rtp_rtcp_->Sending()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Sending", __FUNCTION__);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (external_transport_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: transport already registered", __FUNCTION__);
        return -1;
    }
    external_transport_ = &transport;
    vie_sender_->RegisterSendTransport(&transport);
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: Transport registered: 0x%p", __FUNCTION__,
               static_cast<void*>(&transport));
    return 0;
}

// Refused while sending, since the sender would be left without a way out. Afterwards
// SetSendDestination gives it the sockets.
int ViEChannel::DeregisterSendTransport()
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (!external_transport_) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: no transport registered", __FUNCTION__);
        return -1;
    }
    if (rtp_rtcp_->Sending()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Sending", __FUNCTION__);
        return -1;
    }
    external_transport_ = nullptr;
    vie_sender_->DeregisterSendTransport();
    return 0;
}

// The same object encrypts in the sender and decrypts in the receiver, so it has to cope with
// calls from both directions. One registration at a time: replacing it means deregistering first.
// The caller remains the owner and keeps the object alive until then.
int ViEChannel::RegisterExternalEncryption(Encryption* encryption)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (external_encryption_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: external encryption already registered",
                   __FUNCTION__);
        return -1;
    }
    if (!encryption)
        return -1;
    external_encryption_ = encryption;
    vie_receiver_->RegisterExternalDecryption(encryption);
    vie_sender_->RegisterExternalEncryption(encryption);
    return 0;
}

int ViEChannel::DeRegisterExternalEncryption()
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (!external_encryption_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: external encryption is not registered",
                   __FUNCTION__);
        return -1;
    }
    external_encryption_ = nullptr;
    vie_receiver_->DeregisterExternalDecryption();
    vie_sender_->DeregisterExternalEncryption();
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s external encryption object de-registerd with channel=%d",
               __FUNCTION__, channel_id_);
    return 0;
}

int ViEChannel::SetPacketTimeoutNotification(bool enable, uint32_t rtp_timeout_s, uint32_t rtcp_timeout_s)
{
    // Beyond this the milliseconds would wrap (a negative caller value lands here too).
    constexpr uint32_t kMaxTimeoutS = UINT32_MAX / 1000;
    if (enable && (rtp_timeout_s > kMaxTimeoutS || rtcp_timeout_s > kMaxTimeoutS)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: time-out out of range", __FUNCTION__);
        return -1;
    }
    // The module counts in milliseconds. The largest accepted value, 4294967 s, gives 4294967000,
    // which still fits into 32 bits; one second more would not. Disabling sets both times to 0 and
    // skips the range check, as the arguments are not used.
    const int32_t ret = enable ? rtp_rtcp_->SetPacketTimeout(rtp_timeout_s * 1000, rtcp_timeout_s * 1000)
                               : rtp_rtcp_->SetPacketTimeout(0, 0);
    if (ret != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s", __FUNCTION__);
        return -1;
    }
    return 0;
}

// Adds to an empty slot or, with null, clears a filled one. The observer is later called with this
// lock held; the lock is recursive, so it may call back into the channel on the same thread.
int ViEChannel::RegisterNetworkObserver(ViENetworkObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (observer && network_observer_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: observer alread added", __FUNCTION__);
        return -1;
    }
    if (!observer && !network_observer_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: no observer added", __FUNCTION__);
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), observer ? "%s: observer added" : "%s: observer removed",
               __FUNCTION__);
    network_observer_ = observer;
    return 0;
}

bool ViEChannel::NetworkObserverRegistered()
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    return network_observer_ != nullptr;
}

int ViEChannel::SetPeriodicDeadOrAliveStatus(bool enable, uint32_t sample_time_s)
{
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (!network_observer_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: no observer added", __FUNCTION__);
        return -1;
    }
    // The present interval is read before it is overwritten, so that it can be put back below when
    // the reports are being switched off.
    bool enabled = false;
    uint8_t current_sample_time = 0;
    rtp_rtcp_->PeriodicDeadOrAliveStatus(enabled, current_sample_time);
    if (rtp_rtcp_->SetPeriodicDeadOrAliveStatus(enable, static_cast<uint8_t>(sample_time_s)) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not set periodic dead-or-alive status",
                   __FUNCTION__);
        return -1;
    }
    // Switching off also handed over the caller's sample time; the second call restores the
    // interval that was set before, so a disabling call does not change it.
    if (!enable)
        rtp_rtcp_->SetPeriodicDeadOrAliveStatus(false, current_sample_time);
    return 0;
}

// Entry for packets that an external transport received. They take the same way through the
// receiver as those from the sockets.
int ViEChannel::ReceivedRTPPacket(const void* rtp_packet, int rtp_packet_length)
{
    return vie_receiver_->ReceivedRTPPacket(rtp_packet, rtp_packet_length);
}

int ViEChannel::ReceivedRTCPPacket(const void* rtcp_packet, int rtcp_packet_length)
{
    return vie_receiver_->ReceivedRTCPPacket(rtcp_packet, rtcp_packet_length);
}

// Asks the sender of the stream for a key frame through the RTP module and, if the application
// enabled it, also tells the codec observer. The coding module may ask in quick succession, so the
// observer's share is limited here.
int32_t ViEChannel::RequestKeyFrame()
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    {
        std::lock_guard<std::recursive_mutex> lock(callback_lock_);
        if (codec_observer_ && do_key_frame_callback_request_) {
            const int64_t now = NowMs();
            const int64_t since = now - last_key_frame_callback_ms_;
            // An example, assuming ViEKeyFrameRepeatAfterMs gives 300: the observer is told at
            // 10000 ms; a request at 10200 is too early, one at 10400 is passed on as the single
            // repeat, one at 10800 is held back, and one at 11001 starts a new round. Exactly 1000
            // ms is not yet enough.
            bool tell = since > kKeyFrameCallbackIntervalMs;
            if (tell) {
                last_key_frame_callback_ms_ = now;
                key_frame_callback_retried_ = false;
            } else if (!key_frame_callback_retried_) {
                // The decoder still asks: the key frame answering the observer's last request was
                // lost, so it is told once more. The second's own limit still counts from the first.
                const int64_t rtt = std::max<int32_t>(rtp_rtcp_->GetExternalEstimatedRtt(), 0);
                tell = key_frame_callback_retried_ = since >= ViEKeyFrameRepeatAfterMs(rtt);
            }
            if (tell)
                codec_observer_->RequestNewKeyFrame(channel_id_);
        }
    }
    // Sent on every call, whether or not the observer was told, and after the callback lock has
    // been released.
    return rtp_rtcp_->RequestKeyFrame();
}

int32_t ViEChannel::SliceLossIndicationRequest(uint64_t picture_id)
{
    return rtp_rtcp_->SendRTCPSliceLossIndication(static_cast<uint8_t>(picture_id));
}

// Receives each decoded frame from the coding module and finishes it for display: rotation, report
// of a changed format, effect filter, colour enhancement, padding, recording, delivery. The steps
// change the caller's frame in place. The whole way runs under the callback lock, so filters and
// observers cannot be removed in the middle, but a slow frame callback also holds up the other
// users of the lock.
int32_t ViEChannel::FrameToRender(VideoFrame& video_frame)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    video_frame.rotation = static_cast<uint32_t>(RotateAngle());
    // The picture is turned into the channel's own buffer, which grows when a larger frame arrives
    // and is otherwise reused.
    if (decoder_rotation_ != 0) {
        if (video_frame.length != 0 && video_frame.length > rotation_frame_.size)
            rotation_frame_.VerifyAndAllocate(video_frame.length);
        // Still null when the allocation failed, or when an empty frame arrives before any buffer
        // was made.
        if (!rotation_frame_.buffer) {
            Trace::Add(kTraceError, kTraceVideoCapture, TraceId(), "%s Failed to allocate frame buffer",
                       __FUNCTION__);
            return -1;
        }
        rotation_frame_.timeStamp = video_frame.timeStamp;
        rotation_frame_.width = video_frame.width;
        rotation_frame_.height = video_frame.height;
        rotation_frame_.renderTimeMs = video_frame.renderTimeMs;
        rotation_frame_.rotation = video_frame.rotation;
        rotation_frame_.sourceWidth = video_frame.sourceWidth;
        rotation_frame_.sourceHeight = video_frame.sourceHeight;
        rotation_frame_.frameFlags = video_frame.frameFlags;
        int width_out = 0, height_out = 0;
        const int w = static_cast<int>(video_frame.width);
        const int h = static_cast<int>(video_frame.height);
        if (Qx_ConvertToI420(kI420, video_frame.buffer, 0, 0, w, h, static_cast<int>(video_frame.length), w, h,
                             decoder_rotation_, rotation_frame_.buffer, width_out, height_out) != 0) {
            Trace::Add(kTraceError, kTraceVideoCapture, TraceId(), "%s Failed to rotate frame", __FUNCTION__);
            // A frame that could not be rotated is dropped: it goes neither to the recorder nor to
            // the callbacks, while the coding module is told that all is well and goes on
            // decoding.
            return 0;
        }
        // A quarter turn exchanges the sides: 640 x 480 turned by 90 or 270 becomes 480 x 640,
        // while 180 keeps the size.
        const bool quarter = decoder_rotation_ == 90 || decoder_rotation_ == 270;
        rotation_frame_.width = quarter ? video_frame.height : video_frame.width;
        rotation_frame_.height = quarter ? video_frame.width : video_frame.height;
        // Size of an I420 picture: full brightness plane plus two colour planes of half width and
        // height, rounded up. 480 x 640 gives 307200 + 2 * 240 * 320 = 460800 bytes; an odd 5 x 3
        // gives 15 + 2 * 3 * 2 = 27.
        const uint32_t i420 = rotation_frame_.width * rotation_frame_.height +
                              2 * ((rotation_frame_.width + 1) / 2) * ((rotation_frame_.height + 1) / 2);
        if (i420 <= rotation_frame_.size)
            rotation_frame_.length = i420;
        // The pixels are already upright, so the frame must not carry an angle any more, or a
        // renderer would turn it a second time.
        rotation_frame_.rotation = 0;
        // The rotated picture goes on in the caller's frame; the channel keeps
        // the other buffer for the next one.
        std::swap(video_frame.timeStamp, rotation_frame_.timeStamp);
        std::swap(video_frame.width, rotation_frame_.width);
        std::swap(video_frame.height, rotation_frame_.height);
        std::swap(video_frame.paddingWidth, rotation_frame_.paddingWidth);
        std::swap(video_frame.paddingHeight, rotation_frame_.paddingHeight);
        std::swap(video_frame.renderTimeMs, rotation_frame_.renderTimeMs);
        std::swap(video_frame.rotation, rotation_frame_.rotation);
        std::swap(video_frame.sourceWidth, rotation_frame_.sourceWidth);
        std::swap(video_frame.sourceHeight, rotation_frame_.sourceHeight);
        std::swap(video_frame.frameFlags, rotation_frame_.frameFlags);
        std::swap(video_frame.buffer, rotation_frame_.buffer);
        std::swap(video_frame.size, rotation_frame_.size);
        std::swap(video_frame.length, rotation_frame_.length);
        std::swap(video_frame.label, rotation_frame_.label);
    }
    // A format report is due after a decoder was initialised, even at an unchanged size, and
    // whenever the picture size differs from the one reported last. It comes after the rotation,
    // so observers see the size that is displayed.
    if (codec_report_pending_ || video_frame.width != last_width_ || video_frame.height != last_height_) {
        if (codec_observer_) {
            VideoCodec codec{};
            if (vcm_->ReceiveCodec(&codec) != 0) {
                Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: Could not get receive codec", __FUNCTION__);
            } else {
                // The coding module's record describes the codec as it was set up; the size is
                // replaced by that of the actual picture before the observer sees it.
                codec.width = static_cast<uint16_t>(video_frame.width);
                codec.height = static_cast<uint16_t>(video_frame.height);
                last_width_ = codec.width;
                last_height_ = codec.height;
                codec_observer_->IncomingCodecChanged(channel_id_, codec);
            }
        }
        if (decoder_state_observer_)
            decoder_state_observer_->SetDecodeResolution(static_cast<uint16_t>(video_frame.width),
                                                         static_cast<uint16_t>(video_frame.height));
        codec_report_pending_ = false;
    }
    // The filter runs before the recorder and the frame callbacks, so its changes appear in the
    // recording as well as on the screen.
    if (effect_filter_)
        effect_filter_->Transform(static_cast<int>(video_frame.rotation), video_frame.buffer, video_frame.timeStamp,
                                  video_frame.width, video_frame.height);
    if (color_enhancement_)
        VideoProcessingModule::ColorEnhancement(video_frame);
    uint32_t csrcs[kRtpCsrcSize] = {};
    int32_t num_csrcs = rtp_rtcp_->RemoteCSRCs(csrcs);
    // CSRCs are present when a mixer combined several sources. Without them, or when they cannot
    // be read, the stream's own SSRC is given as the single source, so the frame callbacks get at
    // least one.
    if (num_csrcs <= 0) {
        csrcs[0] = rtp_rtcp_->RemoteSSRC();
        num_csrcs = 1;
    }
    // The padding comes from the other side by OnReceivedPaddingSize and is attached to every
    // frame until a new size arrives.
    video_frame.paddingWidth = padding_width_;
    video_frame.paddingHeight = padding_height_;
    file_recorder_->RecordVideoFrame(video_frame);
    DeliverFrame(video_frame, num_csrcs, csrcs);
    return 0;
}

int32_t ViEChannel::ReceivedDecodedReferenceFrame(uint64_t picture_id)
{
    return rtp_rtcp_->SendRTCPReferencePictureSelection(picture_id);
}

// Passes the coding module's receive figures to the observers. Without an observer nothing is
// traced or reported, and the result is 0 in either case.
int32_t ViEChannel::ReceiveStatistics(uint32_t bit_rate, uint32_t frame_rate, uint32_t decoded_frame_rate,
                                      int decode_time_ms)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (codec_observer_) {
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: bitrate %u, framerate %u", __FUNCTION__, bit_rate,
                   frame_rate);
        Trace::Add(kTraceTest, kTraceVideo, TraceId(), "RIDAVEZUDA_TEST:  receivedBitrate: %u, receivedFramerate: %u",
                   bit_rate * 1024, frame_rate);
        // The observer takes the frame rate before the bit rate, the reverse of this method's own
        // parameters; both are 32-bit numbers, so a mix-up would compile.
        codec_observer_->IncomingRate(channel_id_, frame_rate, bit_rate, decoded_frame_rate,
                                      static_cast<unsigned int>(decode_time_ms));
    }
    if (decoder_state_observer_)
        decoder_state_observer_->SetDecodeFrameRate(static_cast<uint16_t>(frame_rate));
    return 0;
}

int32_t ViEChannel::DecodeDisconStatistics(uint32_t rate)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (codec_observer_) {
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: disconRate %u", __FUNCTION__, rate);
        codec_observer_->DecodeDiscontinuity(channel_id_, rate);
    }
    return 0;
}

int32_t ViEChannel::SendFirReqPerSec(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (codec_observer_) {
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: sendFirReqPerSec:%d", __FUNCTION__, on);
        codec_observer_->SendFirReqPerSec(channel_id_, on);
    }
    return 0;
}

// Passes on changes only, so repeated calls with the same value do not reach the coding module.
int32_t ViEChannel::RUdpSetEnable(bool enable)
{
    if (rudp_enabled_ != static_cast<int>(enable)) {
        rudp_enabled_ = enable;
        vcm_->RUdpSetParm(enable, 0);
    }
    return 0;
}

// Called by the coding module with the sequence numbers it misses, once ProcessNACKRequest has
// registered this channel for that; they go out as a NACK over RTCP.
int32_t ViEChannel::ResendPackets(const uint16_t* sequence_numbers, uint16_t length)
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "%s(length: %d)", __FUNCTION__, length);
    return rtp_rtcp_->SendNACK(sequence_numbers, length);
}

int32_t ViEChannel::StoreReceivedFrame(const EncodedVideoData&) { return 0; }

// The low 16 bits of a module id are the channel number, so the comparison drops reports meant for
// another channel.
void ViEChannel::OnLipSyncUpdate(int id, int32_t audio_video_offset)
{
    if ((id & 0xFFFF) != channel_id_) {
        Trace::Add(kTraceStream, kTraceVideo, TraceId(), "%s, incorrect id", __FUNCTION__);
        return;
    }
    vie_sync_->SetNetworkDelay(audio_video_offset);
}

void ViEChannel::OnRTCPPacketTimeout(int)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    ReportTimeout(NoRtcpPacket);
}

// Only while packets can arrive at all.
void ViEChannel::ReportTimeout(ViEPacketTimeout kind)
{
    // The time-out counts as reported only when an observer was really told. The flag then makes
    // OnReceivedPacket announce the next RTP packet as the end of the pause.
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (network_observer_ && (socket_transport_->Receiving() || external_transport_)) {
        network_observer_->PacketTimeout(channel_id_, kind);
        timeout_reported_ = true;
    }
}

// The RTP module saw a payload that needs a fresh decoder. The old decoding state is dropped, and
// the flag makes FrameToRender report the codec with the next frame, even if the size stays the
// same.
int32_t ViEChannel::OnInitializeDecoder(int, int8_t payload_type, const char* payload_name, int, uint8_t,
                                        uint32_t)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: payload_type %d, payload_name %s", __FUNCTION__,
               payload_type, payload_name ? payload_name : "");
    vcm_->ResetDecoder();
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    codec_report_pending_ = true;
    return 0;
}

void ViEChannel::OnPacketTimeout(int)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    ReportTimeout(NoPacket);
}

// Turns single packets into changes of state for the network observer. A typical run: the first
// RTP packet gives FirstPacket, further ones nothing, an RTCP packet gives RtcpReceived once, and
// the next RTP packet gives PacketReceived. The state moves on without an observer too, so one
// registered late is not told of old events.
void ViEChannel::OnReceivedPacket(int, RtpRtcpPacketType packet_type)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    const bool rtp = packet_type == kPacketRtp;
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (rtp && first_packet_pending_) {
        if (network_observer_)
            network_observer_->PacketTimeout(channel_id_, FirstPacket);
        first_packet_pending_ = false;
        rtp_alive_ = true;
        return;
    }
    // RTP counts as back after a reported time-out or after an RTCP packet came in between; RTP
    // packets in an unbroken row cause no call.
    if (rtp && (timeout_reported_ || !rtp_alive_)) {
        if (network_observer_)
            network_observer_->PacketTimeout(channel_id_, PacketReceived);
        timeout_reported_ = false;
        rtp_alive_ = true;
    }
    if (!rtp && rtp_alive_) {
        if (network_observer_)
            network_observer_->PacketTimeout(channel_id_, RtcpReceived);
        rtp_alive_ = false;
    }
}

// Reduces the module's states to a yes or no for the observer: whatever is not kRtpDead counts as
// alive.
void ViEChannel::OnPeriodicDeadOrAlive(int id, RTPAliveType alive)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(id=%d, alive=%d)", __FUNCTION__, id, alive);
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (network_observer_)
        network_observer_->OnPeriodicDeadOrAlive(channel_id_, alive != kRtpDead);
}

// A new SSRC means a new stream, which the network observer learns as a first packet. The pending
// flag is cleared here, so OnReceivedPacket does not announce the same start again.
void ViEChannel::OnIncomingSSRCChanged(int, uint32_t ssrc)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: %u", __FUNCTION__, ssrc);
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (network_observer_)
        network_observer_->PacketTimeout(channel_id_, FirstPacket);
    first_packet_pending_ = false;
    timeout_reported_ = false;
    if (rtp_observer_)
        rtp_observer_->IncomingSSRCChanged(channel_id_, ssrc);
}

void ViEChannel::OnIncomingCSRCChanged(int id, uint32_t csrc, bool added)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: %u added: %d", __FUNCTION__, csrc, added);
    if (ForeignId(id, __FUNCTION__))
        return;
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (rtp_observer_)
        rtp_observer_->IncomingCSRCChanged(channel_id_, csrc, added);
}

// Bits 0 and 1 of the code count quarter turns and bit 3 means mirrored: code 9 is 90 degrees,
// mirrored. The angle goes on to the frame provider's InformRotateAngle.
void ViEChannel::OnReceivedEncodeRotateAngle(int id, int code, uint32_t extra)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: angle %d", __FUNCTION__, code);
    if ((id & 0xFFFF) != channel_id_) {
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s, incorrect id", __FUNCTION__);
        return;
    }
    const int angle = (code & 3) * 90;
    const bool mirror = (code & 8) != 0;
    // With the rotation extension in use the channel turns the decoded picture back itself, by the
    // remainder of a full turn: a reported 90 gives 270, and 0 gives 360 % 360 = 0. FrameToRender
    // applies it from the next frame on.
    if (send_rotation_extension_)
        decoder_rotation_ = (360 - angle) % 360;
    InformRotateAngle(angle, 0, mirror, extra);
}

void ViEChannel::OnReceivedPaddingSize(int id, uint8_t width, uint8_t height)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: padding width,height: %d, %d", __FUNCTION__, width, height);
    if ((id & 0xFFFF) != channel_id_) {
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s, incorrect id", __FUNCTION__);
        return;
    }
    padding_width_ = width;
    padding_height_ = height;
}

// Keeps the answer as well as passing it on. If nobody is listening yet, it is marked as
// undelivered and RegisterCodecObserver delivers it later.
void ViEChannel::OnRtpExtRotationSupportedOrNot(int id, bool supported)
{
    if ((id & 0xFFFF) != channel_id_) {
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "%s, incorrect id", __FUNCTION__);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    rotation_extension_supported_ = supported;
    if (codec_observer_)
        codec_observer_->OnRtpExtRotationSupportedOrNot(channel_id_, supported);
    else
        rotation_support_delivered_ = false;
}

void ViEChannel::NetwStatusReport(int id, NetwBandwidthStatus send_status, NetwBandwidthStatus receive_status)
{
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (network_observer_)
        network_observer_->NetwStatusReport(id & 0xFFFF, send_status, receive_status);
}

// ---- RTP/RTCP settings ----

bool ViEChannel::ForeignId(int id, const char* function) const
{
    // Module ids carry the channel number in their low 16 bits, so id 0x20005 belongs to channel
    // 5. The bits above are not compared.
    if ((id & 0xFFFF) == channel_id_)
        return false;
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s, incorrect id", function);
    return true;
}

// Gives -1 when no round-trip time is known for this SSRC. The statistics methods pass that on as
// a value and still succeed, since their other figures are valid without it.
int32_t ViEChannel::RttOf(uint32_t ssrc, const char* function)
{
    uint16_t rtt = 0, avg = 0, min = 0, max = 0;
    if (rtp_rtcp_->RTT(ssrc, &rtt, &avg, &min, &max) != 0) {
        Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "%s: Could not get RTT", function);
        return -1;
    }
    return rtt;
}

int ViEChannel::SetRTCPMode(RTCPMethod rtcp_mode)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: %d", __FUNCTION__, rtcp_mode);
    return rtp_rtcp_->SetRTCPStatus(rtcp_mode);
}

int ViEChannel::GetRTCPMode(RTCPMethod& rtcp_mode)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    rtcp_mode = rtp_rtcp_->RTCP();
    return 0;
}

// The coding module is asked first; if it refuses, the call ends before FEC or the RTP module is
// touched. Enabling NACK switches FEC off, as SetFECStatus does the other way round.
int ViEChannel::SetNACKStatus(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    auto set_vcm = [&] {
        int32_t error = vcm_->SetVideoProtection(kProtectNackBoth, enable, 30, 300);
        if (error != 0)
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not set VCM NACK protection: %d",
                       __FUNCTION__, error);
        return error == 0;
    };
    if (!set_vcm())
        return -1;
    // NACK and FEC are alternatives here; the hybrid mode has its own switch.
    if (enable)
        ProcessFECRequest(false, 0, 0);
    if (!set_vcm())
        return -1;
    return ProcessNACKRequest(enable);
}

// The RTP side of NACK, shared by SetNACKStatus and the hybrid mode. Enabling covers both
// directions: sent packets are stored for resending, and the coding module is given this channel
// as the address for its lists of missing packets.
int ViEChannel::ProcessNACKRequest(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(enable: %d)", __FUNCTION__, enable);
    if (enable) {
        // NACKs travel in RTCP packets, so with RTCP off they could not be sent and the request is
        // refused before anything is changed here.
        if (rtp_rtcp_->RTCP() == kRtcpOff) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not enable NACK, RTPC not on ",
                       __FUNCTION__);
            return -1;
        }
        if (rtp_rtcp_->SetNACKStatus(kNackRtcp) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not set NACK method %d", __FUNCTION__,
                       kNackRtcp);
            return -1;
        }
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: Using NACK method %d", __FUNCTION__, kNackRtcp);
        rtp_rtcp_->SetStorePacketsStatus(true, 1000);
        vcm_->RegisterPacketRequestCallback(this);
        for (RtpRtcp* module : simulcast_rtp_rtcp_)
            module->SetStorePacketsStatus(true, 1000);
        return 0;
    }
    for (RtpRtcp* module : simulcast_rtp_rtcp_)
        module->SetStorePacketsStatus(false, 200);
    // Anti-loss redundancy and smoothing resend from the store without NACK.
    const bool keep = anti_loss_ ? true : rtp_rtcp_->TransmissionSmoothingStatus();
    rtp_rtcp_->SetStorePacketsStatus(keep, 10);
    // From here on the coding module no longer calls ResendPackets, so no further NACKs start from
    // this channel.
    vcm_->RegisterPacketRequestCallback(nullptr);
    if (rtp_rtcp_->SetNACKStatus(kNackOff) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not turn off NACK", __FUNCTION__);
        return -1;
    }
    return 0;
}

// Enabling FEC first ends plain NACK. SetNACKStatus(false) does not touch FEC in turn, so the two
// do not call each other in a circle. Disabling FEC leaves NACK as it is.
int ViEChannel::SetFECStatus(bool enable, uint8_t payload_typeRED, uint8_t payload_typeFEC)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (enable)
        SetNACKStatus(false);
    return ProcessFECRequest(enable, payload_typeRED, payload_typeFEC);
}

// Applies the setting to the main module first and to the simulcast modules once that one accepted
// it, so all streams use the same RED and FEC payload types.
int ViEChannel::ProcessFECRequest(bool enable, uint8_t payload_typeRED, uint8_t payload_typeFEC)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(enable: %d, payload_typeRED: %u, payload_typeFEC: %u)",
               __FUNCTION__, enable, payload_typeRED, payload_typeFEC);
    if (rtp_rtcp_->SetGenericFECStatus(enable, payload_typeRED, payload_typeFEC) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not change FEC status to %d", __FUNCTION__,
                   enable);
        return -1;
    }
    for (RtpRtcp* module : simulcast_rtp_rtcp_)
        module->SetGenericFECStatus(enable, payload_typeRED, payload_typeFEC);
    return 0;
}

int ViEChannel::SetFECFixedProtection(bool enable, uint8_t factor)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (rtp_rtcp_->SetFECFixedProtection(enable, factor) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "%s: Could not set FEC fixed protection to bEnable=%d, ucFactor=%d", __FUNCTION__, enable,
                   factor);
        return -1;
    }
    for (RtpRtcp* module : simulcast_rtp_rtcp_)
        module->SetFECFixedProtection(enable, factor);
    return 0;
}

// Runs both protections together, with the two round-trip limits handed to the coding module. It
// uses the Process methods directly, because SetNACKStatus and SetFECStatus would each switch the
// other protection off.
int ViEChannel::SetHybridNACKFECStatus(bool enable, uint8_t payload_typeRED, uint8_t payload_typeFEC,
                                       int low_rtt_ms, int high_rtt_ms)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    int32_t error = vcm_->SetVideoProtection(kProtectNackFec, enable, low_rtt_ms, high_rtt_ms);
    if (error != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not set VCM NACK protection: %d", __FUNCTION__,
                   error);
        return -1;
    }
    int nack = ProcessNACKRequest(enable);
    // Not fatal: without NACK the channel goes on with FEC alone, so the result of the call is
    // that of the FEC step.
    if (nack < 0)
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not set RTP/RTCP NACK request: %d. Ignored",
                   __FUNCTION__, nack);
    return ProcessFECRequest(enable, payload_typeRED, payload_typeFEC);
}

int ViEChannel::SetKeyFrameRequestMethod(KeyFrameRequestMethod method)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: %d", __FUNCTION__, method);
    return rtp_rtcp_->SetKeyFrameRequestMethod(method);
}

int ViEChannel::EnableTMMBR(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: %d", __FUNCTION__, enable);
    return rtp_rtcp_->SetTMMBRStatus(enable);
}

// Index 0 is the main module and index n the n-th extra one, at list position n - 1. With two
// extra modules the indexes 0 to 2 are valid and 3 is refused.
int ViEChannel::SetSSRC(uint32_t ssrc, StreamType usage, uint8_t simulcast_idx)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(usage:%d, SSRC: 0x%x, idx:%u)", __FUNCTION__, usage, ssrc,
               simulcast_idx);
    if (simulcast_idx == 0)
        return rtp_rtcp_->SetSSRC(ssrc, usage);
    if (simulcast_idx > simulcast_rtp_rtcp_.size())
        return -1;
    auto it = simulcast_rtp_rtcp_.begin();
    std::advance(it, simulcast_idx - 1);
    return (*it)->SetSSRC(ssrc, usage);
}

// Only traces the values; the channel's state does not change, and the result is 0 for any input.
int ViEChannel::SetRemoteSSRCType(StreamType usage, uint32_t ssrc)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(usage:%d, SSRC: 0x%x)", __FUNCTION__, usage, ssrc);
    return 0;
}

int ViEChannel::GetLocalSSRC(uint32_t& ssrc)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    ssrc = rtp_rtcp_->SSRC();
    return 0;
}

int ViEChannel::GetRemoteSSRC(uint32_t& ssrc)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    ssrc = rtp_rtcp_->RemoteSSRC();
    return 0;
}

int ViEChannel::GetRemoteCSRC(uint32_t csrcs[kRtpCsrcSize])
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    uint32_t list[kRtpCsrcSize] = {};
    int32_t count = rtp_rtcp_->RemoteCSRCs(list);
    // Having no CSRC is normal for an unmixed stream, so the result is 0. The caller's array is
    // left as it was, which means it should be cleared before the call if it is to show an empty
    // list.
    if (count <= 0) {
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: CSRC list is empty", __FUNCTION__);
        return 0;
    }
    // Keeps the copy inside both arrays should the module report more sources than they hold.
    count = std::min<int32_t>(count, kRtpCsrcSize);
    for (int32_t i = 0; i < count; ++i) {
        csrcs[i] = list[i];
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "\tCSRC[%d] = %lu", i, static_cast<unsigned long>(list[i]));
    }
    return 0;
}

// Refused while sending: receivers detect loss by gaps in the sequence numbers, and a jump in a
// running stream would look like one.
int ViEChannel::SetStartSequenceNumber(uint16_t sequence_number)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (rtp_rtcp_->Sending()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: already sending", __FUNCTION__);
        return -1;
    }
    return rtp_rtcp_->SetSequenceNumber(sequence_number);
}

int ViEChannel::SetRTXReceiveStatus(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return rtp_rtcp_->SetRTXReceiveStatus(enable);
}

int ViEChannel::SetRTXSendStatus(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return rtp_rtcp_->SetRTXSendStatus(enable);
}

int ViEChannel::SetRTXSendPayloadType(int8_t rtx_payload_type, int8_t associated_payload_type)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    // The module maps media type to RTX type, the other way round from here.
    return rtp_rtcp_->SetRTXSendPayloadType(associated_payload_type, rtx_payload_type);
}

int ViEChannel::SetRTXReceivePayloadType(int8_t rtx_payload_type, int8_t associated_payload_type)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return rtp_rtcp_->SetRTXReceivePayloadType(rtx_payload_type, associated_payload_type);
}

// The CNAME names this sender to the others for the whole session, so it has to be set before
// sending starts.
int ViEChannel::SetRTCPCName(const char* rtcp_cname)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (rtp_rtcp_->Sending()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: already sending", __FUNCTION__);
        return -1;
    }
    return rtp_rtcp_->SetCNAME(rtcp_cname);
}

int ViEChannel::GetRTCPCName(char* rtcp_cname)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return rtp_rtcp_->CNAME(rtcp_cname);
}

int ViEChannel::SetRTCPName(const uint8_t* name, uint8_t length)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return rtp_rtcp_->SetRTCPName(name, length);
}

int ViEChannel::GetRemoteRTCPCName(char* rtcp_cname)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return rtp_rtcp_->RemoteCNAME(rtp_rtcp_->RemoteSSRC(), rtcp_cname);
}

// Adds or removes the one observer a slot holds.
template <typename Observer>
int ViEChannel::SwapObserver(Observer*& slot, Observer* observer, int trace_id, const char* function)
{
    // Refuses to add over an existing observer and to remove from an empty slot, so a change of
    // observer takes two calls. It takes no lock itself; its callers hold callback_lock_, since
    // the slot is read by module threads.
    if (observer && slot) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: observer alread added", function);
        return -1;
    }
    if (!observer && !slot) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: no observer added", function);
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceVideo, trace_id, observer ? "%s: observer added" : "%s: observer removed",
               function);
    slot = observer;
    return 0;
}

int ViEChannel::RegisterRtpObserver(ViERTPObserver* observer)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    return SwapObserver(rtp_observer_, observer, TraceId(), __FUNCTION__);
}

int ViEChannel::RegisterRtcpObserver(ViERTCPObserver* observer)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    return SwapObserver(rtcp_observer_, observer, TraceId(), __FUNCTION__);
}

int ViEChannel::SendApplicationDefinedRTCPPacket(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                                 uint16_t data_length)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    // RTCP packets are built of 32-bit words, so the data of an application-defined packet has to
    // fill whole words: 8 bytes are accepted, 6 are refused. Length 0 passes this check.
    if (data_length % 4 != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: input length error", __FUNCTION__);
        return -1;
    }
    if (rtp_rtcp_->RTCP() == kRtcpOff) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: RTCP not enabled", __FUNCTION__);
        return -1;
    }
    if (rtp_rtcp_->SetRTCPApplicationSpecificData(sub_type, name, data, data_length) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not send RTCP application data", __FUNCTION__);
        return -1;
    }
    return 0;
}

int ViEChannel::SendApplicationDefinedRTPExtension(uint8_t type, const uint8_t* data, uint8_t length,
                                                   uint8_t repeat_count)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (rtp_rtcp_->SetRTPApplicationSpecificData(type, data, length, repeat_count, false) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not send RTCP application data", __FUNCTION__);
        return -1;
    }
    return 0;
}

int ViEChannel::SetRTCPRefTmmbrToLog(int32_t* value)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return rtp_rtcp_->SetRTCPRefTmmbrToLog(value);
}

// Registers the extension on the main module and then on the simulcast modules, stopping at the
// first refusal, so that the streams use the same id. SetSendCodec brings it to modules created
// later by CopyFrom, as far as that copies it.
int ViEChannel::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s, type %u, id %u", __FUNCTION__, type, id);
    bool ok = rtp_rtcp_->RegisterSendRtpHeaderExtension(type, id) == 0;
    for (auto it = simulcast_rtp_rtcp_.begin(); ok && it != simulcast_rtp_rtcp_.end(); ++it)
        ok = (*it)->RegisterSendRtpHeaderExtension(type, id) == 0;
    if (!ok) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: set send rtp header extension", __FUNCTION__);
        return -1;
    }
    // From now on OnReceivedEncodeRotateAngle also sets the rotation that FrameToRender applies to
    // decoded pictures.
    if (type == kRtpExtensionRotateAngle)
        SetSendRotationExtension(true);
    return 0;
}

int ViEChannel::DeregisterSendRtpHeaderExtension(RTPExtensionType type)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (type == kRtpExtensionRotateAngle)
        SetSendRotationExtension(false);
    rtp_rtcp_->DeregisterSendRtpHeaderExtension(type);
    return 0;
}

int ViEChannel::RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s, type %u, id %u", __FUNCTION__, type, id);
    bool ok = rtp_rtcp_->RegisterReceiveRtpHeaderExtension(type, id) == 0;
    for (auto it = simulcast_rtp_rtcp_.begin(); ok && it != simulcast_rtp_rtcp_.end(); ++it)
        ok = (*it)->RegisterReceiveRtpHeaderExtension(type, id) == 0;
    if (!ok) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: set receive rtp header extension", __FUNCTION__);
        rtp_rtcp_->DeregisterSendRtpHeaderExtension(type);
        return -1;
    }
    return 0;
}

int ViEChannel::DeregisterReceiveRtpHeaderExtension(RTPExtensionType type)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    rtp_rtcp_->DeregisterReceiveRtpHeaderExtension(type);
    return 0;
}

// Incoming packets are written by the receiver and outgoing ones by the sender, so the two
// directions can be dumped at the same time into separate files.
int ViEChannel::StartRTPDump(const char* file_nameUTF8, RTPDirections direction)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (direction == kRtpIncoming)
        return vie_receiver_->StartRTPDump(file_nameUTF8);
    if (direction == kRtpOutgoing)
        return vie_sender_->StartRTPDump(file_nameUTF8);
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: invalid input", __FUNCTION__);
    return -1;
}

int ViEChannel::StopRTPDump(RTPDirections direction)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (direction == kRtpIncoming)
        return vie_receiver_->StopRTPDump();
    if (direction == kRtpOutgoing)
        return vie_sender_->StopRTPDump();
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: invalid input", __FUNCTION__);
    return -1;
}

// Sends small RTP packets while no video flows, which holds the path through NATs and firewalls
// open. Keepalive depends on the RTP module sending, so enabling it may start sending and
// disabling it may stop it; StartSend and StopSend take account of this.
int ViEChannel::SetKeepAliveStatus(bool enable, int unknown_payload_type, uint16_t delta_transmit_time_ms)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    // Setting the present state again succeeds, and the payload type and interval passed with it
    // are not applied. To change these, keepalive has to be switched off and on again.
    if (enable == rtp_rtcp_->RTPKeepalive()) {
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                   enable ? "%s: RTP keepalive already enabled" : "%s: RTP keepalive already disabled",
                   __FUNCTION__);
        return 0;
    }
    if (rtp_rtcp_->SetRTPKeepaliveStatus(enable, unknown_payload_type, delta_transmit_time_ms) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not set RTP keepalive status %d", __FUNCTION__,
                   enable);
        if (!enable && !send_rtp_rtcp_) {
            rtp_rtcp_->ResetSendDataCountersRTP();
            rtp_rtcp_->SetSendingStatus(false);
        }
        return -1;
    }
    if (enable) {
        // A channel that already sends needs nothing more. An idle one is started for the
        // keepalive packets alone, and if that fails keepalive is switched off again, so that its
        // status matches what is really happening.
        if (rtp_rtcp_->Sending())
            return 0;
        if (rtp_rtcp_->SetSendingStatus(true) != 0) {
            rtp_rtcp_->SetRTPKeepaliveStatus(false, 0, 0);
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not start sending", __FUNCTION__);
            return -1;
        }
        return 0;
    }
    // Video is still being sent, so the RTP module has to go on. Otherwise keepalive was the only
    // reason for sending, and it stops here, with the counters reset first as in StopSend.
    if (rtp_rtcp_->SendingMedia())
        return 0;
    rtp_rtcp_->ResetSendDataCountersRTP();
    if (rtp_rtcp_->SetSendingStatus(false) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not stop sending", __FUNCTION__);
        return -1;
    }
    return 0;
}

int ViEChannel::GetKeepAliveStatus(bool& enabled, int& unknown_payload_type, uint16_t& delta_transmit_time_ms)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (rtp_rtcp_->RTPKeepaliveStatus(&enabled, &unknown_payload_type, &delta_transmit_time_ms) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not get RTP keepalive status", __FUNCTION__);
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(),
               "%s: enabled = %d, unknown_payload_type = %d, delta_transmit_time_ms = %ul", __FUNCTION__, enabled,
               unknown_payload_type, static_cast<unsigned>(delta_transmit_time_ms));
    return 0;
}

// The simulcast modules get the new size only after the main module accepted it, so a refused
// value changes none of them.
int ViEChannel::SetMTU(uint16_t mtu)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (rtp_rtcp_->SetMaxTransferUnit(mtu) != 0)
        return -1;
    for (RtpRtcp* module : simulcast_rtp_rtcp_)
        module->SetMaxTransferUnit(mtu);
    return 0;
}

int ViEChannel::ResetSsrcOnSeqWrap(bool reset)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    rtp_rtcp_->ResetSsrcOnSeqWrap(reset);
    for (RtpRtcp* module : simulcast_rtp_rtcp_)
        module->ResetSsrcOnSeqWrap(reset);
    return 0;
}

int ViEChannel::SetExternalEstimatedRtt(int rtt_ms)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    rtp_rtcp_->SetExternalEstimatedRtt(rtt_ms);
    return 0;
}

// The report block about the stream with this SSRC, else the first one.
const RTCPReportBlock* ViEChannel::BlockFor(const std::vector<RTCPReportBlock>& blocks, uint32_t ssrc)
{
    // The result points into the caller's vector and is valid only as long as that stays
    // unchanged; null means there were no blocks. Falling back to the first block lets statistics
    // appear even when the SSRC does not match.
    if (blocks.empty())
        return nullptr;
    for (const RTCPReportBlock& block : blocks)
        if (block.remoteSSRC == ssrc)
            return &block;
    return &blocks.front();
}

// Reports how the other side receives this channel's video, taken from its RTCP reports. The
// figures describe the main stream, except for the cumulative loss, which covers all streams.
int ViEChannel::GetSendRtcpStatistics(uint16_t& fraction_lost, uint32_t& cumulative_lost, uint32_t& average_lost,
                                      uint32_t& extended_max, uint32_t& jitter_samples, int32_t& rtt_ms)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    std::vector<RTCPReportBlock> blocks;
    const RTCPReportBlock* block = nullptr;
    if (rtp_rtcp_->RemoteRTCPStat(&blocks) == 0)
        block = BlockFor(blocks, rtp_rtcp_->RemoteSSRC());
    if (!block) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: Could not get remote stats", __FUNCTION__);
        return -1;
    }
    // The SSRC of the chosen block is used for the average loss and the round-trip time as well,
    // so the figures belong together even when BlockFor fell back to another block.
    const uint32_t ssrc = block->remoteSSRC;
    fraction_lost = block->fractionLost;
    cumulative_lost = block->cumulativeLost;
    extended_max = block->extendedHighSeqNum;
    jitter_samples = block->jitter;
    uint32_t average = 0;
    rtp_rtcp_->RemoteAverageLost(ssrc, &average);
    average_lost = average;
    // Losses add up over the streams: 12 on the main stream and 3 and 5 on two others give 20. A
    // stream without a report yet is skipped and does not make the call fail.
    for (RtpRtcp* module : simulcast_rtp_rtcp_) {
        std::vector<RTCPReportBlock> more;
        if (module->RemoteRTCPStat(&more) != 0)
            continue;
        if (const RTCPReportBlock* b = BlockFor(more, module->RemoteSSRC()))
            cumulative_lost += b->cumulativeLost;
    }
    rtt_ms = RttOf(ssrc, __FUNCTION__);
    return 0;
}

// The opposite direction of GetSendRtcpStatistics: what this channel itself has lost of the
// incoming stream. The simulcast modules are left out, since the figures come from the main
// module, which receives.
int ViEChannel::GetReceivedRtcpStatistics(uint16_t& fraction_lost, uint32_t& cumulative_lost,
                                          uint32_t& extended_max, uint32_t& jitter_samples, uint32_t& fifth,
                                          int32_t& rtt_ms)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    uint8_t fraction = 0;
    if (rtp_rtcp_->StatisticsRTP(&fraction, &cumulative_lost, &extended_max, &jitter_samples, &fifth) != 0) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: Could not get received RTP statistics",
                   __FUNCTION__);
        return -1;
    }
    fraction_lost = fraction;
    rtt_ms = RttOf(rtp_rtcp_->RemoteSSRC(), __FUNCTION__);
    return 0;
}

// The getter is a pointer to a member function, so current and total counters share this one loop.
// The sent figures are summed over all modules, while the received ones are those of the main
// module; what the extra modules report as received is dropped.
int ViEChannel::SumSentCounters(CounterGetter counters, uint32_t& bytes_sent, uint32_t& packets_sent,
                                uint32_t& bytes_received, uint32_t& packets_received, const char* function)
{
    if ((rtp_rtcp_->*counters)(&bytes_sent, &packets_sent, &bytes_received, &packets_received) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not get counters", function);
        return -1;
    }
    for (RtpRtcp* module : simulcast_rtp_rtcp_) {
        uint32_t bytes = 0, packets = 0, unused_bytes = 0, unused_packets = 0;
        (module->*counters)(&bytes, &packets, &unused_bytes, &unused_packets);
        bytes_sent += bytes;
        packets_sent += packets;
    }
    return 0;
}

int ViEChannel::GetRtpStatistics(uint32_t& bytes_sent, uint32_t& packets_sent, uint32_t& bytes_received,
                                 uint32_t& packets_received)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (SumSentCounters(&RtpRtcp::DataCountersRTP, bytes_sent, packets_sent, bytes_received, packets_received,
                        __FUNCTION__) != 0)
        return -1;
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
               "GetRTPStatistics() => bytesSent=%d, packetsSent=%d, bytesReceived=%d, packetsReceived=%d)",
               bytes_sent, packets_sent, bytes_received, packets_received);
    return 0;
}

int ViEChannel::GetTotalDataCounters(uint32_t& bytes_sent, uint32_t& packets_sent, uint32_t& bytes_received,
                                     uint32_t& packets_received)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return SumSentCounters(&RtpRtcp::TotalDataCountersRTP, bytes_sent, packets_sent, bytes_received,
                           packets_received, __FUNCTION__);
}

// Adds the extra modules' rates to those of the main module for each of the four parts, so with
// simulcast the result is what the whole channel puts on the network.
int ViEChannel::GetBandwidthUsage(uint32_t& total_bitrate_sent, uint32_t& video_bitrate_sent,
                                  uint32_t& fec_bitrate_sent, uint32_t& nack_bitrate_sent)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    rtp_rtcp_->BitrateSent(&total_bitrate_sent, &video_bitrate_sent, &fec_bitrate_sent, &nack_bitrate_sent);
    for (RtpRtcp* module : simulcast_rtp_rtcp_) {
        uint32_t total = 0, video = 0, fec = 0, nack = 0;
        module->BitrateSent(&total, &video, &fec, &nack);
        total_bitrate_sent += total;
        video_bitrate_sent += video;
        fec_bitrate_sent += fec;
        nack_bitrate_sent += nack;
    }
    return 0;
}

int ViEChannel::GetEstimatedReceiveBandwidth(uint32_t* estimated_bandwidth)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    return rtp_rtcp_->EstimatedReceiveBandwidth(estimated_bandwidth);
}

// Network bytes are traced as hex, at most 32 of them.
std::string ViEChannel::BoundedHex(const uint8_t* data, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    constexpr size_t kMax = 32;
    std::string out;
    // Each byte gives two digits, high half first: 0x0a 0xff becomes "0aff". Null data gives no
    // digits, and 40 bytes give 64 digits and the dots.
    for (size_t i = 0; data && i < std::min(length, kMax); ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    if (length > kMax)
        out += "...";
    return out;
}

// Handles data the other side sent in an RTP extension. Sub type 0 is meant for the channel itself
// and is not passed on; the other sub types go to the RTP observer unchanged.
void ViEChannel::OnReceivedApplicationData(int id, uint8_t sub_type, const uint8_t* data, uint8_t length,
                                           uint32_t extra)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: puData: %s", __FUNCTION__,
               BoundedHex(data, length).c_str());
    if (ForeignId(id, __FUNCTION__))
        return;
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (!rtp_observer_)
        return;
    if (sub_type == 0) {
        if (data && length > 0) {
            Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", "SetRemoteBitrate");
            // The first byte is a fraction of 255: 255 stands for 1.0 and 51 for 0.2. An empty
            // message is skipped, since there is no byte to read.
            rtp_rtcp_->SetRTPRemoteBitrate(static_cast<float>(data[0] / 255.0));
        }
        return;
    }
    rtp_observer_->OnApplicationDataReceived(channel_id_, sub_type, data, length, extra);
}

// Data from an application-defined RTCP packet. The observer takes the data before its length, the
// reverse of this callback's own order. The pointer is handed through as it came, so an observer
// that needs the bytes later should copy them.
void ViEChannel::OnApplicationDataReceived(int id, uint8_t sub_type, uint32_t name, uint16_t length,
                                           const uint8_t* data)
{
    if (ForeignId(id, __FUNCTION__))
        return;
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (rtcp_observer_)
        rtcp_observer_->OnApplicationDataReceived(channel_id_, sub_type, name, data, length);
}

void ViEChannel::OnSDESNameReceived(int id, const uint8_t* name, uint8_t length)
{
    if (ForeignId(id, __FUNCTION__))
        return;
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (rtcp_observer_)
        rtcp_observer_->OnSDESNameReceived(channel_id_, name, length);
}

} // namespace ruvedor
