/*
 * Joins an RTP sender, an RTP receiver, an RTCP sender, an RTCP receiver and a bandwidth manager
 * into one module and carries between them what one learns and another needs. Modules form a tree:
 * a child points to its default module, which lists its children, and many calls fan out over that
 * list or merge its results. Packets enter at IncomingPacket; loss, round trip and bitrate news
 * moves through the On... methods to the senders or up the tree. Process drives the timers. The
 * child list changes only with both module locks held, so either lock is enough to read it.
 */
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ruvedor {

namespace {

// Lip-sync offsets beyond a second are measurement errors.
constexpr int32_t kMaxLipSyncOffsetMs = 1000;
// Used by SetREMBData as a ratio of the earlier value, so smaller falls and all rises wait for the
// regular report.
constexpr uint64_t kRembFallPercent = 97;   // a REMB this far under the last goes at once

// The low word of a pointer, as the trace lines print it.
unsigned PtrWord(const void* p)
{
    // On a 64-bit build the upper half of the address is cut off, so two different objects can
    // print the same word. It is fit for traces only, not for comparing objects.
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// A payload name bounded to the registry's size, terminated.
void CopyName(char (&out)[kRtpPayloadNameSize], const char* in, size_t capacity)
{
    // Two limits apply. The capacity is the size of the source array, so a name that fills it
    // without a terminator is not read past its end; the registry size less one leaves room for
    // the terminator written below, which memcpy does not bring along.
    const size_t n = strnlen(in, std::min<size_t>(capacity, kRtpPayloadNameSize - 1));
    memcpy(out, in, n);
    out[n] = 0;
}

} // namespace

RtpRtcp* RtpRtcp::CreateRtpRtcp(int32_t id, uint8_t streamIndex, bool audio, const char*,
                                const char*, int)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id,
               audio ? "CreateRtpRtcp(audio)" : "CreateRtpRtcp(video)");
    auto* module = new ModuleRtpRtcpImpl(id, streamIndex, audio,
                                         ModuleRTPUtility::GetSystemClock("/ruvedor/rtp"));
    // The module takes over the clock made for it here, and its destructor deletes the clock when
    // _owningClock is set. This has to follow the construction, because the constructor only
    // stores the pointer and says nothing about ownership.
    module->SetOwnsClock();
    return module;
}

void RtpRtcp::DestroyRtpRtcp(RtpRtcp* module, const char*)
{
    if (!module)
        return;
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, -1, "DestroyRtpRtcp()");
    delete module;
}

// Several parts are handed this while the module is still being built. Their constructors may keep
// the pointer but must not call back through it, since other members may not exist yet. The order
// of construction is that of the declarations in the class, not of this list.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(int32_t id, uint8_t streamIndex, bool audio,
                                     RtpRtcpClock* clock)
    : _rtpSender(id, audio, clock),
      _rtpReceiver(id, audio, clock, this),
      _rtcpSender(id, audio, clock, &_rtpSender, this),
      _rtcpReceiver(id, audio, clock, this),
      _clock(clock),
      _id(id),
      _streamIndex(streamIndex),
      _audio(audio),
      _criticalSectionModulePtrs(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _criticalSectionModulePtrsFeedback(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _bandwidthManagement(id, clock, this),
      _criticalSectionCallback(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _criticalSectionNack(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp"))
{
    // One clock reading seeds all four timers, so the first Process call does not take the time
    // since zero for a missed interval. The first status report, for example, is due 2000 ms after
    // construction.
    const uint32_t now = clock->GetTimeInMS();
    _lastProcessTime = _lastBitrateProcessTime = _lastPacketTimeoutProcessTime =
        _lastStatusReportTime = now;
    memset(&_sendVideoCodec, 0, sizeof(_sendVideoCodec));
    _sendVideoCodec.codecType = kVideoCodecNone;
    // RTCP reports have to name the same SSRC as the RTP stream they describe, so the value held
    // by the RTP sender is passed on. The same is done wherever that SSRC may change: InitSender,
    // SetSSRC, SetSendingStatus and SetRemoteSSRC.
    _rtcpSender.SetSSRC(_rtpSender.SSRC());
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "ModuleRtpRtcpImpl");
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl()
{
    Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~ModuleRtpRtcpImpl");
    if (!HaveChildModules()) {
        DeRegisterDefaultModule();
    } else {
        // One child is taken off the list per round under both locks, and it is told to let go
        // only after they are released. Its DeRegisterDefaultModule locks the child first and then
        // this module, so calling it with the locks held here would take them in the opposite
        // order. By then the child is gone from the list, and the DeRegisterChildModule it calls
        // finds nothing to erase.
        for (;;) {
            ModuleRtpRtcpImpl* child = nullptr;
            {
                CriticalSectionScoped lock(_criticalSectionModulePtrs);
                CriticalSectionScoped feedback(_criticalSectionModulePtrsFeedback);
                if (_childModules.empty())
                    break;
                child = _childModules.front();
                _childModules.pop_front();
                _childCount = _childModules.size();
            }
            child->DeRegisterDefaultModule();
        }
    }
    // Breaks the lip-sync pair from whichever side this module is on, so the partner does not keep
    // a pointer to a deleted module. It must come before the locks are deleted, as both calls take
    // _criticalSectionModulePtrs.
    if (_audio)
        DeRegisterVideoModule();
    else
        DeRegisterSyncModule();
    delete _criticalSectionModulePtrs;
    delete _criticalSectionModulePtrsFeedback;
    delete _criticalSectionCallback;
    delete _criticalSectionNack;
    if (_owningClock)
        delete _clock;
}

// Runs f on the children with the list locked and tells the caller whether there were children to
// serve. Setters use the result to choose: true means the children have it and the module's own
// parts are left alone, false means the module applies the value itself. f must not register or
// remove children, because that would change the list under the loop.
template <typename F>
bool ModuleRtpRtcpImpl::ForEachChild(F&& f) const
{
    if (!HaveChildModules())
        return false;
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    for (auto* child : _childModules)
        f(child);
    return true;
}

// Reads a count kept beside the list, so no lock is needed for the question that opens many of the
// methods here. Each place that changes the list must set the count again while it still holds
// both module locks.
bool ModuleRtpRtcpImpl::HaveChildModules() const
{
    return _childCount != 0;
}

int32_t ModuleRtpRtcpImpl::ChangeUniqueId(int32_t id)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "ChangeUniqueId(new id:%d)", id);
    _id = id;
    _rtpReceiver.ChangeUniqueId(id);
    _rtcpReceiver.ChangeUniqueId(id);
    _rtpSender.ChangeUniqueId(id);
    _rtcpSender.ChangeUniqueId(id);
    return 0;
}

int32_t ModuleRtpRtcpImpl::TimeUntilNextProcess()
{
    // Processing is due 5 ms after the last call, and the result goes negative when it is late:
    // with the last call at 1000 and the clock at 1012 it is -7.
    return static_cast<int32_t>(_lastProcessTime + 5 - _clock->GetTimeInMS());
}

int32_t ModuleRtpRtcpImpl::Process()
{
    const uint32_t now = _clock->GetTimeInMS();
    _lastProcessTime = now;
    _rtpSender.ProcessSendToNetwork();

    // The timeout checks and the bitrate updates run at most once per 100 ms. Their timers are set
    // to the present time and not moved on by 100, so a late call runs them once and does not make
    // up for missed rounds, unlike the dead-or-alive timer below.
    if (now >= _lastPacketTimeoutProcessTime + 100) {
        _rtpReceiver.PacketTimeout();
        _rtcpReceiver.PacketTimeout();
        _lastPacketTimeoutProcessTime = now;
    }
    if (now >= _lastBitrateProcessTime + 100) {
        _rtpSender.ProcessBitrate();
        _rtpReceiver.ProcessBitrate();
        _lastBitrateProcessTime = now;
    }
    // The decision is made under _deadOrAliveLock and acted on after it is released, so the
    // receiver is not called with that lock held. The clock is read again because the work above
    // may have taken time.
    bool deadOrAliveDue = false;
    const uint32_t t = _clock->GetTimeInMS();
    {
        std::lock_guard<std::mutex> lock(_deadOrAliveLock);
        // One period per call, so a late Process reports every missed period.
        if (_deadOrAliveActive && _deadOrAliveLastTimer + _deadOrAliveTimeoutMS < t) {
            _deadOrAliveLastTimer += _deadOrAliveTimeoutMS;
            deadOrAliveDue = true;
        }
    }
    if (deadOrAliveDue) {
        // RTCP counts as alive if something arrived within the last 12000 ms. With the last
        // arrival at 50000, a check at 61999 still finds it alive and one at 62000 does not.
        const bool rtcpAlive = t < _rtcpReceiver.LastReceived() + 12000;
        _rtpReceiver.ProcessDeadOrAlive(rtcpAlive, t);
    }
    const bool children = HaveChildModules();
    if (!_audio && !children && now >= _lastStatusReportTime + 2000) {
        {
            // The callback runs with its lock held. RegisterIncomingRTPCallback takes the same
            // lock to replace the pointer, so once that call has set a new value or null, no
            // status report is still running in another thread on the old observer.
            CriticalSectionScoped lock(_criticalSectionCallback);
            if (_cbRtpFeedback)
                _cbRtpFeedback->NetwStatusReport(_id, _bwStatus2, _bwStatus1);
        }
        _lastStatusReportTime = now;
    }
    // Regular reports go out from modules without children. A default module leaves them to its
    // children, which own the streams being reported on.
    if (!children) {
        if (_rtcpSender.TimeToSendRTCPReport(false)) {
            // While sending, the largest round trip among the received report blocks is used, so
            // the slowest remote end counts. r starts at 0 in each round, so a value from the
            // block before is not carried over. A module that is not sending has no such blocks to
            // go by and asks the RTCP receiver for its single value.
            uint16_t rtt = 0;
            if (_rtcpSender.Sending()) {
                std::vector<RTCPReportBlock> blocks;
                _rtcpReceiver.StatisticsReceived(&blocks);
                for (const auto& b : blocks) {
                    uint16_t r = 0;
                    _rtcpReceiver.RTT(b.remoteSSRC, &r, nullptr, nullptr, nullptr);
                    rtt = std::max(rtt, r);
                }
            } else {
                rtt = _rtcpReceiver.RTT();
            }
            // The remote bitrate estimate is brought up to date with this round trip before the
            // report is sent. It is skipped unless there is a valid estimate and REMB is switched
            // on.
            if (_rtcpSender.ValidBitrateEstimate() && _rtcpSender.REMB())
                _rtcpSender.UpdateRemoteBitrateEstimate(_rtcpSender.CalculateNewTargetBitrate(rtt));
            _rtcpSender.SendRTCP(kRtcpReport);
        } else if (_audio && _rtcpSender.Status() != kRtcpOff && _rtpReceiver.InFastRtcpStatus()) {
            // An audio module may report before its regular interval is over while the receiver is
            // in its fast RTCP state.
            _rtcpSender.SendRTCP(kRtcpReport);
        }
    }
    if (_rtpSender.RTPKeepalive() && _rtpSender.TimeToSendRTPKeepalive())
        _rtpSender.SendRTPKeepalivePacket();
    if (!_audio && _rtcpReceiver.UpdateRTCPReceiveInformationTimers())
        _rtcpReceiver.UpdateTMMBR();
    return 0;
}

// ------------------------------------------------------ module relations

int32_t ModuleRtpRtcpImpl::RegisterDefaultModule(RtpRtcp* module)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterDefaultModule(module:0x%x)", PtrWord(module));
    if (!module)
        return -1;
    // A module that was its own default would pass its feedback to itself without end, since the
    // On... handlers go on to _defaultModule.
    if (module == this) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "RegisterDefaultModule can't register self as default");
        return -1;
    }
    // The cast is not checked at run time, so the module passed in must be a ModuleRtpRtcpImpl.
    auto* def = static_cast<ModuleRtpRtcpImpl*>(module);
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    // The old default module is left first, so a child is in one list at most. Registering again
    // with the same default moves the child to the end of the list, which matters because
    // StreamIndexOf and DistributeOverChildren go by list position.
    if (_defaultModule)
        _defaultModule->DeRegisterChildModule(this);
    _defaultModule = def;
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, def->_id, "RegisterChildModule(module:0x%x)", PtrWord(this));
    CriticalSectionScoped defLock(def->_criticalSectionModulePtrs);
    CriticalSectionScoped defFeedback(def->_criticalSectionModulePtrsFeedback);
    def->_childModules.push_back(this);
    def->_childCount = def->_childModules.size();
    return 0;
}

int32_t ModuleRtpRtcpImpl::DeRegisterChildModule(RtpRtcp* module)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "DeRegisterChildModule(module:0x%x)", PtrWord(module));
    // Both locks are needed to change the list, because some readers hold only the first and
    // others only the feedback lock. A module that is not in the list is no error: the list stays
    // as it is and the result is 0.
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    CriticalSectionScoped feedback(_criticalSectionModulePtrsFeedback);
    auto it = std::find(_childModules.begin(), _childModules.end(), module);
    if (it != _childModules.end())
        _childModules.erase(it);
    _childCount = _childModules.size();
    return 0;
}

int32_t ModuleRtpRtcpImpl::DeRegisterDefaultModule()
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "DeRegisterDefaultModule()");
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    if (_defaultModule) {
        _defaultModule->DeRegisterChildModule(this);
        _defaultModule = nullptr;
    }
    return 0;
}

bool ModuleRtpRtcpImpl::DefaultModuleRegistered()
{
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    return _defaultModule != nullptr;
}

uint32_t ModuleRtpRtcpImpl::NumberChildModules()
{
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    CriticalSectionScoped feedback(_criticalSectionModulePtrsFeedback);
    return static_cast<uint32_t>(_childModules.size());
}

// Pairs this video module with an audio module for lip sync and registers the reverse link there.
// The lock is released before the audio module is called, so the locks of the two modules are not
// held at the same time.
int32_t ModuleRtpRtcpImpl::RegisterSyncModule(RtpRtcp* audioModule)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterSyncModule(module:0x%x)", PtrWord(audioModule));
    if (!audioModule || _audio)
        return -1;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        _syncModule = audioModule;
    }
    return audioModule->RegisterVideoModule(this);
}

int32_t ModuleRtpRtcpImpl::DeRegisterSyncModule()
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "DeRegisterSyncModule()");
    // The pointer is cleared before the partner is called, and that ends the mutual calls: this
    // method calls DeRegisterVideoModule on the audio side, which calls back here, finds null and
    // stops. The stored audio times are zeroed with it, so OnReceivedNTP does not compare video
    // with a partner that has gone.
    RtpRtcp* sync;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        sync = _syncModule;
        _syncModule = nullptr;
        _receivedNTPsecsAudio = _receivedNTPfracAudio = 0;
        _RTCPArrivalTimeSecsAudio = _RTCPArrivalTimeFracAudio = 0;
    }
    if (sync)
        sync->DeRegisterVideoModule();
    return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterVideoModule(RtpRtcp* videoModule)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterVideoModule(module:0x%x)", PtrWord(videoModule));
    if (!videoModule || !_audio)
        return -1;
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    _videoModule = videoModule;
    return 0;
}

void ModuleRtpRtcpImpl::DeRegisterVideoModule()
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "DeRegisterVideoModule()");
    // Mirror of DeRegisterSyncModule: the pointer is copied and cleared under the lock and used
    // after it, so whichever side starts, each module ends up without a partner.
    RtpRtcp* video;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        video = _videoModule;
        _videoModule = nullptr;
    }
    if (video)
        video->DeRegisterSyncModule();
}

// Takes over the packet overhead, the RTP sender and receiver settings and the sending state; the
// RTCP parts are not copied. SetSendingStatus comes last, so if it changes the state, the SSRC it
// hands to the RTCP parts is the one the RTP sender holds after the copy.
int32_t ModuleRtpRtcpImpl::CopyFrom(const RtpRtcp& rhs)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "CopyFrom()");
    const auto& other = static_cast<const ModuleRtpRtcpImpl&>(rhs);
    if (&other == this)
        return 0;
    _packetOverHead = other._packetOverHead.load();
    _rtpSender.CopyFrom(other._rtpSender);
    _rtpReceiver.CopyFrom(other._rtpReceiver);
    SetSendingMediaStatus(other.SendingMedia());
    SetSendingStatus(other.Sending());
    return 0;
}

// -------------------------------------------------------------- receiver

int32_t ModuleRtpRtcpImpl::InitReceiver()
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "InitReceiver()");
    // 28 bytes is a 20-byte IPv4 header plus an 8-byte UDP header, the same sum
    // SetTransportOverhead makes for UDP over IPv4 without authentication. The receiver is told
    // the value only after its Init has succeeded.
    _packetOverHead = 28;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        _receivedNTPsecsAudio = _receivedNTPfracAudio = 0;
        _RTCPArrivalTimeSecsAudio = _RTCPArrivalTimeFracAudio = 0;
    }
    const int32_t r = _rtpReceiver.Init();
    if (r == 0)
        _rtpReceiver.SetPacketOverHead(28);
    return r;
}

int32_t ModuleRtpRtcpImpl::RegisterIncomingDataCallback(RtpData* callback)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterIncomingDataCallback(0x%x)", PtrWord(callback));
    return _rtpReceiver.RegisterIncomingDataCallback(callback);
}

int32_t ModuleRtpRtcpImpl::RegisterIncomingRTPCallback(RtpFeedback* callback)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterIncomingRTPCallback(0x%x)", PtrWord(callback));
    {
        // The callback is kept in two places: here for the status reports sent from Process, and
        // in the receiver for its own events. The lock covers only the local copy.
        CriticalSectionScoped lock(_criticalSectionCallback);
        _cbRtpFeedback = callback;
    }
    return _rtpReceiver.RegisterIncomingRTPCallback(callback);
}

int32_t ModuleRtpRtcpImpl::SetPacketTimeout(uint32_t rtpTimeoutMs, uint32_t rtcpTimeoutMs)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetPacketTimeout(%u,%u)", rtpTimeoutMs,
               rtcpTimeoutMs);
    if (_rtpReceiver.SetPacketTimeout(rtpTimeoutMs) != 0)
        return -1;
    _rtcpReceiver.SetPacketTimeout(rtcpTimeoutMs);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetPeriodicDeadOrAliveStatus(%d, %d)", enable,
               sampleTimeSeconds);
    // A period of zero is refused even when the call is meant to switch the check off, so a caller
    // has to pass a valid period in both cases. The timer restarts from now, which puts the first
    // result one full period after the call.
    if (sampleTimeSeconds == 0)
        return -1;
    std::lock_guard<std::mutex> lock(_deadOrAliveLock);
    _deadOrAliveActive = enable;
    _deadOrAliveTimeoutMS = sampleTimeSeconds * 1000u;
    _deadOrAliveLastTimer = _clock->GetTimeInMS();
    return 0;
}

int32_t ModuleRtpRtcpImpl::PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds)
{
    std::lock_guard<std::mutex> lock(_deadOrAliveLock);
    enable = _deadOrAliveActive;
    sampleTimeSeconds = static_cast<uint8_t>(_deadOrAliveTimeoutMS / 1000);
    return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const CodecInst& codec)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterReceivePayload(%s)", codec.plname);
    // A negative rate is passed as 0, because the receiver takes an unsigned value and -1 would
    // turn into 4294967295.
    return _rtpReceiver.RegisterReceivePayload(codec.plname, static_cast<int8_t>(codec.pltype),
                                               static_cast<uint32_t>(codec.plfreq),
                                               static_cast<uint8_t>(codec.channels),
                                               codec.rate < 0 ? 0 : static_cast<uint32_t>(codec.rate));
}

int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const VideoCodec& codec)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterReceivePayload(%s)", codec.payloadName);
    // Video is registered with the 90000 Hz timestamp clock that RTP video payload formats use,
    // and with no channels.
    return _rtpReceiver.RegisterReceivePayload(codec.payloadName, static_cast<int8_t>(codec.payloadType),
                                               90000, 0, codec.maxBitrateKbps);
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const CodecInst& codec, int8_t* payloadType)
{
    // The arguments are converted just as in RegisterReceivePayload, including a negative rate
    // becoming 0. Both must stay alike, or a registered codec would be looked up with values other
    // than those it was registered with.
    return _rtpReceiver.ReceivePayloadType(codec.plname, static_cast<uint32_t>(codec.plfreq),
                                           static_cast<uint8_t>(codec.channels),
                                           codec.rate < 0 ? 0 : static_cast<uint32_t>(codec.rate),
                                           payloadType);
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const VideoCodec& codec, int8_t* payloadType)
{
    return _rtpReceiver.ReceivePayloadType(codec.payloadName, 90000, 0, codec.maxBitrateKbps,
                                           payloadType);
}

int32_t ModuleRtpRtcpImpl::DeRegisterReceivePayload(int8_t payloadType)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "DeRegisterReceivePayload(%d)", payloadType);
    return _rtpReceiver.DeRegisterReceivePayload(payloadType);
}

int32_t ModuleRtpRtcpImpl::RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterReceiveRtpHeaderExtension(%d, %u)", type, id);
    return _rtpReceiver.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::GetReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t& id)
{
    return _rtpReceiver.GetHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterReceiveRtpHeaderExtension(RTPExtensionType type)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "DeregisterReceiveRtpHeaderExtension(%d)", type);
    return _rtpReceiver.DeregisterRtpHeaderExtension(type);
}

uint32_t ModuleRtpRtcpImpl::RemoteTimestamp() const
{
    return _rtpReceiver.TimeStamp();
}

int32_t ModuleRtpRtcpImpl::EstimatedRemoteTimeStamp(uint32_t& timestamp) const
{
    return _rtpReceiver.EstimatedRemoteTimeStamp(timestamp);
}

uint32_t ModuleRtpRtcpImpl::RemoteSSRC() const
{
    return _rtpReceiver.SSRC();
}

int32_t ModuleRtpRtcpImpl::RemoteCSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const
{
    return _rtpReceiver.CSRCs(arrOfCSRC);
}

int32_t ModuleRtpRtcpImpl::SSRCFilter(uint32_t& allowedSSRC) const
{
    return _rtpReceiver.SSRCFilter(allowedSSRC);
}

int32_t ModuleRtpRtcpImpl::SetSSRCFilter(bool enable, uint32_t allowedSSRC)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetSSRCFilter(%d, 0x%x)", enable, allowedSSRC);
    return _rtpReceiver.SetSSRCFilter(enable, allowedSSRC);
}

int32_t ModuleRtpRtcpImpl::IncomingPacket(const uint8_t* packet, uint16_t length)
{
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "IncomingPacket(packetLength:%u)", length);
    if (!packet || length <= 7) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "IncomingPacket invalid buffer or length");
        return -1;
    }
    // The top two bits hold the protocol version, which must be 2. First bytes 0x80 and 0x90 both
    // pass, since the lower bits are masked out, while 0x40 is refused.
    if ((packet[0] & 0xC0) != 0x80) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "IncomingPacket invalid RTP version");
        return -1;
    }
    ModuleRTPUtility::RTPHeaderParser parser(packet, length);
    bool rtp, rtcp;
    {
        // Both switches are read together under the lock, and the packet is handled after it is
        // released. Handlers reached from there, such as OnReceivedNTP, take this lock themselves.
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        rtp = _receivingRtp;
        rtcp = _receivingRtcp;
    }
    if (parser.RTCP()) {
        // A packet for a direction that is switched off is dropped with result 0, so the caller
        // can't take it for a malformed packet, which gives -1.
        if (!rtcp)
            return 0;
        RTCPUtility::RTCPParserV2 rtcpParser(packet, length, true);
        if (!rtcpParser.IsValid()) {
            Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "IncomingPacket invalid RTCP packet");
            return -1;
        }
        // Parsing and notification are two steps: IncomingRTCPPacket collects what the packet says
        // in info, and the callbacks are triggered only if that succeeded. A packet that fails on
        // the way triggers none of them from here.
        RTCPHelp::RTCPPacketInformation info;
        const int32_t r = _rtcpReceiver.IncomingRTCPPacket(info, &rtcpParser);
        if (r == 0)
            _rtcpReceiver.TriggerCallbacksFromRTCPPacket(info);
        return r;
    }
    if (!rtp)
        return 0;
    RuveDorRTPHeader header;
    // Header fields that the parser does not set read as zero from here on.
    memset(&header, 0, sizeof(header));
    RtpHeaderExtensionMap map;
    // The parser and the receiver work from one copy of the extension map, so an extension
    // registered or removed meanwhile cannot make them read the same packet in two ways.
    _rtpReceiver.GetHeaderExtensionMapCopy(&map);
    if (!parser.Parse(header, &map)) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "IncomingPacket invalid RTP header");
        return -1;
    }
    return _rtpReceiver.IncomingRTPPacket(&header, packet, length, &map);
}

int32_t ModuleRtpRtcpImpl::IncomingAudioNTP(uint32_t ntpSecs, uint32_t ntpFrac, uint32_t arrivalSecs,
                                            uint32_t arrivalFrac)
{
    // The four values are stored under one lock, so OnReceivedNTP sees times that belong to the
    // same audio report. They count as they stand only while no sync module is registered;
    // otherwise OnReceivedNTP refreshes them from that module first.
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    _receivedNTPsecsAudio = ntpSecs;
    _receivedNTPfracAudio = ntpFrac;
    _RTCPArrivalTimeSecsAudio = arrivalSecs;
    _RTCPArrivalTimeFracAudio = arrivalFrac;
    return 0;
}

// ---------------------------------------------------------------- sender

int32_t ModuleRtpRtcpImpl::InitSender()
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "InitSender()");
    _collisionDetected = false;
    // The sender is initialised with the SSRC of the remote stream. Its own SSRC is read only
    // after both Init calls and then given to both RTCP parts, because a value read earlier could
    // be out of date.
    if (_rtpSender.Init(_rtpReceiver.SSRC()) != 0)
        return -1;
    const int32_t r = _rtcpSender.Init();
    const uint32_t ssrc = _rtpSender.SSRC();
    _rtcpReceiver.SetSSRC(ssrc);
    _rtcpSender.SetSSRC(ssrc);
    return r;
}

int32_t ModuleRtpRtcpImpl::RegisterSendTransport(Transport* transport)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterSendTransport(0x%x)", PtrWord(transport));
    if (_rtpSender.RegisterSendTransport(transport) != 0)
        return -1;
    return _rtcpSender.RegisterSendTransport(transport);
}

int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t mtu)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetMaxTransferUnit(%u)", mtu);
    if (mtu > 1500) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Invalid in argument to SetMaxTransferUnit(%u)", mtu);
        return -1;
    }
    // The overhead is read once, so the length and the overhead passed on belong together even if
    // SetTransportOverhead runs at the same time. An MTU of 1500 with the initial overhead of 28
    // gives a limit of 1472.
    const uint16_t overhead = _packetOverHead;
    return _rtpSender.SetMaxPayloadLength(static_cast<uint16_t>(mtu - overhead), overhead);
}

int32_t ModuleRtpRtcpImpl::SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id,
               "SetTransportOverhead(TCP:%d, IPV6:%d authenticationOverhead:%u)", TCP, IPV6,
               authenticationOverhead);
    // Adds the IP header, the TCP or UDP header without options, and the authentication bytes. UDP
    // over IPv4 with 10 bytes of authentication gives 20 + 8 + 10 = 38; TCP over IPv6 without any
    // gives 60.
    const uint16_t overhead =
        static_cast<uint16_t>((IPV6 ? 40 : 20) + (TCP ? 20 : 8) + authenticationOverhead);
    const uint16_t old = _packetOverHead;
    if (overhead == old)
        return 0;
    _packetOverHead = overhead;
    _rtpReceiver.SetPacketOverHead(overhead);
    // The MTU itself is not stored: adding the old overhead to the payload limit gives it back,
    // and the new overhead is then taken off. A limit of 1472 at overhead 28 becomes 1472 + 28 -
    // 60 = 1440 when the overhead rises to 60.
    const uint16_t length = static_cast<uint16_t>(_rtpSender.MaxPayloadLength() + old - overhead);
    return _rtpSender.SetMaxPayloadLength(length, overhead);
}

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const
{
    return _rtpSender.MaxPayloadLength();
}

uint16_t ModuleRtpRtcpImpl::MaxDataPayloadLength() const
{
    // The smallest value of this module and its children is returned, so data cut to this size
    // fits whichever child sends it. The upper bound of 1472 is a 1500-byte MTU less 28 bytes of
    // IPv4 and UDP headers.
    uint16_t length = std::min<uint16_t>(1472, _rtpSender.MaxDataPayloadLength());
    ForEachChild([&](ModuleRtpRtcpImpl* child) { length = std::min(length, child->MaxDataPayloadLength()); });
    return length;
}

int32_t ModuleRtpRtcpImpl::SetRTPKeepaliveStatus(bool enable, int unknownPayloadType,
                                                 uint16_t deltaTransmitTimeMS)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetRTPKeepaliveStatus(%d, %d, %u)", enable,
               unknownPayloadType, deltaTransmitTimeMS);
    if (!enable)
        return _rtpSender.DisableRTPKeepalive();
    // The limits apply only when keepalive is switched on, as the disabling path has already
    // returned. Both ends of the range are allowed: 1000 ms and 60000 ms pass, 999 and 60001 do
    // not.
    if (deltaTransmitTimeMS < 1000 || deltaTransmitTimeMS > 60000) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "\tinvalid deltaTransmitTimeSeconds (%d)",
                   deltaTransmitTimeMS);
        return -1;
    }
    if (unknownPayloadType < 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "\tinvalid unknownPayloadType (%d)",
                   unknownPayloadType);
        return -1;
    }
    return _rtpSender.EnableRTPKeepalive(static_cast<int8_t>(unknownPayloadType), deltaTransmitTimeMS);
}

int32_t ModuleRtpRtcpImpl::SetRTPRemoteBitrate(float bitrate)
{
    _rtcpSender.SetRemoteBitrate(bitrate);
    return 0;
}

int32_t ModuleRtpRtcpImpl::RTPKeepaliveStatus(bool* enable, int* unknownPayloadType,
                                              uint16_t* deltaTransmitTimeMS) const
{
    // The sender works with an 8-bit type and the interface with an int, so a local stands between
    // them. It also lets the caller pass null for this value.
    int8_t type = -1;
    const int32_t r = _rtpSender.RTPKeepaliveStatus(enable, &type, deltaTransmitTimeMS);
    if (unknownPayloadType)
        *unknownPayloadType = type;
    return r;
}

bool ModuleRtpRtcpImpl::RTPKeepalive() const
{
    return _rtpSender.RTPKeepalive();
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const CodecInst& codec)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterSendPayload(%s)", codec.plname);
    char name[kRtpPayloadNameSize];
    CopyName(name, codec.plname, sizeof(codec.plname));
    return _rtpSender.RegisterPayload(name, static_cast<int8_t>(codec.pltype),
                                      static_cast<uint32_t>(codec.plfreq),
                                      static_cast<uint8_t>(codec.channels),
                                      codec.rate < 0 ? 0 : static_cast<uint32_t>(codec.rate));
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const VideoCodec& codec)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterSendPayload(%s)", codec.payloadName);
    {
        // The codec and the simulcast flag are written together under the feedback lock, the one
        // their readers take. Simulcast starts at two streams. From then on SendOutgoingData picks
        // children by stream index and bitrates are split among them.
        CriticalSectionScoped lock(_criticalSectionModulePtrsFeedback);
        _sendVideoCodec = codec;
        _simulcast = codec.numberOfSimulcastStreams > 1;
    }
    char name[kRtpPayloadNameSize];
    CopyName(name, codec.payloadName, sizeof(codec.payloadName));
    return _rtpSender.RegisterPayload(name, static_cast<int8_t>(codec.payloadType), 90000, 0,
                                      codec.maxBitrateKbps);
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payloadType)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "DeRegisterSendPayload(%d)", payloadType);
    return _rtpSender.DeRegisterSendPayload(payloadType);
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RegisterSendRtpHeaderExtension(%d, %u)", type, id);
    return _rtpSender.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "DeregisterSendRtpHeaderExtension(%d)", type);
    return _rtpSender.DeregisterRtpHeaderExtension(type);
}

int32_t ModuleRtpRtcpImpl::SetTransmissionSmoothingStatus(bool enable)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetTransmissionSmoothingStatus(%d)", enable);
    _rtpSender.SetTransmissionSmoothingStatus(enable);
    return 0;
}

bool ModuleRtpRtcpImpl::TransmissionSmoothingStatus() const
{
    return _rtpSender.TransmissionSmoothingStatus();
}

int32_t ModuleRtpRtcpImpl::SetPttParams(uint8_t pttType, uint8_t squ, uint8_t pttId, uint8_t pm,
                                        uint8_t ptts, uint8_t sct, bool extensionFlag,
                                        uint16_t extensionData, uint16_t reserved)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetPttParams(id:%u)", pttId);
    return _rtpSender.SetPttParams(pttType, squ, pttId, pm, ptts, sct, extensionFlag, extensionData,
                                   reserved);
}

int32_t ModuleRtpRtcpImpl::SetAudioPlayDuration(uint16_t duration)
{
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id, "SetAudioPlayDuration(%u)", duration);
    return _rtpSender.SetAudioPlayDuration(duration);
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const
{
    return _rtpSender.StartTimestamp();
}

int32_t ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetStartTimestamp(%u)", timestamp);
    _rtpSender.SetStartTimestamp(timestamp, true);
    return 0;
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const
{
    return _rtpSender.SequenceNumber();
}

int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetSequenceNumber(%u)", seq);
    _rtpSender.SetSequenceNumber(seq);
    return 0;
}

uint32_t ModuleRtpRtcpImpl::SSRC() const
{
    return _rtpSender.SSRC();
}

int32_t ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc, StreamType type)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetSSRC(%u, %d)", ssrc, type);
    // Only the SSRC of the media stream is passed to the RTCP parts. Another stream type changes
    // the RTP sender alone, so reports keep naming the media stream.
    if (_rtpSender.SetSSRC(ssrc, type) == 0 && type == kRtpMediaStream) {
        _rtcpReceiver.SetSSRC(ssrc);
        _rtcpSender.SetSSRC(ssrc);
    }
    return 0;
}

int32_t ModuleRtpRtcpImpl::CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const
{
    return _rtpSender.CSRCs(arrOfCSRC);
}

int32_t ModuleRtpRtcpImpl::SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetCSRCs(arrLength:%d)", arrLength);
    // More than 15 cannot go on the wire: refused before anything is traced or stored.
    if (arrLength > kRtpCsrcSize || (arrLength > 0 && !arrOfCSRC)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SetCSRCs");
        return -1;
    }
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetCSRCs(arrOfCSRC, arrLength); }))
        return 0;
    for (int i = 0; i < arrLength; ++i)
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "\tidx:%d CSRC:%u", i, arrOfCSRC[i]);
    _rtcpSender.SetCSRCs(arrOfCSRC, arrLength);
    _rtpSender.SetCSRCs(arrOfCSRC, arrLength);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetCSRCStatus(bool include)
{
    _rtcpSender.SetCSRCStatus(include);
    _rtpSender.SetCSRCStatus(include);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXReceiveStatus(bool enable)
{
    _rtpReceiver.SetRTXStatus(enable);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXReceivePayloadType(int8_t rtxPayloadType, int8_t mediaPayloadType)
{
    _rtpReceiver.SetRTXPayloadType(rtxPayloadType, mediaPayloadType);
    return 0;
}

int32_t ModuleRtpRtcpImpl::RTXReceivePayloadTypes(int count, int8_t* rtx, int8_t* media) const
{
    return _rtpReceiver.RTXPayloadTypes(count, rtx, media);
}

int32_t ModuleRtpRtcpImpl::RTXReceiveStatus(bool* enable, uint32_t* ssrc, int8_t* unused) const
{
    return _rtpReceiver.RTXStatus(enable, ssrc, unused);
}

int32_t ModuleRtpRtcpImpl::SetRTXSendStatus(bool enable)
{
    _rtpSender.SetRTXStatus(enable);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXSendPayloadType(int8_t mediaPayloadType, int8_t rtxPayloadType)
{
    _rtpSender.SetRTXPayloadType(mediaPayloadType, rtxPayloadType);
    return 0;
}

int32_t ModuleRtpRtcpImpl::RTXSendStatus(bool* enable, uint32_t* ssrc, int8_t*) const
{
    _rtpSender.RTXStatus(enable, ssrc);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending)
{
    // Keepalive packets need a running sender, so stopping is refused until keepalive has been
    // switched off.
    if (!sending && _rtpSender.RTPKeepalive()) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id,
                   "Can't SetSendingStatus(stopped) when RTP Keepalive is active");
        return -1;
    }
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id,
               sending ? "SetSendingStatus(sending)" : "SetSendingStatus(stopped)");
    // An unchanged state ends the call here, so the RTCP sender is not switched again, the
    // collision flag stays and the SSRCs are left alone.
    if (_rtcpSender.Sending() == sending)
        return 0;
    // The RTCP sender is switched first, while it still holds the old SSRC, so a BYE names the
    // stream that is ending. A failure is only traced and the change goes on. The SSRC is read
    // again afterwards, because switching the RTP sender may have given it another one.
    if (_rtcpSender.SetSendingStatus(sending) != 0)
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Failed to send RTCP BYE");
    _collisionDetected = false;
    _rtpSender.SetSendingStatus(sending);
    const uint32_t ssrc = _rtpSender.SSRC();
    _rtcpReceiver.SetSSRC(ssrc);
    _rtcpSender.SetSSRC(ssrc);
    return 0;
}

bool ModuleRtpRtcpImpl::Sending() const
{
    return _rtcpSender.Sending();
}

int32_t ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending)
{
    _rtpSender.SetSendingMediaStatus(sending);
    return 0;
}

bool ModuleRtpRtcpImpl::SendingMedia() const
{
    // A module with children answers for them: it is sending media as soon as one child is, and
    // its own RTP sender is not asked.
    if (!HaveChildModules())
        return _rtpSender.SendingMedia();
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    for (auto* child : _childModules)
        if (child->_rtpSender.SendingMedia())
            return true;
    return false;
}

int32_t ModuleRtpRtcpImpl::SetReceivingStatus(bool rtp, bool rtcp)
{
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    _receivingRtp = rtp;
    _receivingRtcp = rtcp;
    return 0;
}

bool ModuleRtpRtcpImpl::ReceivingRtcp() const
{
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    return _receivingRtcp;
}

bool ModuleRtpRtcpImpl::ReceivingRtp() const
{
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    return _receivingRtp;
}

void ModuleRtpRtcpImpl::BitrateSent(uint32_t* totalRate, uint32_t* videoRate, uint32_t* fecRate,
                                    uint32_t* nackRate) const
{
    if (!HaveChildModules()) {
        if (totalRate)
            *totalRate = _rtpSender.BitrateSent();
        if (videoRate)
            *videoRate = _rtpSender.VideoBitrateSent();
        if (fecRate)
            *fecRate = _rtpSender.FecOverheadRate();
        if (nackRate)
            *nackRate = _rtpSender.NackOverheadRate();
        return;
    }
    // With children, each rate is the largest found among them and not the sum, and each is chosen
    // on its own, so the results may come from different children. With video 400 and FEC 50 on
    // one child and 300 and 90 on another, the result is video 400 and FEC 90.
    uint32_t t = 0, v = 0, f = 0, n = 0;
    CriticalSectionScoped lock(_criticalSectionModulePtrsFeedback);
    for (auto* child : _childModules) {
        uint32_t ct = 0, cv = 0, cf = 0, cn = 0;
        child->BitrateSent(&ct, &cv, &cf, &cn);
        t = std::max(t, ct);
        v = std::max(v, cv);
        f = std::max(f, cf);
        n = std::max(n, cn);
    }
    if (totalRate)
        *totalRate = t;
    if (videoRate)
        *videoRate = v;
    if (fecRate)
        *fecRate = f;
    if (nackRate)
        *nackRate = n;
}

uint32_t ModuleRtpRtcpImpl::BitrateSent()
{
    // Adds the parts and leaves out the separate total. In the two-child example with video 400,
    // FEC 90 and no retransmissions this gives 490, more than either child sends by itself.
    uint32_t video = 0, fec = 0, nack = 0;
    BitrateSent(nullptr, &video, &fec, &nack);
    return video + fec + nack;
}

int32_t ModuleRtpRtcpImpl::EstimatedSendBandwidth(uint32_t* availableBandwidth) const
{
    uint16_t kbit = 0;
    if (!availableBandwidth || _bandwidthManagement.AvailableBandwidth(&kbit) != 0)
        return -1;
    *availableBandwidth = kbit;
    return 0;
}

int32_t ModuleRtpRtcpImpl::EstimatedReceiveBandwidth(uint32_t* availableBandwidth) const
{
    if (!availableBandwidth || !_rtcpSender.ValidBitrateEstimate())
        return -1;
    *availableBandwidth = _rtcpSender.LatestBandwidthEstimate();
    return 0;
}

int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                            const uint8_t* payloadData, uint32_t payloadSize,
                                            const RTPFragmentationHeader* fragmentation,
                                            const RTPVideoHeader* rtpVideoHdr, bool cut,
                                            int32_t sendRatio)
{
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id,
               "SendOutgoingData(frameType:%d payloadType:%d timeStamp:%u size:%u bCut:%d sendRatio:%d)",
               frameType, payloadType, timeStamp, payloadSize, cut, sendRatio);
    const void* typeHeader = rtpVideoHdr ? &rtpVideoHdr->codecHeader : nullptr;
    if (!HaveChildModules()) {
        // A report that is due leaves before the frame. The RTCP sender is told whether this is a
        // key frame and decides whether a report is due.
        if (_rtcpSender.TimeToSendRTCPReport(frameType == kVideoFrameKey))
            _rtcpSender.SendRTCP(kRtcpReport);
        return _rtpSender.SendOutgoingData(frameType, payloadType, timeStamp, payloadData, payloadSize,
                                           fragmentation, nullptr, typeHeader, cut, sendRatio);
    }
    bool simulcast;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrsFeedback);
        simulcast = _simulcast;
    }
    // Without simulcast each child sends the same frame. Only the first gets the caller's cut and
    // sendRatio, the others get true and 0. The result is that of the last child, or -1 if the
    // list has become empty.
    if (!simulcast) {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        int32_t r = -1;
        bool first = true;
        for (auto* child : _childModules) {
            r = child->SendOutgoingData(frameType, payloadType, timeStamp, payloadData, payloadSize,
                                        fragmentation, rtpVideoHdr, first ? cut : true,
                                        first ? sendRatio : 0);
            first = false;
        }
        return r;
    }
    if (!rtpVideoHdr)
        return -1;
    // In simulcast the frame goes to the child whose _streamIndex, fixed at construction, equals
    // the index in the video header, provided it is sending media. If none fits, nothing is sent
    // and the result is -1.
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    int32_t r = -1;
    for (auto* child : _childModules) {
        if (child->_streamIndex == rtpVideoHdr->simulcastIdx && child->_rtpSender.SendingMedia())
            r = child->SendOutgoingData(frameType, payloadType, timeStamp, payloadData, payloadSize,
                                        fragmentation, rtpVideoHdr, true, 0);
    }
    return r;
}

int32_t ModuleRtpRtcpImpl::SendVideoPacket(const uint8_t* packet, uint16_t packetLength)
{
    if (_audio)
        Trace::Add(kTraceError, kTraceVideo, _id, "%s: audio rtp_rtcp send video data", "SendVideoPacket");
    // 12 bytes is the fixed part of an RTP header, so anything shorter cannot be a packet.
    if (!packet || packetLength < 12)
        return -1;
    RuveDorRTPHeader header;
    memset(&header, 0, sizeof(header));
    if (!ModuleRTPUtility::RTPHeaderParser(packet, packetLength).Parse(header))
        return -1;
    auto send = [&](ModuleRtpRtcpImpl* m) {
        // Each module sends from a copy of its own, because the sender takes a writable buffer and
        // what one child changed in it would otherwise reach the next. The payload length is what
        // remains after the header: 1212 bytes with a 12-byte header leave 1200.
        uint8_t copy[kRtpMaxPacketBuffer];
        const uint16_t n = std::min<uint16_t>(packetLength, kRtpMaxPacketBuffer);
        memcpy(copy, packet, n);
        m->_rtpSender.SendVideoPacket(kVideoFrameDelta, copy, static_cast<uint16_t>(n - header.headerLength),
                                      header.headerLength, kAllowRetransmission, 0);
    };
    if (!HaveChildModules()) {
        send(this);
        return 0;
    }
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    for (auto* child : _childModules)
        send(child);
    return 0;
}

// ------------------------------------------------------------------ RTCP

int32_t ModuleRtpRtcpImpl::RegisterIncomingRTCPCallback(RtcpFeedback* callback)
{
    return _rtcpReceiver.RegisterIncomingRTCPCallback(callback);
}

RTCPMethod ModuleRtpRtcpImpl::RTCP() const
{
    // RTCP counts as off as soon as the sender is off, whatever the receiver holds; otherwise the
    // receiver's method is the answer. StatisticsRTP relies on this.
    return _rtcpSender.Status() != kRtcpOff ? _rtcpReceiver.Status() : kRtcpOff;
}

int32_t ModuleRtpRtcpImpl::SetRTCPStatus(RTCPMethod method)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetRTCPStatus(%d)", method);
    if (_rtcpSender.SetRTCPStatus(method) != 0)
        return -1;
    return _rtcpReceiver.SetRTCPStatus(method);
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* cName)
{
    return _rtcpSender.SetCNAME(cName);
}

int32_t ModuleRtpRtcpImpl::CNAME(char* cName)
{
    return _rtcpSender.CNAME(cName);
}

int32_t ModuleRtpRtcpImpl::SetRTCPName(const uint8_t* name, uint8_t length)
{
    return _rtcpSender.SetNAME(name, length);
}

int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t remoteSSRC, char* cName) const
{
    return _rtcpReceiver.CNAME(remoteSSRC, cName);
}

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* ntpSecs, uint32_t* ntpFrac, uint32_t* arrivalSecs,
                                     uint32_t* arrivalFrac) const
{
    return _rtcpReceiver.NTP(ntpSecs, ntpFrac, arrivalSecs, arrivalFrac);
}

int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t SSRC, const char* cName)
{
    return _rtcpSender.AddMixedCNAME(SSRC, cName);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t SSRC)
{
    return _rtcpSender.RemoveMixedCNAME(SSRC);
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remoteSSRC, uint16_t* rtt, uint16_t* avgRTT, uint16_t* minRTT,
                               uint16_t* maxRTT)
{
    return _rtcpReceiver.RTT(remoteSSRC, rtt, avgRTT, minRTT, maxRTT);
}

int32_t ModuleRtpRtcpImpl::ResetRTT(uint32_t remoteSSRC)
{
    return _rtcpReceiver.ResetRTT(remoteSSRC);
}

int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t rtcpPacketType)
{
    return _rtcpSender.SendRTCP(rtcpPacketType);
}

int32_t ModuleRtpRtcpImpl::SendRTCPReferencePictureSelection(uint64_t pictureID)
{
    return _rtcpSender.SendRTCP(kRtcpRpsi, 0, nullptr, false, pictureID);
}

int32_t ModuleRtpRtcpImpl::SendRTCPSliceLossIndication(uint8_t pictureID)
{
    return _rtcpSender.SendRTCP(kRtcpSli, 0, nullptr, false, pictureID);
}

int32_t ModuleRtpRtcpImpl::ResetStatisticsRTP()
{
    return _rtpReceiver.ResetStatistics();
}

int32_t ModuleRtpRtcpImpl::StatisticsRTP(uint8_t* fractionLost, uint32_t* cumulativeLost,
                                         uint32_t* lostRatio, uint32_t* extendedMax, uint32_t* jitter,
                                         uint32_t* maxJitter)
{
    // With RTCP off no report is built to take these figures, and then the last argument is true,
    // as it is when ReportBlockStatistics collects them for a report.
    const int32_t r = _rtpReceiver.Statistics(fractionLost, cumulativeLost, lostRatio, extendedMax,
                                              jitter, maxJitter, nullptr, RTCP() == kRtcpOff);
    if (r == -1)
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "StatisticsRTP() no statisitics availble");
    return r;
}

int32_t ModuleRtpRtcpImpl::ResetReceiveDataCountersRTP()
{
    return _rtpReceiver.ResetDataCounters();
}

int32_t ModuleRtpRtcpImpl::ResetSendDataCountersRTP()
{
    _rtpSender.ResetDataCounters();
    return 0;
}

int32_t ModuleRtpRtcpImpl::DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent,
                                           uint32_t* bytesReceived, uint32_t* packetsReceived) const
{
    if (bytesSent)
        *bytesSent = _rtpSender.Bytes();
    if (packetsSent)
        *packetsSent = _rtpSender.Packets();
    return _rtpReceiver.DataCounters(bytesReceived, packetsReceived);
}

int32_t ModuleRtpRtcpImpl::TotalDataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent,
                                                uint32_t* bytesReceived, uint32_t* packetsReceived) const
{
    // The totals are returned in 32 bits, so they start again from 0 after 4294967295. A caller
    // that wants the amount between two readings should take their unsigned difference.
    if (bytesSent)
        *bytesSent = static_cast<uint32_t>(_rtpSender.TotalBytes());
    if (packetsSent)
        *packetsSent = static_cast<uint32_t>(_rtpSender.TotalPackets());
    return _rtpReceiver.TotalDataCounters(bytesReceived, packetsReceived);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(RTCPSenderInfo* senderInfo)
{
    return _rtcpReceiver.SenderInfoReceived(senderInfo);
}

int32_t ModuleRtpRtcpImpl::RemoteAverageLost(uint32_t remoteSSRC, uint32_t* loss)
{
    uint32_t percent = 0;
    const int32_t r = _rtcpReceiver.SenderAverageLost(remoteSSRC, percent, -1);
    if (loss)
        *loss = percent;
    return r;
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receiveBlocks) const
{
    return _rtcpReceiver.StatisticsReceived(receiveBlocks);
}

int32_t ModuleRtpRtcpImpl::AddRTCPReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock)
{
    return _rtcpSender.AddReportBlock(SSRC, receiveBlock);
}

int32_t ModuleRtpRtcpImpl::RemoveRTCPReportBlock(uint32_t SSRC)
{
    return _rtcpSender.RemoveReportBlock(SSRC);
}

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name,
                                                          const uint8_t* data, uint16_t length)
{
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetRTCPApplicationSpecificData(subType, name, data, length); }))
        return 0;
    return _rtcpSender.SetApplicationSpecificData(subType, name, data, length);
}

int32_t ModuleRtpRtcpImpl::SetRTPApplicationSpecificData(uint8_t type, const uint8_t* data,
                                                         uint8_t length, uint8_t repeatCount,
                                                         bool priority)
{
    if (!HaveChildModules())
        return _rtpSender.SetRTPApplicationSpecificData(type, data, length, repeatCount, priority);
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    int32_t r = -1;
    for (auto* child : _childModules)
        r = child->SetRTPApplicationSpecificData(type, data, length, repeatCount, priority);
    return r;
}

int32_t ModuleRtpRtcpImpl::SetRUdpParm(bool reliableUdp)
{
    _reliableUdp = reliableUdp;
    ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetRUdpParm(reliableUdp); });
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTCPRefTmmbrToLog(int32_t* value)
{
    CriticalSectionScoped lock(_criticalSectionCallback);
    // Writes a value out, whatever the method's name suggests. Until
    // OnReceivedBandwidthEstimateUpdate has counted two samples, the fixed 50 is given in place of
    // an average that has hardly begun. The return value is 1, not the 0 most calls here use.
    if (value)
        *value = _tmmbrSampleCount < 2 ? 50 : static_cast<int32_t>(_smoothedReceivedTmmbr);
    return 1;
}

int32_t ModuleRtpRtcpImpl::GetCurSendTmmbr(uint32_t& kbit)
{
    kbit = _rtcpSender.LatestBandwidthEstimate();
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "GetCurSendTmmbr: %d", kbit);
    return 0;
}

int32_t ModuleRtpRtcpImpl::GetCurReceivedTmmbr(uint32_t& kbit)
{
    {
        CriticalSectionScoped lock(_criticalSectionCallback);
        kbit = _lastReceivedTmmbr;
    }
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "GetCurReceivedTmmbr: %d", kbit);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric)
{
    if (!VoIPMetric)
        return -1;
    _rtcpSender.SetRTCPVoIPMetrics(VoIPMetric);
    return 0;
}

bool ModuleRtpRtcpImpl::REMB() const
{
    return _rtcpSender.REMB();
}

int32_t ModuleRtpRtcpImpl::SetREMBStatus(bool enable)
{
    return _rtcpSender.SetREMBStatus(enable);
}

int32_t ModuleRtpRtcpImpl::SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC)
{
    // The old bitrate must be read before the new one is set, or there would be nothing to compare
    // with. With 1000000 before, 970000 waits for the next report, while 969999 goes at once
    // because 96999900 is below 97000000. An old value of 0 can't trigger a send. The products are
    // made in 64 bits, as a bitrate above about 42.9 Mbit/s times 100 overflows 32.
    const uint32_t before = _rtcpSender.REMBBitrate();
    const int32_t result = _rtcpSender.SetREMBData(bitrate, numberOfSSRC, SSRC);
    // A falling estimate goes out at once: until the next report (up to 1.5 s
    // away) the sender would keep filling the queue that the estimate answers.
    if (result == 0 && _rtcpSender.REMB() && _rtcpSender.Status() != kRtcpOff &&
        static_cast<uint64_t>(bitrate) * 100 < static_cast<uint64_t>(before) * kRembFallPercent)
        _rtcpSender.SendRTCP(kRtcpRemb);
    return result;
}

int32_t ModuleRtpRtcpImpl::SetMaximumBitrateEstimate(uint32_t bitrate)
{
    // On a child, OnReceivedEstimatedMaxBitrate only passes the value to the RTCP sender and
    // leaves the bandwidth estimate alone. The call is therefore accepted only by a module that
    // has no default module.
    if (DefaultModuleRegistered()) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                   "SetMaximumBitrateEstimate - Should be called on default module.");
        return -1;
    }
    OnReceivedEstimatedMaxBitrate(bitrate);
    return 0;
}

bool ModuleRtpRtcpImpl::SetRemoteBitrateObserver(RtpRemoteBitrateObserver* observer)
{
    return _rtcpSender.SetRemoteBitrateObserver(observer);
}

bool ModuleRtpRtcpImpl::IJ() const
{
    return _rtcpSender.IJ();
}

int32_t ModuleRtpRtcpImpl::SetIJStatus(bool enable)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetIJStatus(%s)", enable ? "true" : "false");
    return _rtcpSender.SetIJStatus(enable);
}

bool ModuleRtpRtcpImpl::TMMBR() const
{
    return _rtcpSender.TMMBR();
}

int32_t ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable)
{
    return _rtcpSender.SetTMMBRStatus(enable);
}

NACKMethod ModuleRtpRtcpImpl::NACK() const
{
    // A default module reports the method of the first child that has NACK switched on, and its
    // own setting only if none has.
    if (HaveChildModules()) {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        for (auto* child : _childModules) {
            const NACKMethod m = child->NACK();
            if (m != kNackOff)
                return m;
        }
    }
    return static_cast<NACKMethod>(_nackMethod.load());
}

int32_t ModuleRtpRtcpImpl::SetNACKStatus(NACKMethod method)
{
    _nackMethod = method;
    _rtpReceiver.SetNACKStatus(method);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SelectiveRetransmissions() const
{
    return _rtpSender.SelectiveRetransmissions();
}

int32_t ModuleRtpRtcpImpl::SetSelectiveRetransmissions(uint8_t settings)
{
    return _rtpSender.SetSelectiveRetransmissions(settings);
}

int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t numberToStore)
{
    return _rtpSender.SetStorePacketsStatus(enable, numberToStore);
}

// ----------------------------------------------------------------- audio

int32_t ModuleRtpRtcpImpl::RegisterAudioCallback(RtpAudioFeedback* messagesCallback)
{
    if (_rtpSender.RegisterAudioCallback(messagesCallback) != 0)
        return -1;
    return _rtpReceiver.RegisterIncomingAudioCallback(messagesCallback);
}

int32_t ModuleRtpRtcpImpl::SetAudioPacketSize(uint16_t packetSizeSamples)
{
    return _rtpSender.SetAudioPacketSize(packetSizeSamples);
}

int32_t ModuleRtpRtcpImpl::SetTelephoneEventStatus(bool enable, bool forwardToDecoder,
                                                   bool detectEndOfTone)
{
    return _rtpReceiver.SetTelephoneEventStatus(enable, forwardToDecoder, detectEndOfTone);
}

bool ModuleRtpRtcpImpl::TelephoneEvent() const
{
    return _rtpReceiver.TelephoneEvent();
}

bool ModuleRtpRtcpImpl::TelephoneEventForwardToDecoder() const
{
    return _rtpReceiver.TelephoneEventForwardToDecoder();
}

bool ModuleRtpRtcpImpl::SendTelephoneEventActive(int8_t& telephoneEvent) const
{
    return _rtpSender.SendTelephoneEventActive(telephoneEvent);
}

int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t time, uint8_t level)
{
    return _rtpSender.SendTelephoneEvent(key, time, level);
}

int32_t ModuleRtpRtcpImpl::SetSendREDPayloadType(int8_t payloadType)
{
    return _rtpSender.SetRED(payloadType);
}

int32_t ModuleRtpRtcpImpl::SendREDPayloadType(int8_t& payloadType) const
{
    return _rtpSender.RED(payloadType);
}

int32_t ModuleRtpRtcpImpl::SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID)
{
    // Both directions use the same extension id. The result is the sender's alone; how the
    // registration on the receive side went is not reported.
    if (enable)
        _rtpReceiver.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, ID);
    else
        _rtpReceiver.DeregisterRtpHeaderExtension(kRtpExtensionAudioLevel);
    return _rtpSender.SetAudioLevelIndicationStatus(enable, ID);
}

int32_t ModuleRtpRtcpImpl::GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& ID) const
{
    return _rtpSender.AudioLevelIndicationStatus(enable, ID);
}

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_dBov)
{
    return _rtpSender.SetAudioLevel(level_dBov);
}

// ----------------------------------------------------------------- video

int32_t ModuleRtpRtcpImpl::RegisterIncomingVideoCallback(RtpVideoFeedback* callback)
{
    if (_rtcpReceiver.RegisterIncomingVideoCallback(callback) != 0)
        return -1;
    return _rtpReceiver.RegisterIncomingVideoCallback(callback);
}

int32_t ModuleRtpRtcpImpl::SetCameraDelay(int32_t delayMS)
{
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetCameraDelay(delayMS); }))
        return 0;
    return _rtcpSender.SetCameraDelay(delayMS);
}

void ModuleRtpRtcpImpl::SetSendBitrate(uint32_t startBitrate, uint16_t minBitrateKbit,
                                       uint16_t maxBitrateKbit)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SetSendBitrate start:%ubit/s min:%uKbit/s max:%uKbit/s",
               startBitrate, minBitrateKbit, maxBitrateKbit);
    // Unlike the setters that stop after serving the children, this one also sets the module
    // itself, whose own bandwidth manager is used when it has children. Each child gets the full
    // start bitrate and not a share; shares are made later by DistributeOverChildren.
    ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetSendBitrate(startBitrate, minBitrateKbit, maxBitrateKbit); });
    _rtpSender.SetTargetSendBitrate(startBitrate);
    _rtpSender.SetMinMaxSendBitrate(minBitrateKbit, maxBitrateKbit);
    _bandwidthManagement.SetSendBitrate(startBitrate, minBitrateKbit, maxBitrateKbit);
}

int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t payloadTypeRED,
                                               uint8_t payloadTypeFEC)
{
    return _rtpSender.SetGenericFECStatus(enable, payloadTypeRED, payloadTypeFEC);
}

int32_t ModuleRtpRtcpImpl::SetFECFixedProtection(bool enable, uint8_t factor)
{
    return _rtpSender.SetFECFixedProtection(enable, factor);
}

int32_t ModuleRtpRtcpImpl::GenericFECStatus(bool& enable, uint8_t& payloadTypeRED,
                                            uint8_t& payloadTypeFEC)
{
    // The payload types and the result describe this module's own sender. The children can only
    // switch enable to true, so a default module reports FEC as on when one child uses it, even if
    // its own sender does not.
    const int32_t r = _rtpSender.GenericFECStatus(enable, payloadTypeRED, payloadTypeFEC);
    if (HaveChildModules()) {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        for (auto* child : _childModules) {
            bool childEnabled = false;
            uint8_t red = 0, fec = 0;
            child->GenericFECStatus(childEnabled, red, fec);
            if (childEnabled)
                enable = true;
        }
    }
    return r;
}

int32_t ModuleRtpRtcpImpl::SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate,
                                          int32_t framesPerWindow)
{
    // The range is checked before the value is narrowed to 8 bits, where 256 would become 0.
    if (framesPerWindow < 0 || framesPerWindow > 255)
        return -1;
    const auto frames = static_cast<uint8_t>(framesPerWindow);
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) {
            child->SetFECCodeRate(keyFrameCodeRate, deltaFrameCodeRate, frames);
        }))
        return 0;
    return _rtpSender.SetFECCodeRate(keyFrameCodeRate, deltaFrameCodeRate, frames);
}

int32_t ModuleRtpRtcpImpl::SetFECUepProtection(bool keyUseUepProtection, bool deltaUseUepProtection)
{
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetFECUepProtection(keyUseUepProtection, deltaUseUepProtection); }))
        return 0;
    return _rtpSender.SetFECUepProtection(keyUseUepProtection, deltaUseUepProtection);
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(KeyFrameRequestMethod method)
{
    _keyFrameReqMethod = method;
    return 0;
}

KeyFrameRequestMethod ModuleRtpRtcpImpl::KeyFrameReqMethod() const
{
    return static_cast<KeyFrameRequestMethod>(_keyFrameReqMethod.load());
}

uint16_t ModuleRtpRtcpImpl::TargetSendBitrateKbit() const
{
    return _rtpSender.TargetSendBitrateKbit();
}

void ModuleRtpRtcpImpl::OnReceiveTMMBN(uint32_t bitrateKbit)
{
    _rtcpSender.OnReceiveTMMBN(bitrateKbit);
}

void ModuleRtpRtcpImpl::OnReceiveEnoughBr(uint32_t bitrate)
{
    _rtcpSender.OnReceiveEnoughBr(bitrate);
}

int32_t ModuleRtpRtcpImpl::SetCpuLimitedRemoteBR(uint32_t kbit)
{
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetCpuLimitedRemoteBR(kbit); }))
        return 0;
    _rtcpSender.SetCpuLimitedRemoteBR(static_cast<int>(kbit));
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetEncodeRotateAngle(int32_t angle, bool backCamera)
{
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetEncodeRotateAngle(angle, backCamera); }))
        return 0;
    _rtpSender.SetEncodeRotateAngle(angle);
    _rtpSender.SetEncodeIsBackCamera(backCamera);
    return 0;
}

void ModuleRtpRtcpImpl::SetExternalEstimatedRtt(int32_t rtt)
{
    _externalRtt = rtt;
}

int32_t ModuleRtpRtcpImpl::GetExternalEstimatedRtt() const
{
    return _externalRtt;
}

int32_t ModuleRtpRtcpImpl::ResetSsrcOnSeqWrap(bool reset)
{
    return _rtpSender.ResetSsrcOnSeqWrap(reset);
}

int32_t ModuleRtpRtcpImpl::SetPaddingSize(uint8_t width, uint8_t height)
{
    Trace::Add(kTraceInfo, kTraceRtpRtcp, _id, "SetPaddingSize(%u, %u)", width, height);
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetPaddingSize(width, height); }))
        return 0;
    return _rtpSender.SetPaddingSize(width, height);
}

int8_t ModuleRtpRtcpImpl::SendPayloadType() const
{
    return _rtpSender.SendPayloadType();
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType()
{
    return _rtpReceiver.LastReceivedMediaPayloadType();
}

uint32_t ModuleRtpRtcpImpl::PacketCountSent() const
{
    return _rtpSender.Packets();
}

int32_t ModuleRtpRtcpImpl::CurrentSendFrequencyHz() const
{
    return _rtpSender.SendPayloadFrequency();
}

uint32_t ModuleRtpRtcpImpl::ByteCountSent() const
{
    return _rtpSender.Bytes();
}

int32_t ModuleRtpRtcpImpl::ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost,
                                                 uint32_t* extendedHighSeqNum, uint32_t* jitter,
                                                 uint32_t* jitterTransmissionTimeOffset)
{
    return _rtpReceiver.Statistics(fractionLost, cumulativeLost, nullptr, extendedHighSeqNum, jitter,
                                   nullptr, jitterTransmissionTimeOffset, true);
}

int32_t ModuleRtpRtcpImpl::SetTMMBN(const TMMBRSet* boundingSet)
{
    return _rtcpSender.SetTMMBN(boundingSet, _rtpSender.MaxConfiguredBitrateVideo());
}

RtpVideoCodecTypes ModuleRtpRtcpImpl::ReceivedVideoCodec() const
{
    return _rtpReceiver.VideoCodecType();
}

RtpVideoCodecTypes ModuleRtpRtcpImpl::SendVideoCodec() const
{
    return _rtpSender.VideoCodecType();
}

int32_t ModuleRtpRtcpImpl::LastReceivedNTP(uint32_t& arrivalSecs, uint32_t& arrivalFrac,
                                           uint32_t& remoteSR)
{
    uint32_t ntpSecs = 0, ntpFrac = 0;
    _rtcpReceiver.NTP(&ntpSecs, &ntpFrac, &arrivalSecs, &arrivalFrac);
    // An arrival time of zero means that no sender report has been received, so there is nothing
    // for a report block to refer to.
    if (arrivalSecs == 0 && arrivalFrac == 0)
        return -1;
    // A report block names the last sender report by the middle 32 bits of its NTP time: the low
    // half of the seconds and the high half of the fraction. Seconds 0x12345678 and fraction
    // 0x9ABCDEF0 give 0x56789ABC.
    remoteSR = ((ntpSecs & 0xFFFF) << 16) | (ntpFrac >> 16);
    return 0;
}

int32_t ModuleRtpRtcpImpl::BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSet)
{
    return _rtcpReceiver.BoundingSet(tmmbrOwner, boundingSet);
}

int32_t ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc)
{
    _rtcpSender.SetRemoteSSRC(ssrc);
    _rtcpReceiver.SetRemoteSSRC(ssrc);
    // Action is needed only if the remote side uses our own SSRC. The flag keeps a call that
    // arrives during the change from starting a second one.
    if (_rtpSender.SSRC() != ssrc || _collisionDetected)
        return 0;
    _collisionDetected = true;
    // If no new SSRC comes back, the flag stays set and later collisions are passed over until
    // InitSender or a change of the sending state clears it.
    const uint32_t newSSRC = _rtpSender.GenerateNewSSRC();
    if (newSSRC == 0)
        return 0;
    // The BYE must go out before the new SSRC is set below, so that it ends the old one and not
    // the stream that carries on.
    if (_rtcpSender.Status() != kRtcpOff)
        _rtcpSender.SendRTCP(kRtcpBye);
    _rtcpSender.SetSSRC(newSSRC);
    _rtcpReceiver.SetSSRC(newSSRC);
    // Our SSRC changed: a later collision with the new one is resolved too.
    _collisionDetected = false;
    return 0;
}

uint32_t ModuleRtpRtcpImpl::SendTimeOfSendReport(uint32_t lastSR)
{
    return _rtcpSender.SendTimeOfSendReport(lastSR);
}

// -------------------------------------------------------------- feedback

int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nackList, uint16_t size)
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "SendNACK(size:%u)", size);
    // A gap of more than 256 packets is not asked for packet by packet. A key frame is requested
    // instead, which lets the decoder start afresh, and -1 tells the caller that no NACK was sent.
    if (size > 256) {
        RequestKeyFrame();
        return -1;
    }
    if (!nackList || size == 0)
        return -1;
    const uint32_t remote = _rtpReceiver.SSRC();
    uint16_t avgRtt = 0;
    _rtcpReceiver.RTT(remote, nullptr, &avgRtt, nullptr, nullptr);
    // The wait is the time a retransmission needs to arrive, with a margin: an average round trip
    // of 100 ms gives 100 * 1.2 + 10 = 130 ms. Before a round trip is known, 100 ms is used.
    const uint32_t wait = avgRtt == 0 ? 100 : static_cast<uint32_t>(avgRtt * 1.2f + 10);
    const uint32_t now = _clock->GetTimeInMS();
    {
        CriticalSectionScoped lock(_criticalSectionNack);
        // A list that ends in the same sequence number as the last one is held back until the wait
        // is over, and the caller gets 0. Lists are compared by their last entry only, so one that
        // ends in a new loss passes at once. The state is written under the lock and the packet
        // sent after it.
        if (now - _nackLastTimeSent <= wait && nackList[size - 1] == _nackLastSeqNumberSent)
            return 0;
        _nackLastTimeSent = now;
        _nackLastSeqNumberSent = nackList[size - 1];
    }
    if (_nackMethod != kNackRtcp)
        return -1;
    if (_rtcpSender.SendRTCP(kRtcpNack, size, nackList) < 0)
        return 0;
    // The repeats below need a loss average. Without one the first NACK stands alone, which still
    // counts as success.
    uint32_t loss = 0;
    if (_rtcpReceiver.SenderAverageLost(remote, loss, 1000) != 0)
        return 0;
    int n = 0;
    // From 75 percent loss a plain rule is used: a wait of 130 gives 130 / 40 + 6 = 9 repeats,
    // with integer division. This branch also keeps a loss of 100 away from the formula below,
    // where the logarithm of 1 is 0 and would be a divisor.
    if (loss >= 75) {
        n = static_cast<int>(wait / 40 + 6);
    } else if (loss >= 30) {
        const float l = -0.8239087462425232f;   // log10(0.15)
        // The quotient is how many sends bring the chance of losing them all down to 0.15. It is
        // rounded, and 1 is taken off for the NACK already sent. At 50 percent loss it is 2.74, so
        // 3 sends and 2 repeats; a wait of 130 adds 3, which makes 5. Below 30 percent nothing is
        // repeated.
        n = static_cast<int>(l / std::log10(static_cast<float>(loss) / 100.0f) + 0.5f - 1.0f +
                             static_cast<float>(wait / 40));
    }
    // The term with the wait grows with the round trip, so the number of repeats is capped at 12
    // to keep a slow path from being flooded with NACKs.
    n = std::min(n, 12);
    for (int i = 0; i < n; ++i)
        _rtcpSender.SendRTCP(kRtcpNack, size, nackList, true);
    return 0;
}

void ModuleRtpRtcpImpl::OnReceivedNACK(uint16_t length, const uint16_t* nackSequenceNumbers)
{
    // Retransmission works from stored packets, so without a store the request is dropped. The
    // round trip and the loss start at 0 and are passed to the sender with the list.
    if (length == 0 || !nackSequenceNumbers || !_rtpSender.StorePackets())
        return;
    const uint32_t remote = _rtpReceiver.SSRC();
    uint16_t avgRtt = 0;
    _rtcpReceiver.RTT(remote, nullptr, &avgRtt, nullptr, nullptr);
    uint32_t loss = 0;
    _rtcpReceiver.SenderAverageLost(remote, loss, 1000);
    _rtpSender.OnReceivedNACK(length, nackSequenceNumbers, avgRtt, static_cast<uint16_t>(loss));
}

int32_t ModuleRtpRtcpImpl::RequestKeyFrame()
{
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, _id, "RequestKeyFrame");
    const uint32_t now = _clock->GetTimeInMS();
    {
        CriticalSectionScoped lock(_criticalSectionNack);
        // At most one request goes out per 200 ms; one that comes sooner is dropped with result 0,
        // because a request is already under way. The flag lets the first one through whatever the
        // clock reads. The time is noted before sending, so a failed attempt starts the pause as
        // well.
        if (_keyFrameRequested && now - _lastKeyFrameRequest < 200)
            return 0;
        _keyFrameRequested = true;
        _lastKeyFrameRequest = now;
    }
    switch (_keyFrameReqMethod.load()) {
    case kKeyFrameReqFirRtp:
        return _rtpSender.SendRTPIntraRequest();
    case kKeyFrameReqPliRtcp:
        return _rtcpSender.SendRTCP(kRtcpPli);
    case kKeyFrameReqFirRtcp:
        return _rtcpSender.SendRTCP(kRtcpFir);
    default:
        return -1;
    }
}

// Finds the position of a child in the list, which stands for its simulcast stream. Without
// simulcast the index is 0, and for a caller that is not in the list it is the number of children.
uint8_t ModuleRtpRtcpImpl::StreamIndexOf(const void* caller)
{
    bool simulcast;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrsFeedback);
        simulcast = _simulcast;
    }
    if (!simulcast)
        return 0;
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    uint8_t i = 0;
    for (auto* child : _childModules) {
        // The caller comes as an untyped pointer to its RTCPModuleOperations base, whose address
        // can differ from that of the whole object. The child must be converted to that same base
        // before comparing, and callers must pass the pointer in this form, not a plain this.
        if (static_cast<const RTCPModuleOperations*>(child) == caller)
            return i;
        ++i;
    }
    return i;
}

void ModuleRtpRtcpImpl::OnReceivedIntraFrameRequest(const void* caller)
{
    {
        // The lock is held while the default module is called. A default module that is being
        // destroyed has each child let go through DeRegisterDefaultModule, which needs this lock,
        // so it cannot go away during the call. The other handlers that pass news upwards do the
        // same.
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        if (_defaultModule) {
            // This module names itself as the caller, so the default module can tell which of its
            // streams needs the key frame.
            _defaultModule->OnReceivedIntraFrameRequest(static_cast<const RTCPModuleOperations*>(this));
            return;
        }
    }
    _rtcpReceiver.OnReceivedIntraFrameRequest(kVideoFrameKey, StreamIndexOf(caller));
}

void ModuleRtpRtcpImpl::OnReceivedSvcLevelRequest(const uint8_t* request, uint16_t)
{
    const void* caller = static_cast<const RTCPModuleOperations*>(this);
    ModuleRtpRtcpImpl* target = this;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        // Up to the module without a default; the index is ours among its children.
        while (target->_defaultModule) {
            caller = static_cast<const RTCPModuleOperations*>(target);
            target = target->_defaultModule;
        }
    }
    // Scratch space for the reply; what is written into it is dropped on return.
    uint8_t reply[256] = {};
    target->_rtcpReceiver.OnReceivedSvcLevelRequest(target->StreamIndexOf(caller), request, reply);
}

void ModuleRtpRtcpImpl::OnReceivedSliceLossIndication(uint8_t pictureID)
{
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        if (_defaultModule) {
            _defaultModule->OnReceivedSliceLossIndication(pictureID);
            return;
        }
    }
    _rtcpReceiver.OnReceivedSliceLossIndication(pictureID);
}

void ModuleRtpRtcpImpl::OnReceivedReferencePictureSelectionIndication(uint64_t pictureID)
{
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        if (_defaultModule) {
            _defaultModule->OnReceivedReferencePictureSelectionIndication(pictureID);
            return;
        }
    }
    _rtcpReceiver.OnReceivedReferencePictureSelectionIndication(pictureID);
}

void ModuleRtpRtcpImpl::OnRequestSendReport()
{
    _rtcpSender.SendRTCP(kRtcpSr);
}

void ModuleRtpRtcpImpl::HandleDefaultModuleReportBlock(const RTCPReportBlock& block,
                                                       uint32_t remoteSSRC)
{
    // A report block climbs to the module without a default and is given from there to the child
    // whose SSRC it reports on. A block that matches no child is dropped. This is how a block
    // received by one child reaches the sibling that sent the stream.
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    if (_defaultModule) {
        _defaultModule->HandleDefaultModuleReportBlock(block, remoteSSRC);
        return;
    }
    for (auto* child : _childModules) {
        if (child->SSRC() == block.sourceSSRC) {
            child->HandleReportBlock(block, remoteSSRC);
            return;
        }
    }
}

int32_t ModuleRtpRtcpImpl::HandleReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC)
{
    if (block.sourceSSRC == _rtpSender.SSRC())
        _rtcpReceiver.HandleReportBlock(block, remoteSSRC);
    return 0;
}

void ModuleRtpRtcpImpl::OnReceivedNTP()
{
    // The lip-sync offset is worked out on the video side, which holds the link to its audio
    // partner.
    if (_audio)
        return;
    uint32_t videoNtpSecs = 0, videoNtpFrac = 0, videoArrivalSecs = 0, videoArrivalFrac = 0;
    _rtcpReceiver.NTP(&videoNtpSecs, &videoNtpFrac, &videoArrivalSecs, &videoArrivalFrac);
    // No video sender report has arrived yet, so there is nothing to compare and the offset is set
    // to 0.
    if (videoNtpSecs == 0 && videoNtpFrac == 0) {
        _rtcpReceiver.UpdateLipSync(0);
        return;
    }
    uint32_t aSecs, aFrac, aArrSecs, aArrFrac;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        // With a partner registered, its latest report times replace the stored ones. If it has
        // none to give, the last offset stays in force. The times are then copied out, so the sums
        // below run without the lock.
        if (_syncModule &&
            _syncModule->RemoteNTP(&_receivedNTPsecsAudio, &_receivedNTPfracAudio,
                                   &_RTCPArrivalTimeSecsAudio, &_RTCPArrivalTimeFracAudio) != 0)
            return;
        aSecs = _receivedNTPsecsAudio;
        aFrac = _receivedNTPfracAudio;
        aArrSecs = _RTCPArrivalTimeSecsAudio;
        aArrFrac = _RTCPArrivalTimeFracAudio;
    }
    int32_t offset = 0;
    // An audio fraction of 0 is read as no audio report yet, and an offset of 0 is then passed on.
    if (aFrac != 0) {
        // An NTP fraction counts in units of 1/2^32 second, and 2^32 / 1000 is about 4294967, so
        // the division gives milliseconds.
        auto ms = [](uint32_t f) { return static_cast<float>(f) / 4294967.5f; };
        // The offset is the time between sending the audio and the video report, less the time
        // between their arrivals. Audio sent 100 ms after video but arriving 150 ms after it gives
        // 100 - 150 = -50. A positive value means that video took longer on the way. The
        // differences of the seconds are cast to signed, because either report may be the earlier
        // one.
        offset = static_cast<int32_t>(ms(aFrac) - ms(videoNtpFrac)) -
                 static_cast<int32_t>(ms(aArrFrac) - ms(videoArrivalFrac)) +
                 (static_cast<int32_t>(aSecs - videoNtpSecs) +
                  static_cast<int32_t>(videoArrivalSecs - aArrSecs)) * 1000;
        // An offset beyond the limit is dropped, not clipped, so the value set before stays in
        // use.
        if (offset < -kMaxLipSyncOffsetMs || offset > kMaxLipSyncOffsetMs)
            return;
    }
    _rtcpReceiver.UpdateLipSync(offset);
}

void ModuleRtpRtcpImpl::OnReceivedBandwidthEstimateUpdate(uint16_t bitrateKbit)
{
    if (_audio)
        return;
    {
        CriticalSectionScoped lock(_criticalSectionCallback);
        // Values below 10000 feed a running average that gives the new one a weight of 0.3: 1000
        // after an average of 500 makes 300 + 350 = 650. Larger ones are kept only as the last
        // received value, so they do not pull the average away.
        if (bitrateKbit < 10000) {
            _smoothedReceivedTmmbr =
                static_cast<uint32_t>(0.3 * bitrateKbit + 0.7 * _smoothedReceivedTmmbr);
            if (_smoothedReceivedTmmbr < 10000)
                ++_tmmbrSampleCount;
        }
        _lastReceivedTmmbr = bitrateKbit;
    }
    // A default module does not apply the value it is given. It works its figures out again from
    // all its children, so the news from one of them only serves as a trigger.
    if (HaveChildModules()) {
        ProcessDefaultModuleBandwidth();
        return;
    }
    uint32_t newBitrate = 0;
    uint8_t fractionLost = 0;
    uint16_t rtt = 0;
    if (_bandwidthManagement.UpdateBandwidthEstimate(bitrateKbit, &newBitrate, &fractionLost, &rtt) == 0) {
        // Only a module without a default informs its receiver here; for a child the default
        // module does so with the merged figures. A new bitrate of 0 leaves the sender's target as
        // it was.
        if (!DefaultModuleRegistered())
            _rtpReceiver.UpdateBandwidthManagement(newBitrate, fractionLost, rtt);
        if (newBitrate != 0)
            _rtpSender.SetTargetSendBitrate(newBitrate);
    }
    // The default module is told last. By then this child has its new target bitrate, which
    // ProcessDefaultModuleBandwidth reads when it looks for the smallest one.
    CriticalSectionScoped lock(_criticalSectionModulePtrs);
    if (_defaultModule)
        _defaultModule->OnReceivedBandwidthEstimateUpdate(bitrateKbit);
}

void ModuleRtpRtcpImpl::ProcessDefaultModuleBandwidth()
{
    // The list lock is tried, not waited for. Calls arrive here from children that hold their own
    // lock, while another thread may hold this one and want the child's, and waiting could then
    // block both. A skipped round costs little, as the figures are built from scratch each time.
    // Leave below has to match, so no return may be added in between.
    if (!_criticalSectionModulePtrs->TryEnter())
        return;
    uint32_t minBitrate = 0;
    uint32_t lossSum = 0;
    uint32_t blockCount = 0;
    uint16_t maxRtt = 0;
    std::vector<ModuleRtpRtcpImpl*> idle;
    for (auto* child : _childModules) {
        // A child that is not sending media has no say in the merged figures, where its target
        // would distort the minimum. It is noted so that it can be given the round trip of the
        // others below.
        if (!child->_rtpSender.SendingMedia()) {
            idle.push_back(child);
            continue;
        }
        const uint32_t bitrate = child->_rtpSender.TargetSendBitrateKbit() * 1000u;
        if (minBitrate == 0 || bitrate < minBitrate)
            minBitrate = bitrate;
        std::vector<RTCPReportBlock> blocks;
        child->_rtcpReceiver.StatisticsReceived(&blocks);
        for (const auto& b : blocks) {
            uint32_t loss = 0;
            if (child->_rtcpReceiver.SenderAverageLost(b.remoteSSRC, loss, 1000) != 0)
                loss = 0;
            // Loss is turned from percent into the 0 to 255 scale of a report block, where 10
            // percent becomes 25 after truncation. The final figure is the average over the
            // blocks: with 10 and 30 percent it is (25 + 76) / 2 = 50.
            lossSum += static_cast<uint32_t>(loss * 2.55);
            ++blockCount;
            uint16_t rtt = 0;
            child->_rtcpReceiver.RTT(b.remoteSSRC, &rtt, nullptr, nullptr, nullptr);
            maxRtt = std::max(maxRtt, rtt);
        }
    }
    _criticalSectionModulePtrs->Leave();
    // Without a single report block there is no loss to average and the division below would be by
    // zero. The receiver gets fixed figures and the send bitrate is left alone.
    if (blockCount == 0) {
        _rtpReceiver.UpdateBandwidthManagement(10000, 0, 0);
        return;
    }
    for (auto* child : idle)
        child->_rtcpReceiver.SetRTT(maxRtt);
    _bandwidthManagement.SetSendBitrate(minBitrate, 0, 0);
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id, "Set received TMMBR minBitrateKbit:%d kbps",
               minBitrate / 1000);
    // The merged view is a cautious one for rate and delay, with the smallest bitrate and the
    // largest round trip among the sending children, but an average for loss.
    _rtpReceiver.UpdateBandwidthManagement(minBitrate, static_cast<uint8_t>(lossSum / blockCount), maxRtt);
}

void ModuleRtpRtcpImpl::DistributeOverChildren(uint32_t bitrate)
{
    // The feedback lock covers both the codec settings and the child list. Until
    // RegisterSendPayload has stored a video codec the type is kVideoCodecNone, and there are no
    // stream limits to share by.
    CriticalSectionScoped lock(_criticalSectionModulePtrsFeedback);
    if (_sendVideoCodec.codecType == kVideoCodecNone)
        return;
    uint32_t remaining = bitrate;
    uint8_t stream = 0;
    const uint8_t streams = _sendVideoCodec.numberOfSimulcastStreams;
    for (auto* child : _childModules) {
        if (stream + 1 >= streams || stream >= kMaxSimulcastStreams)
            break;
        // Children are served in list order, each up to its stream's maximum, so later ones go
        // short first and may get 0. The share is never more than what remains, which keeps the
        // subtraction below from wrapping.
        const uint32_t share = std::min(remaining, _sendVideoCodec.simulcastStreams[stream].maxBitrate);
        child->_bandwidthManagement.SetSendBitrate(share, 0, 0);
        child->_rtpSender.SetTargetSendBitrate(share);
        remaining -= share;
        ++stream;
    }
}

void ModuleRtpRtcpImpl::OnPacketLossStatisticsUpdate(uint8_t fractionLost, uint16_t rtt,
                                                     uint32_t extendedHighSeqNum)
{
    // Loss reports have no effect on the bitrate while the transport is marked as reliable.
    if (_reliableUdp)
        return;
    bool simulcast;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrsFeedback);
        simulcast = _simulcast;
    }
    if (!HaveChildModules()) {
        const uint32_t sent = BitrateSent();
        // The bandwidth manager gets the loss by pointer and may change it, so it works on a copy.
        // The default module is given the copy, the local receiver the figure as reported.
        uint8_t loss = fractionLost;
        uint32_t newBitrate = 0;
        if (_bandwidthManagement.UpdatePacketLoss(extendedHighSeqNum, sent, rtt, &loss, &newBitrate,
                                                  _clock->GetTimeInMS()) != 0)
            return;
        // In simulcast the target is left alone here, because the senders get theirs from the
        // split made in DistributeOverChildren.
        if (!simulcast)
            _rtpSender.SetTargetSendBitrate(newBitrate);
        // The own target is already set at this point, so a default module that now collects the
        // targets of its children sees the new one. The lock is held over the call for the reason
        // given in OnReceivedIntraFrameRequest.
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        if (!_defaultModule)
            _rtpReceiver.UpdateBandwidthManagement(newBitrate, fractionLost, rtt);
        else
            _defaultModule->OnPacketLossStatisticsUpdate(loss, rtt, extendedHighSeqNum);
        return;
    }
    if (!simulcast) {
        ProcessDefaultModuleBandwidth();
        return;
    }
    // With simulcast the default module runs one estimate for all streams and then splits it. The
    // children number their packets separately, so 0 is passed where a leaf module gives its
    // highest sequence number.
    uint8_t loss = fractionLost;
    uint32_t newBitrate = 0;
    if (_bandwidthManagement.UpdatePacketLoss(0, BitrateSent(), rtt, &loss, &newBitrate,
                                              _clock->GetTimeInMS()) != 0)
        return;
    _rtpSender.SetTargetSendBitrate(newBitrate);
    _rtpReceiver.UpdateBandwidthManagement(newBitrate, loss, rtt);
    DistributeOverChildren(newBitrate);
}

void ModuleRtpRtcpImpl::OnReceivedEstimatedMaxBitrate(uint32_t bitrate)
{
    // A child only hands the value to its RTCP sender. The estimate itself is kept by the module
    // at the top, which is the one that goes on below.
    if (DefaultModuleRegistered()) {
        _rtcpSender.ReceivedRemb(bitrate);
        return;
    }
    bool simulcast;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrsFeedback);
        simulcast = _simulcast;
    }
    uint32_t newBitrate = 0;
    uint8_t fractionLost = 0;
    uint16_t rtt = 0;
    // The manager takes kbit/s in 16 bits, so the value is capped at 65535 before it is narrowed.
    // Without the cap 70000000 bit/s would become 4464 instead of 70000.
    if (_bandwidthManagement.UpdateBandwidthEstimate(static_cast<uint16_t>(std::min<uint32_t>(bitrate / 1000, 0xFFFF)),
                                                     &newBitrate, &fractionLost, &rtt) == 0) {
        _rtpReceiver.UpdateBandwidthManagement(newBitrate, fractionLost, rtt);
        if (simulcast)
            DistributeOverChildren(newBitrate);
    }
    // Without simulcast the children send the same frames, so each child's manager gets the full
    // limit and not a share. What the managers answer is not used here.
    if (!simulcast) {
        CriticalSectionScoped lock(_criticalSectionModulePtrsFeedback);
        for (auto* child : _childModules) {
            uint32_t b = 0;
            uint8_t f = 0;
            uint16_t r = 0;
            child->_bandwidthManagement.UpdateBandwidthEstimate(
                static_cast<uint16_t>(std::min<uint32_t>(bitrate / 1000, 0xFFFF)), &b, &f, &r);
        }
    }
}

// Passes the detector's finding to the RTCP sender and returns the region to go on with. When an
// over-use begins, the remote end has to hear of it soon: with REMB the estimate is worked out
// again from the current round trip, otherwise a TMMBR is sent if that is switched on.
RateControlRegion ModuleRtpRtcpImpl::OnOverUseStateUpdate(const RateControlInput& input)
{
    bool firstOverUse = false;
    const RateControlRegion region =
        static_cast<RateControlRegion>(_rtcpSender.UpdateOverUseState(input, firstOverUse));
    if (firstOverUse) {
        if (_rtcpSender.REMB()) {
            uint16_t rtt = 0;
            _rtcpReceiver.RTT(_rtpReceiver.SSRC(), &rtt, nullptr, nullptr, nullptr);
            _rtcpSender.UpdateRemoteBitrateEstimate(_rtcpSender.CalculateNewTargetBitrate(rtt));
        } else if (_rtcpSender.TMMBR()) {
            _rtcpSender.SendRTCP(kRtcpTmmbr);
        }
    }
    return region;
}

void ModuleRtpRtcpImpl::OnRtcpPacketTimeout(bool hadRtcp)
{
    // The pointer is copied under the lock and used after it, since the work below ends in a call
    // to the default module. A module without a default does nothing on a timeout.
    ModuleRtpRtcpImpl* def;
    {
        CriticalSectionScoped lock(_criticalSectionModulePtrs);
        def = _defaultModule;
    }
    if (!def)
        return;
    if (!hadRtcp) {
        // If RTCP has never arrived, silence means something only once RTP has been coming in. A
        // first receive time of 0 says that it has not, and the bitrate stays as it is.
        const uint32_t first = _rtpReceiver.FirstReceiveTime();
        if (first == 0 || _clock->GetTimeInMS() - first < 6)
            return;
    }
    const uint32_t newBitrate = _bandwidthManagement.OnRTCPPacketTimeout();
    if (newBitrate == 0)
        return;
    // The lowered target must be in place before the default module works out the smallest target
    // of its children, or it would use the old one.
    _rtpSender.SetTargetSendBitrate(newBitrate);
    def->ProcessDefaultModuleBandwidth();
}

void ModuleRtpRtcpImpl::OnBwSatusChanged(NetworkDirection direction, NetwBandwidthStatus status)
{
    // Each direction has a status of its own, and a direction that is neither of the two sets
    // both. Process reports them every 2000 ms.
    if (direction == kNetworkDirection1) {
        _bwStatus1 = status;
    } else if (direction == kNetworkDirection2) {
        _bwStatus2 = status;
    } else {
        _bwStatus1 = status;
        _bwStatus2 = status;
    }
}

int32_t ModuleRtpRtcpImpl::SetLocalEnoughBr(uint32_t bitrate)
{
    if (ForEachChild([&](ModuleRtpRtcpImpl* child) { child->SetLocalEnoughBr(bitrate); }))
        return 0;
    // The bitrate travels in an RTCP application packet, whose data has to fill whole 32-bit
    // words, which these four bytes do. With children, each sends its own packet and this module
    // sends none.
    uint8_t data[4];
    ModuleRTPUtility::AssignUWord32ToBuffer(data, bitrate);
    return _rtcpSender.SetApplicationSpecificData(1, 0x454E4252, data, 4);   // "ENBR"
}

} // namespace ruvedor
