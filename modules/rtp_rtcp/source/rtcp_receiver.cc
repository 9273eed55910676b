/*
 * Turns parsed RTCP packets into stored state about the remote side and into events for the owning
 * module and the registered feedback objects. Work comes in two stages: IncomingRTCPPacket walks
 * the parser with _critsect held, updates the records and marks flags in an RTCPPacketInformation,
 * then TriggerCallbacksFromRTCPPacket acts on those flags and must be called without that lock.
 * Records are keyed by remote SSRC and start with the first sender or receiver report, so feedback
 * from an SSRC that has sent neither is skipped. Periodic calls to
 * UpdateRTCPReceiveInformationTimers and PacketTimeout age the state. The feedback pointers have a
 * lock of their own, _critsectCallbacks.
 */
#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include "modules/rtp_rtcp/source/rtcp_module_operations.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/datagram_receive_time.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cstring>

namespace ruvedor {

using namespace RTCPUtility;
using namespace RTCPHelp;

namespace {

// Used twice: GetTMMBRSet drops a single request older than this, and
// UpdateRTCPReceiveInformationTimers drops all requests held in the record of a member that has
// sent no report for this long.
constexpr uint32_t kTmmbrTimeoutMs = 25000;
// An identical NACK list within the requester's round trip and 5 ms (the
// interval the RTP sender keeps between resends of a packet) is a copy of
// the last one: the requester sends its copies at once and asks again no
// sooner than 1.2 round trips and 10 ms, or 100 ms while it knows none.
// A longer window (100 ms while our round trip was unknown) ate the repeat
// after a lost resend, which then waited for the next one.
constexpr uint32_t kNackRepeatMarginMs = 5;
// Compared with the name field of APP packets. HandleAPP reads a bitrate from packets with this
// name and subtype 1 or 3.
constexpr uint32_t kName_ENBR = 0x454E4252;
// Together with subtype 4 it sends an APP packet to the module's OnReceivedSvcLevelRequest instead
// of the general application data callback.
constexpr uint32_t kName_SVCL = 0x5356434C;

} // namespace

// The three arrays of the set and tmmbrSetTimeouts are parallel: index i describes one request in
// all four, so they must grow together. sizeOfSet is the room, lengthOfSet the number of entries
// in use; only the room changes here.
void RTCPReceiveInformation::VerifyAndAllocateTMMBRSet(uint32_t n)
{
    if (TmmbrSet.sizeOfSet >= n)
        return;
    // Grows keeping the requests held.
    TmmbrSet.ptrTmmbrSet.resize(n, 0);
    TmmbrSet.ptrPacketOHSet.resize(n, 0);
    TmmbrSet.ptrSsrcSet.resize(n, 0);
    tmmbrSetTimeouts.resize(n, 0);
    TmmbrSet.sizeOfSet = n;
}

// Keeps one entry per requester. A repeated request overwrites the old limit and restarts its age,
// so a requester that keeps asking never expires and never counts twice.
void RTCPReceiveInformation::InsertTMMBRItem(uint32_t senderSSRC,
                                             const RTCPPacketRTPFBTMMBRItem& item, uint32_t now)
{
    for (uint32_t i = 0; i < TmmbrSet.lengthOfSet; ++i) {
        if (TmmbrSet.ptrSsrcSet[i] == senderSSRC) {
            TmmbrSet.ptrTmmbrSet[i] = item.MaxTotalMediaBitRate;
            TmmbrSet.ptrPacketOHSet[i] = item.MeasuredOverhead;
            tmmbrSetTimeouts[i] = now;
            return;
        }
    }
    // Makes room for one more before lengthOfSet moves, since the caller's sizing was based on the
    // packet length and not on the requests already held. With 3 entries and room for 3, the
    // arrays grow to 4 and the new request lands at index 3.
    VerifyAndAllocateTMMBRSet(TmmbrSet.lengthOfSet + 1);
    const uint32_t i = TmmbrSet.lengthOfSet++;
    TmmbrSet.ptrTmmbrSet[i] = item.MaxTotalMediaBitRate;
    TmmbrSet.ptrPacketOHSet[i] = item.MeasuredOverhead;
    TmmbrSet.ptrSsrcSet[i] = senderSSRC;
    tmmbrSetTimeouts[i] = now;
}

// Copies the live requests into candidateSet from targetIdx on and returns the next free index, so
// calls for several records can be chained into one set. Expired requests are removed from this
// record on the way, which makes the call more than a read. It stops when the candidate set is
// full; entries not reached are neither copied nor checked for age.
int32_t RTCPReceiveInformation::GetTMMBRSet(uint32_t sourceIdx, uint32_t targetIdx,
                                            TMMBRSet* candidateSet, uint32_t now)
{
    uint32_t i = sourceIdx;
    while (i < TmmbrSet.lengthOfSet && targetIdx < candidateSet->sizeOfSet) {
        // The unsigned difference stays right when the millisecond clock wraps. An age of exactly
        // 25000 still counts as live.
        if (now - tmmbrSetTimeouts[i] <= kTmmbrTimeoutMs) {
            candidateSet->ptrTmmbrSet[targetIdx] = TmmbrSet.ptrTmmbrSet[i];
            candidateSet->ptrPacketOHSet[targetIdx] = TmmbrSet.ptrPacketOHSet[i];
            candidateSet->ptrSsrcSet[targetIdx] = TmmbrSet.ptrSsrcSet[i];
            ++targetIdx;
            ++i;
            continue;
        }
        // Expired: the following entries move down and this index is examined again.
        for (uint32_t j = i; j + 1 < TmmbrSet.lengthOfSet; ++j) {
            TmmbrSet.ptrTmmbrSet[j] = TmmbrSet.ptrTmmbrSet[j + 1];
            TmmbrSet.ptrPacketOHSet[j] = TmmbrSet.ptrPacketOHSet[j + 1];
            TmmbrSet.ptrSsrcSet[j] = TmmbrSet.ptrSsrcSet[j + 1];
            tmmbrSetTimeouts[j] = tmmbrSetTimeouts[j + 1];
        }
        // The index stays where it is, because the next entry has just moved into it. With ages
        // 26000 and 3000, the first is removed, the second moves to index 0 and is copied on the
        // next pass, leaving a length of 1.
        --TmmbrSet.lengthOfSet;
    }
    return static_cast<int32_t>(targetIdx);
}

void RTCPReceiveInformation::VerifyAndAllocateBoundingSet(uint32_t n)
{
    TmmbnBoundingSet.VerifyAndAllocateSet(n);
}

void RTCPPacketInformation::AddApplicationData(const uint8_t* data, uint16_t length)
{
    // Takes at most 128 bytes from one piece, but appends, so the data of an APP packet delivered
    // in several pieces adds up across calls.
    const uint16_t n = std::min<uint16_t>(length, 128);
    applicationData.insert(applicationData.end(), data, data + n);
}

// Holds the values of one report block; a later call for the same packet overwrites them.
// reportInfoPresent lets TriggerCallbacksFromRTCPPacket tell a report without a block about our
// stream from one that really says zero loss. An rtt of 0 means no round trip was measured.
void RTCPPacketInformation::AddReportInfo(uint8_t fraction, uint16_t rtt, uint32_t extHighSeq,
                                          uint32_t j)
{
    fractionLost = fraction;
    roundTripTime = rtt;
    lastReceivedExtendedHighSeqNum = extHighSeq;
    jitter = j;
    reportInfoPresent = true;
}

// Two locks split the state: _critsect guards the records and settings, _critsectCallbacks the two
// feedback pointers. Feedback can therefore run while the records stay free for other threads.
RTCPReceiver::RTCPReceiver(int32_t id, bool audio, RtpRtcpClock* clock,
                           RTCPModuleOperations* module)
    : _id(id),
      _audio(audio),
      _clock(clock),
      _module(module),
      _critsectCallbacks(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _critsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp"))
{
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTCPReceiver");
}

RTCPReceiver::~RTCPReceiver()
{
    _reportBlocks.clear();
    _receivedInfo.clear();
    delete _critsect;
    delete _critsectCallbacks;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~RTCPReceiver");
}

void RTCPReceiver::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(_critsect);
    _id = id;
}

RTCPMethod RTCPReceiver::Status() const
{
    CriticalSectionScoped lock(_critsect);
    return _method;
}

int32_t RTCPReceiver::SetRTCPStatus(RTCPMethod method)
{
    CriticalSectionScoped lock(_critsect);
    _method = method;
    return 0;
}

uint32_t RTCPReceiver::LastReceived() const
{
    CriticalSectionScoped lock(_critsect);
    return _lastReceived;
}

void RTCPReceiver::SetSSRC(uint32_t ssrc)
{
    CriticalSectionScoped lock(_critsect);
    _SSRC = ssrc;
}

// Forgets the sender info and the arrival time of the last SR, which belong to the previous remote
// sender. Zero arrival seconds is the mark SenderInfoReceived uses for no SR yet, so it fails
// until the new sender's first SR arrives.
int32_t RTCPReceiver::SetRemoteSSRC(uint32_t ssrc)
{
    CriticalSectionScoped lock(_critsect);
    _remoteSenderInfo = {};
    _lastReceivedSRNTPsecs = 0;
    _lastReceivedSRNTPfrac = 0;
    _remoteSSRC = ssrc;
    return 0;
}

void RTCPReceiver::SetPacketTimeout(uint32_t timeoutMS)
{
    CriticalSectionScoped lock(_critsect);
    _packetTimeOutMS = timeoutMS;
}

// Feedback calls run with this same lock held, so replacing or clearing the pointer from another
// thread waits for a running call to end. After the return the old object is no longer called.
int32_t RTCPReceiver::RegisterIncomingRTCPCallback(RtcpFeedback* feedback)
{
    CriticalSectionScoped lock(_critsectCallbacks);
    _cbRtcpFeedback = feedback;
    return 0;
}

int32_t RTCPReceiver::RegisterIncomingVideoCallback(RtpVideoFeedback* feedback)
{
    CriticalSectionScoped lock(_critsectCallbacks);
    _cbVideoFeedback = feedback;
    return 0;
}

// Fills whichever outputs are not null from the record of this reporter. The outputs are written
// before the check for a stale value, so a return of -1 can still leave numbers in them; callers
// have to go by the return value.
int32_t RTCPReceiver::RTT(uint32_t remoteSSRC, uint16_t* rtt, uint16_t* avgRTT, uint16_t* minRTT,
                          uint16_t* maxRTT) const
{
    CriticalSectionScoped lock(_critsect);
    auto it = _reportBlocks.find(remoteSSRC);
    if (it == _reportBlocks.end()) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "\tfailed to GetReportBlockInformation(%u)",
                   remoteSSRC);
        return -1;
    }
    const RTCPReportBlockInformation& b = *it->second;
    if (rtt)
        *rtt = b.RTT;
    if (avgRTT)
        *avgRTT = b.avgRTT;
    if (minRTT)
        *minRTT = b.minRTT;
    if (maxRTT)
        *maxRTT = b.maxRTT;
    // A video stream that has gone quiet: the old RTT says nothing any more.
    if (_lastReceived != 0 && !_audio && _clock->GetTimeInMS() - b.lastRTTTime > 5000 &&
        b.RTT < 5000)
        return -1;
    return 0;
}

// Gives the value stored by SetRTT, and only while no report block is held. Once there is one,
// this returns 0 and the measured values come from the overload that takes an SSRC.
uint16_t RTCPReceiver::RTT() const
{
    CriticalSectionScoped lock(_critsect);
    return _reportBlocks.empty() ? _rtt : 0;
}

int32_t RTCPReceiver::SetRTT(uint16_t rtt)
{
    CriticalSectionScoped lock(_critsect);
    // A measured round trip takes precedence: once a report block has been stored, an outside
    // value is refused with -1.
    if (!_reportBlocks.empty())
        return -1;
    _rtt = rtt;
    return 0;
}

int32_t RTCPReceiver::ResetRTT(uint32_t remoteSSRC)
{
    CriticalSectionScoped lock(_critsect);
    auto it = _reportBlocks.find(remoteSSRC);
    if (it == _reportBlocks.end()) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "\tfailed to GetReportBlockInformation(%u)",
                   remoteSSRC);
        return -1;
    }
    // Zero is the mark for no sample, and HandleOwnReportBlock relies on it: a minimum of 0 is
    // replaced by the next sample, whatever its size.
    it->second->RTT = it->second->minRTT = it->second->maxRTT = it->second->avgRTT = 0;
    // The average starts again with the next sample.
    it->second->numAverageCalcs = 0;
    it->second->rttSum = 0;
    return 0;
}

// Null outputs are skipped. Unlike SenderInfoReceived, this returns 0 even before any SR has come
// in, and the values are then zero.
int32_t RTCPReceiver::NTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac,
                          uint32_t* rtcpArrivalSecs, uint32_t* rtcpArrivalFrac) const
{
    CriticalSectionScoped lock(_critsect);
    if (receivedNTPsecs)
        *receivedNTPsecs = _remoteSenderInfo.NTPseconds;
    if (receivedNTPfrac)
        *receivedNTPfrac = _remoteSenderInfo.NTPfraction;
    if (rtcpArrivalSecs)
        *rtcpArrivalSecs = _lastReceivedSRNTPsecs;
    if (rtcpArrivalFrac)
        *rtcpArrivalFrac = _lastReceivedSRNTPfrac;
    return 0;
}

int32_t RTCPReceiver::SenderInfoReceived(RTCPSenderInfo* senderInfo) const
{
    if (!senderInfo) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SenderInfoReceived");
        return -1;
    }
    CriticalSectionScoped lock(_critsect);
    if (_lastReceivedSRNTPsecs == 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s No received SR", "SenderInfoReceived");
        return -1;
    }
    *senderInfo = _remoteSenderInfo;
    return 0;
}

int32_t RTCPReceiver::SenderAverageLost(uint32_t remoteSSRC, uint32_t& percent, int windowMs) const
{
    CriticalSectionScoped lock(_critsect);
    auto it = _reportBlocks.find(remoteSSRC);
    if (it == _reportBlocks.end())
        return -1;
    return it->second->lossRecorder.LostRatio(percent, windowMs);
}

// Appends one block per reporter, the latest received from it. The vector is not cleared first, so
// earlier content stays in front.
int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const
{
    if (!receiveBlocks)
        return -1;
    CriticalSectionScoped lock(_critsect);
    for (const auto& kv : _reportBlocks)
        receiveBlocks->push_back(kv.second->remoteReceiveBlock);
    return 0;
}

// The buffer must hold 256 bytes: up to 255 characters and the terminator. An SSRC without a
// stored name gives an empty string and still returns 0.
int32_t RTCPReceiver::CNAME(uint32_t remoteSSRC, char* cName) const
{
    if (!cName) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "CNAME");
        return -1;
    }
    CriticalSectionScoped lock(_critsect);
    cName[0] = '\0';
    auto it = _receivedCnames.find(remoteSSRC);
    if (it != _receivedCnames.end()) {
        const size_t n = std::min<size_t>(it->second.cname.size(), 255);
        memcpy(cName, it->second.cname.data(), n);
        cName[n] = '\0';
    }
    return 0;
}

// Copies the bounding set last announced by the current remote SSRC and returns its length. It
// gives -1 when that SSRC has no record and 0 when its set is empty, and in both cases leaves the
// arguments untouched. tmmbrOwner is only ever set to true here, so the caller has to start it at
// false.
int32_t RTCPReceiver::BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec)
{
    CriticalSectionScoped lock(_critsect);
    auto it = _receivedInfo.find(_remoteSSRC);
    if (it == _receivedInfo.end())
        return -1;
    if (!it->second) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s failed to get RTCPReceiveInformation",
                   "BoundingSet");
        return -1;
    }
    const TMMBRSet& announced = it->second->TmmbnBoundingSet;
    const uint32_t n = announced.lengthOfSet;
    if (n == 0)
        return 0;
    boundingSetRec->VerifyAndAllocateSet(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
        boundingSetRec->ptrTmmbrSet[i] = announced.ptrTmmbrSet[i];
        boundingSetRec->ptrPacketOHSet[i] = announced.ptrPacketOHSet[i];
        boundingSetRec->ptrSsrcSet[i] = announced.ptrSsrcSet[i];
        if (announced.ptrSsrcSet[i] == _SSRC)
            tmmbrOwner = true;
    }
    boundingSetRec->lengthOfSet = n;
    return static_cast<int32_t>(n);
}

// Looks up without creating, which is how the feedback handlers ignore senders that have not yet
// reported. The caller must hold _critsect, and the pointer must not be kept past it, because
// UpdateRTCPReceiveInformationTimers can erase the record.
RTCPReceiveInformation* RTCPReceiver::ReceiveInformation(uint32_t ssrc)
{
    auto it = _receivedInfo.find(ssrc);
    return it == _receivedInfo.end() ? nullptr : it->second.get();
}

// Fills info but calls no feedback object; the caller passes the same info to
// TriggerCallbacksFromRTCPPacket afterwards. _critsect is held during the walk except for the gap
// in HandleReportBlockItems, so values read before a report is handled may have changed after it.
int32_t RTCPReceiver::IncomingRTCPPacket(RTCPPacketInformation& info, Parser* parser)
{
    CriticalSectionScoped lock(_critsect);
    // Any incoming packet counts as a sign of life for PacketTimeout, whatever it contains. Zero
    // is kept for nothing received yet.
    _lastReceived = _clock->GetTimeInMS();
    RTCPPacketTypes type = parser->Begin();
    // Every handler moves the parser on; the cap only guards against a parser fault.
    for (int items = 0; type != kRtcpNotValidCode && items < 65536; ++items) {
        switch (type) {
        case kRtcpSrCode:
        case kRtcpRrCode: HandleSenderReceiverReport(*parser, info); break;
        case kRtcpSdesCode: HandleSDES(*parser, info); break;
        case kRtcpByeCode: HandleBYE(*parser); break;
        case kRtcpExtendedIjCode:
            // The header of this block carries nothing used here, so its items are read in place.
            // If there are several, the last jitter value is the one kept.
            for (type = parser->Iterate(); type == kRtcpExtendedIjItemCode; type = parser->Iterate()) {
                info.rtcpPacketTypeFlags |= kRtcpTransmissionTimeOffset;
                info.interArrivalJitter = parser->Packet().ExtendedJitterReportItem.Jitter;
            }
            break;
        case kRtcpRtpfbNackCode: HandleNACK(*parser, info); break;
        case kRtcpPsfbPliCode: {
            const RTCPPacketPSFBPLI& pli = parser->Packet().PLI;
            // A picture loss indication counts only from a sender with a record and only when it
            // names our own stream; one about another stream is passed over.
            if (ReceiveInformation(pli.SenderSSRC) && pli.MediaSSRC == _SSRC)
                info.rtcpPacketTypeFlags |= kRtcpPli;
            parser->Iterate();
            break;
        }
        case kRtcpPsfbSliCode: HandleSLI(*parser, info); break;
        case kRtcpPsfbRpsiCode: HandleRPSI(*parser, info); break;
        case kRtcpPsfbFirCode: HandleFIR(*parser, info); break;
        case kRtcpPsfbAppCode: HandlePsfbApp(*parser, info); break;
        case kRtcpRtpfbTmmbrCode: HandleTMMB(*parser, info, false); break;
        case kRtcpRtpfbTmmbnCode: HandleTMMB(*parser, info, true); break;
        case kRtcpRtpfbSrReqCode:
            info.rtcpPacketTypeFlags |= kRtcpSrReq;
            parser->Iterate();
            break;
        case kRtcpXrVoipMetricCode: HandleXR(*parser, info); break;
        case kRtcpAppCode: HandleAPP(*parser, info); break;
        default: parser->Iterate(); break;
        }
        // The handlers stop on the first element that is not theirs, so the parser already stands
        // on the next one. The type is read again without advancing, otherwise that element would
        // be lost.
        type = parser->PacketType();
    }
    return 0;
}

void RTCPReceiver::HandleSenderReceiverReport(Parser& p, RTCPPacketInformation& info)
{
    const RTCPPacketTypes type = p.PacketType();
    const RTCPPacket& pkt = p.Packet();
    const uint32_t remoteSSRC = type == kRtcpRrCode ? pkt.RR.SenderSSRC : pkt.SR.SenderSSRC;
    info.remoteSSRC = remoteSSRC;
    // Creates the record on the first report from this SSRC. The other handlers require it, so in
    // a compound packet the report has to come before the feedback, as it does in RFC 3550.
    auto& record = _receivedInfo[remoteSSRC];
    if (!record)
        record = std::make_unique<RTCPReceiveInformation>();
    if (type == kRtcpSrCode) {
        const bool fromRemote = remoteSSRC == _remoteSSRC;
        Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "Received SR(%d). SSRC:0x%x, from SSRC:0x%x, to us %d.",
                   _id, _SSRC, remoteSSRC, fromRemote ? 1 : 0);
        // Sender info is kept for the selected remote SSRC alone. An SR from anyone else is
        // flagged as a receiver report: its report blocks are still used, but its NTP and RTP
        // times do not overwrite those of our sender.
        if (fromRemote) {
            info.rtcpPacketTypeFlags |= kRtcpSr;
            _remoteSenderInfo.NTPseconds = pkt.SR.NTPMostSignificant;
            _remoteSenderInfo.NTPfraction = pkt.SR.NTPLeastSignificant;
            _remoteSenderInfo.RTPtimeStamp = pkt.SR.RTPTimestamp;
            _remoteSenderInfo.sendPacketCount = pkt.SR.SenderPacketCount;
            _remoteSenderInfo.sendOctetCount = pkt.SR.SenderOctetCount;
            // Its arrival as the socket saw it: the time it waited for our
            // thread is ours to report in the delay since it (DLSR).
            _clock->CurrentNTP(_lastReceivedSRNTPsecs, _lastReceivedSRNTPfrac);
            BackdateNtpToDatagramReceipt(_lastReceivedSRNTPsecs, _lastReceivedSRNTPfrac);
        } else {
            info.rtcpPacketTypeFlags |= kRtcpRr;
        }
    } else {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "Received RR(%d). SSRC:0x%x, from SSRC:0x%x",
                   _id, _SSRC, remoteSSRC);
        info.rtcpPacketTypeFlags |= kRtcpRr;
    }
    // Restarts the silence period that UpdateRTCPReceiveInformationTimers measures. Only sender
    // and receiver reports do this, not other feedback.
    record->lastTimeReceived = _clock->GetTimeInMS();
    // The count field has five bits, so a report holds at most 31 blocks.
    RTCPPacketReportBlockItem items[31];
    uint32_t n = 0;
    // The blocks are copied out before any is handled, because handling them releases the lock.
    // Blocks past the array are still iterated over, so the parser ends up behind the report.
    for (RTCPPacketTypes t = p.Iterate(); t == kRtcpReportBlockItemCode; t = p.Iterate()) {
        if (n < 31)
            items[n++] = p.Packet().ReportBlockItem;
    }
    if (n != 0)
        HandleReportBlockItems(items, n, info, remoteSSRC);
}

// Keeps one record per reporter: a new block replaces the previous one, while the jitter maximum
// and the loss history carry on across blocks. The caller must hold _critsect, and the returned
// pointer belongs to the map.
void RTCPReceiver::StoreReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC,
                                    RTCPReportBlockInformation** out)
{
    auto& record = _reportBlocks[remoteSSRC];
    if (!record)
        record = std::make_unique<RTCPReportBlockInformation>(_clock);
    record->remoteReceiveBlock = block;
    record->remoteMaxJitter = std::max(record->remoteMaxJitter, block.jitter);
    record->lossRecorder.Add(block.cumulativeLost, block.extendedHighSeqNum, block.fractionLost);
    *out = record.get();
}

// Works in two passes: the module is asked with the lock released, then the blocks about our
// stream are stored with it held again. The lock must be held once on entry, or Leave would not
// free it. Both passes use the same copy of our SSRC, so a change made by another thread in the
// gap cannot make them disagree about a block.
void RTCPReceiver::HandleReportBlockItems(const RTCPPacketReportBlockItem* items, uint32_t n,
                                          RTCPPacketInformation& info, uint32_t remoteSSRC)
{
    // Module calls without the main lock, the module may call back into us;
    // one release for all blocks of the report.
    const uint32_t ownSSRC = _SSRC;
    uint32_t sendTimes[31];
    _critsect->Leave();
    for (uint32_t i = 0; i < n; ++i) {
        const RTCPPacketReportBlockItem& rb = items[i];
        // Stays 0 without a module or for a block about another stream. HandleOwnReportBlock takes
        // 0 as no known send time and adds no round trip sample.
        sendTimes[i] = 0;
        if (!_module)
            continue;
        if (rb.SSRC != ownSSRC)
            _module->HandleDefaultModuleReportBlock(ToReportBlock(rb, remoteSSRC), remoteSSRC);
        else
            sendTimes[i] = _module->SendTimeOfSendReport(rb.LastSR);
    }
    _critsect->Enter();
    for (uint32_t i = 0; i < n; ++i) {
        if (items[i].SSRC == ownSSRC)
            HandleOwnReportBlock(items[i], sendTimes[i], info, remoteSSRC);
    }
}

RTCPReportBlock RTCPReceiver::ToReportBlock(const RTCPPacketReportBlockItem& rb, uint32_t remoteSSRC)
{
    RTCPReportBlock block;
    block.remoteSSRC = remoteSSRC;
    block.sourceSSRC = rb.SSRC;
    block.fractionLost = rb.FractionLost;
    block.cumulativeLost = rb.CumulativeNumOfPacketsLost;
    block.extendedHighSeqNum = rb.ExtendedHighestSequenceNumber;
    block.jitter = rb.Jitter;
    block.lastSR = rb.LastSR;
    block.delaySinceLastSR = rb.DelayLastSR;
    return block;
}

// Stores the block and, when the send time of the SR it refers to is known, derives a round trip:
// arrival of the report, less the delay the peer declares, less our send time. Without a send time
// the block and its loss still count, and the round trip is passed on as 0. The caller holds
// _critsect.
void RTCPReceiver::HandleOwnReportBlock(const RTCPPacketReportBlockItem& rb, uint32_t sendTime,
                                        RTCPPacketInformation& info, uint32_t remoteSSRC)
{
    RTCPReportBlockInformation* record = nullptr;
    StoreReportBlock(ToReportBlock(rb, remoteSSRC), remoteSSRC, &record);
    uint16_t rtt = 0;
    if (sendTime != 0) {
        // The report's arrival, not when our thread got to it: the round
        // trip is the network's and the peer's, not our scheduler's.
        uint32_t secs = 0, frac = 0;
        _clock->CurrentNTP(secs, frac);
        BackdateNtpToDatagramReceipt(secs, frac);
        const uint32_t nowMs = ModuleRTPUtility::ConvertNTPTimeToMS(secs, frac);
        // DLSR counts in units of 1/65536 second, so whole seconds and fraction are converted
        // apart; that keeps the product within 32 bits. For 0x00018000 the upper half gives 1000
        // ms and the lower 0x8000 * 1000 >> 16 = 500 ms, together 1500.
        const uint32_t dlsrMs = (rb.DelayLastSR >> 16) * 1000 + ((rb.DelayLastSR & 0xFFFF) * 1000 >> 16);
        // Signed 64-bit arithmetic lets the result go below zero when the clocks' rounding makes
        // the declared delay exceed the time passed. Arrival at 100000, a delay of 1500 and a send
        // time of 98440 give 60 ms.
        int64_t r = static_cast<int64_t>(nowMs) - dlsrMs - sendTime;
        if (r < 2)
            r = 1;
        // The lower bound of 1 keeps 0 free as the mark for no sample; the upper bound stops a
        // long trip from wrapping in 16 bits.
        rtt = static_cast<uint16_t>(std::min<int64_t>(r, 0xFFFF));
        if (rtt > record->maxRTT)
            record->maxRTT = rtt;
        if (record->minRTT == 0 || rtt < record->minRTT)
            record->minRTT = rtt;
        record->RTT = rtt;
        // The mean of all samples, rounded only when stored: rounding each
        // running step would leave it stuck above later, smaller samples.
        record->rttSum += rtt;
        record->numAverageCalcs++;
        const uint64_t n = record->numAverageCalcs;
        // Adding n before dividing by 2n rounds to the nearest integer. Samples of 40, 50 and 50
        // give (280 + 3) / 6 = 47 for a true mean of 46.67.
        record->avgRTT = static_cast<uint16_t>((2 * record->rttSum + n) / (2 * n));
        record->lastRTTTime = _clock->GetTimeInMS();
    }
    Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, " -> Received report block(%d), from SSRC:0x%x, RTT:%d, loss:%d",
               _id, remoteSSRC, rtt, rb.FractionLost);
    info.AddReportInfo(rb.FractionLost, rtt, rb.ExtendedHighestSequenceNumber, rb.Jitter);
}

void RTCPReceiver::HandleReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC)
{
    if (_module)
        _module->SendTimeOfSendReport(block.lastSR);
    CriticalSectionScoped lock(_critsect);
    // The records hold what others report about our stream, so a block about a different source is
    // dropped.
    if (block.sourceSSRC != _SSRC)
        return;
    RTCPReportBlockInformation* record = nullptr;
    StoreReportBlock(block, remoteSSRC, &record);
}

// Stores the CNAME for every chunk, but raises the flag only when the accompanying name differs
// from the stored one, since peers repeat their SDES regularly. If several chunks bring a changed
// name, info carries the last.
void RTCPReceiver::HandleSDES(Parser& p, RTCPPacketInformation& info)
{
    for (RTCPPacketTypes t = p.Iterate(); t == kRtcpSdesChunkCode; t = p.Iterate()) {
        const RTCPPacketSDESCName& c = p.Packet().CName;
        Cname& rec = _receivedCnames[c.SenderSSRC];
        // Stops at the terminator or at 255 characters, the longest text an SDES item can hold,
        // which is also the limit CNAME copies out.
        rec.cname.assign(c.CName, strnlen(c.CName, 255));
        if (rec.name.size() != c.NameLength ||
            (c.NameLength && memcmp(rec.name.data(), c.Name, c.NameLength) != 0)) {
            rec.name.assign(c.Name, c.Name + c.NameLength);
            info.sdesName = rec.name;
            info.rtcpPacketTypeFlags |= kRtcpSdesName;
        }
    }
}

// Drops the report block and the names at once, but only marks the receive record.
// UpdateRTCPReceiveInformationTimers erases it later, so TMMBR requests from this member stay
// until they time out.
void RTCPReceiver::HandleBYE(Parser& p)
{
    const uint32_t ssrc = p.Packet().BYE.SenderSSRC;
    _reportBlocks.erase(ssrc);
    if (RTCPReceiveInformation* r = ReceiveInformation(ssrc))
        r->readyForDelete = true;
    _receivedCnames.erase(ssrc);
    p.Iterate();
}

// Expands the items into a list of sequence numbers and sets the NACK flag unless the request is a
// copy of the last one answered. The list stays in info even for a copy; it is the flag that
// decides whether anything is resent.
void RTCPReceiver::HandleNACK(Parser& p, RTCPPacketInformation& info)
{
    const RTCPPacketRTPFBNACK nack = p.Packet().NACK;
    RTCPPacketTypes t = p.Iterate();
    // Requests from an unknown sender or for another stream are skipped, but their items still
    // have to be consumed so that the parser reaches the next block.
    if (!ReceiveInformation(nack.SenderSSRC) || nack.MediaSSRC != _SSRC) {
        while (t == kRtcpRtpfbNackItemCode)
            t = p.Iterate();
        return;
    }
    info.ResetNACKPacketIdArray();
    for (; t == kRtcpRtpfbNackItemCode; t = p.Iterate()) {
        const RTCPPacketRTPFBNACKItem& item = p.Packet().NACKItem;
        info.AddNACKPacket(item.PacketID);
        // Bit k - 1 of the mask stands for the packet k after PacketID. PacketID 100 with mask
        // 0x0005 asks for 100, 101 and 103; the cast wraps 65535 + 1 to 0.
        for (int k = 1; k <= 16; ++k) {
            if (item.BitMask & (1u << (k - 1)))
                info.AddNACKPacket(static_cast<uint16_t>(item.PacketID + k));
        }
    }
    if (info.nackSequenceNumbers.empty())
        return;
    const uint16_t length = static_cast<uint16_t>(info.nackSequenceNumbers.size());
    const uint16_t lastId = info.nackSequenceNumbers.back();
    // The same request again soon after (the copies a lossy link's requester
    // sends in one go) is not answered twice. Later it is the requester asking
    // again because the resend was lost: answered, or the packet is gone for good.
    const uint32_t now = _clock->GetTimeInMS();
    // With an average round trip of 40 ms the window is 45 ms: a copy 10 ms later is dropped, the
    // same list after 58 ms is answered. Without a report block from the requester only the 5 ms
    // margin remains.
    uint32_t window = kNackRepeatMarginMs;
    if (auto it = _reportBlocks.find(nack.SenderSSRC); it != _reportBlocks.end())
        window += it->second->avgRTT;
    // Lists are compared by length and last number, not element by element. A dropped copy does
    // not touch _lastNackTime, so a run of copies cannot keep extending the window.
    if (length == _lastNackListSize && lastId == _lastNackId && now - _lastNackTime < window)
        return;
    _lastNackListSize = length;
    _lastNackId = lastId;
    _lastNackTime = now;
    info.rtcpPacketTypeFlags |= kRtcpNack;
}

// Items from an unknown sender are consumed without effect. Of several items in one packet only
// the last picture id is kept.
void RTCPReceiver::HandleSLI(Parser& p, RTCPPacketInformation& info)
{
    const bool known = ReceiveInformation(p.Packet().SLI.SenderSSRC) != nullptr;
    for (RTCPPacketTypes t = p.Iterate(); t == kRtcpPsfbSliItemCode; t = p.Iterate()) {
        if (known) {
            info.rtcpPacketTypeFlags |= kRtcpSli;
            info.sliPictureId = p.Packet().SLIItem.PictureId;
        }
    }
}

void RTCPReceiver::HandleRPSI(Parser& p, RTCPPacketInformation& info)
{
    const RTCPPacketPSFBRPSI& rpsi = p.Packet().RPSI;
    if (ReceiveInformation(rpsi.SenderSSRC)) {
        info.rtcpPacketTypeFlags |= kRtcpRpsi;
        if (rpsi.NumberOfValidBits % 8 == 0) {
            // Each byte adds its low seven bits, the top bit being left out. Sixteen valid bits
            // holding 0x81 0x05 give (1 << 7) | 5 = 133.
            uint64_t id = 0;
            const uint32_t bytes = std::min<uint32_t>(rpsi.NumberOfValidBits / 8, sizeof(rpsi.NativeBitString));
            for (uint32_t i = 0; i < bytes; ++i)
                id = (id << 7) | (rpsi.NativeBitString[i] & 0x7F);
            info.rpsiPictureId = id;
        }
    }
    p.Iterate();
}

void RTCPReceiver::HandlePsfbApp(Parser& p, RTCPPacketInformation& info)
{
    // Any other application feedback is left alone; the parser has already moved on, and
    // IncomingRTCPPacket continues from there.
    if (p.Iterate() != kRtcpPsfbRembCode)
        return;
    p.Iterate(); // reports type 0 with the bitrate in the record
    info.receiverEstimatedMaxBitrate = p.Packet().REMBItem.BitRate;
    info.rtcpPacketTypeFlags |= kRtcpRemb;
    p.Iterate();
}

// Handles a limit request (TMMBR) and the announced bounding set (TMMBN), which share a layout.
// Requests are stored per requester and flagged for UpdateTMMBR; announced entries go to the
// bounding set that BoundingSet later copies out.
void RTCPReceiver::HandleTMMB(Parser& p, RTCPPacketInformation& info, bool tmmbn)
{
    // A copy, because the sender and media SSRC are still needed after Iterate has moved the
    // parser on to the items.
    const RTCPPacketRTPFBTMMBR head = p.Packet().TMMBR;
    RTCPReceiveInformation* record = ReceiveInformation(head.SenderSSRC);
    const int32_t left = p.LengthLeft();
    const RTCPPacketTypes itemCode = tmmbn ? kRtcpRtpfbTmmbnItemCode : kRtcpRtpfbTmmbrItemCode;
    RTCPPacketTypes t = p.Iterate();
    // Without a record there is nowhere to store the items, and an implausible length must not
    // size the arrays. The limit allows at most 1607 / 8 = 200 entries. The items are consumed all
    // the same.
    if (!record || left < 0 || left >= 1608) {
        while (t == itemCode)
            t = p.Iterate();
        return;
    }
    // An item takes 8 bytes: the SSRC and a word with bitrate and overhead.
    const uint32_t room = static_cast<uint32_t>(left) / 8;
    if (tmmbn) {
        record->VerifyAndAllocateBoundingSet(room);
    } else {
        record->VerifyAndAllocateTMMBRSet(room);
    }
    for (; t == itemCode; t = p.Iterate()) {
        RTCPPacketRTPFBTMMBRItem item;
        if (tmmbn) {
            const RTCPPacketRTPFBTMMBNItem& n = p.Packet().TMMBNItem;
            item = {n.SSRC, n.MaxTotalMediaBitRate, n.MeasuredOverhead};
        } else {
            item = p.Packet().TMMBRItem;
        }
        if (tmmbn) {
            TMMBRSet& set = record->TmmbnBoundingSet;
            if (set.lengthOfSet < set.sizeOfSet) {
                const uint32_t i = set.lengthOfSet++;
                set.ptrTmmbrSet[i] = item.MaxTotalMediaBitRate;
                set.ptrPacketOHSet[i] = item.MeasuredOverhead;
                set.ptrSsrcSet[i] = item.SSRC;
            }
            if (item.SSRC == _SSRC && _module)
                _module->OnReceiveTMMBN(item.MaxTotalMediaBitRate);
        } else if (item.SSRC == _SSRC && item.MaxTotalMediaBitRate != 0) {
            // The entry is filed under the media SSRC if the header has one, otherwise under the
            // sender. This key decides whether a later request replaces this one or stands beside
            // it.
            record->InsertTMMBRItem(head.MediaSSRC ? head.MediaSSRC : head.SenderSSRC, item,
                                    _clock->GetTimeInMS());
            info.rtcpPacketTypeFlags |= kRtcpTmmbr;
        }
    }
}

// Sets the flag only for a new command number that comes more than 17 ms after the last accepted
// request. After number 7 at 1000 ms, number 8 at 1010 is passed over without being stored, so its
// repeat at 1020 is accepted.
void RTCPReceiver::HandleFIR(Parser& p, RTCPPacketInformation& info)
{
    RTCPReceiveInformation* record = ReceiveInformation(p.Packet().FIR.SenderSSRC);
    for (RTCPPacketTypes t = p.Iterate(); t == kRtcpPsfbFirItemCode; t = p.Iterate()) {
        const RTCPPacketPSFBFIRItem& item = p.Packet().FIRItem;
        if (!record || item.SSRC != _SSRC)
            continue;
        const uint32_t now = _clock->GetTimeInMS();
        // One key frame per request: repeats and bursts within 17 ms are one.
        if (item.CommandSequenceNumber != record->lastFIRSequenceNumber &&
            now - record->lastFIRRequest > 17) {
            record->lastFIRRequest = now;
            record->lastFIRSequenceNumber = item.CommandSequenceNumber;
            info.rtcpPacketTypeFlags |= kRtcpFir;
        }
    }
}

void RTCPReceiver::HandleXR(Parser& p, RTCPPacketInformation& info)
{
    for (RTCPPacketTypes t = p.Iterate(); t == kRtcpXrVoipMetricCode; t = p.Iterate()) {
        const RTCPPacketXRVOIPMetricItem& item = p.Packet().XRVOIPMetricItem;
        if (item.SSRC == _SSRC) {
            info.VoIPMetric = item.metric;
            info.haveVoIPMetric = true;
            info.rtcpPacketTypeFlags |= kRtcpXrVoipMetric;
        }
    }
}

void RTCPReceiver::HandleAPP(Parser& p, RTCPPacketInformation& info)
{
    info.rtcpPacketTypeFlags |= kRtcpApp;
    info.applicationSubType = p.Packet().APP.SubType;
    info.applicationName = p.Packet().APP.Name;
    for (RTCPPacketTypes t = p.Iterate(); t == kRtcpAppItemCode; t = p.Iterate()) {
        info.AddApplicationData(p.Packet().APP.Data, p.Packet().APP.Size);
        // Pieces add up in applicationData, so the length test covers all bytes so far and the
        // bitrate is read from the start of the data.
        if ((info.applicationSubType == 1 || info.applicationSubType == 3) &&
            info.applicationName == kName_ENBR && info.applicationData.size() >= 4 && _module) {
            const uint8_t* d = info.applicationData.data();
            _module->OnReceiveEnoughBr(ModuleRTPUtility::BufferToUWord32(d));
        }
    }
}

// Second stage: turns the flags into calls. It must run without _critsect, since UpdateTMMBR takes
// that lock itself and the module may call back into this object. Module calls come first, then
// the registered feedback under _critsectCallbacks.
void RTCPReceiver::TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& info)
{
    const uint32_t f = info.rtcpPacketTypeFlags;
    if (_module) {
        if (f & kRtcpTmmbr) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "SIG [RTCP] Incoming TMMBR to id:%d", _id);
            UpdateTMMBR();
        }
        if (f & kRtcpRemb) {
            Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id, "SIG [RTCP] Incoming REMB to id:%d", _id);
            _module->OnReceivedEstimatedMaxBitrate(info.receiverEstimatedMaxBitrate);
        }
        // Loss is passed on only if a block about our stream was present; otherwise the module
        // would be told of zero loss that nobody reported.
        if ((f & (kRtcpSr | kRtcpRr)) && info.reportInfoPresent)
            _module->OnPacketLossStatisticsUpdate(info.fractionLost, info.roundTripTime,
                                                  info.lastReceivedExtendedHighSeqNum);
        if (f & kRtcpSr)
            _module->OnReceivedNTP();
        if (f & kRtcpSrReq)
            _module->OnRequestSendReport();
        if ((f & kRtcpNack) && !info.nackSequenceNumbers.empty()) {
            Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id, "SIG [RTCP] Incoming NACK to id:%d", _id);
            _module->OnReceivedNACK(static_cast<uint16_t>(info.nackSequenceNumbers.size()),
                                    info.nackSequenceNumbers.data());
        }
        // PLI and FIR both ask for a key frame, so a packet holding both leads to one request to
        // the module.
        if (f & (kRtcpPli | kRtcpFir)) {
            Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id,
                       (f & kRtcpPli) ? "SIG [RTCP] Incoming PLI to id:%d" : "SIG [RTCP] Incoming FIR to id:%d",
                       _id);
            _module->OnReceivedIntraFrameRequest(_module);
        }
    }
    if (f & kRtcpSli)
        OnReceivedSliceLossIndication(info.sliPictureId);
    if (f & kRtcpRpsi)
        OnReceivedReferencePictureSelectionIndication(info.rpsiPictureId);

    CriticalSectionScoped lock(_critsectCallbacks);
    if (_cbRtcpFeedback) {
        if (f & kRtcpSr)
            _cbRtcpFeedback->OnSendReportReceived(_id, info.remoteSSRC);
        else
            _cbRtcpFeedback->OnReceiveReportReceived(_id, info.remoteSSRC);
        if (f & kRtcpRemb)
            _cbRtcpFeedback->OnReceiverEstimatedMaxBitrateReceived(_id, info.receiverEstimatedMaxBitrate);
        if ((f & kRtcpXrVoipMetric) && info.haveVoIPMetric) {
            const RTCPVoIPMetric& m = info.VoIPMetric;
            // Packs the metric into 28 bytes: four single bytes, four 16-bit values at offsets 4
            // to 10, ten bytes from 12 and three 16-bit values from 22. The last of the ten bytes
            // is padding, which puts the final group on an even offset.
            uint8_t w[28] = {m.lossRate, m.discardRate, m.burstDensity, m.gapDensity};
            ModuleRTPUtility::AssignUWord16ToBuffer(w + 4, m.burstDuration);
            ModuleRTPUtility::AssignUWord16ToBuffer(w + 6, m.gapDuration);
            ModuleRTPUtility::AssignUWord16ToBuffer(w + 8, m.roundTripDelay);
            ModuleRTPUtility::AssignUWord16ToBuffer(w + 10, m.endSystemDelay);
            const uint8_t tail[10] = {m.signalLevel, m.noiseLevel, m.RERL, m.Gmin, m.Rfactor,
                                      m.extRfactor, m.MOSLQ, m.MOSCQ, m.RXconfig, 0};
            memcpy(w + 12, tail, 10);
            ModuleRTPUtility::AssignUWord16ToBuffer(w + 22, m.JBnominal);
            ModuleRTPUtility::AssignUWord16ToBuffer(w + 24, m.JBmax);
            ModuleRTPUtility::AssignUWord16ToBuffer(w + 26, m.JBabsMax);
            _cbRtcpFeedback->OnXRVoIPMetricReceived(_id, &m, reinterpret_cast<const int8_t*>(w));
        }
        if (f & kRtcpApp) {
            // A level request goes to the module alone; other application data goes to the
            // feedback object.
            if (info.applicationSubType == 4 && info.applicationName == kName_SVCL) {
                if (_module)
                    _module->OnReceivedSvcLevelRequest(info.applicationData.data(),
                                                       static_cast<uint16_t>(info.applicationData.size()));
            } else {
                _cbRtcpFeedback->OnApplicationDataReceived(
                    _id, info.applicationSubType, info.applicationName,
                    static_cast<uint16_t>(info.applicationData.size()), info.applicationData.data());
            }
        }
        if (f & kRtcpSdesName)
            _cbRtcpFeedback->OnSDESNameReceived(_id, info.sdesName.data(),
                                                static_cast<uint8_t>(info.sdesName.size()));
        // Nothing recognised: the RFC 2032 intra request of older peers.
        if (f == 0 && _module)
            _module->OnReceivedIntraFrameRequest(nullptr);
    }
}

// Recomputes the bounding set from the live requests, hands it to the module for announcement and
// reports the lowest bitrate as the new bandwidth limit. _critsect is held only for counting and
// again inside TMMBRReceived, so the module is called without it.
int32_t RTCPReceiver::UpdateTMMBR()
{
    int32_t size = 0;
    {
        CriticalSectionScoped lock(_critsect);
        if (_receivedInfo.empty())
            return -1;
        for (const auto& kv : _receivedInfo) {
            if (!kv.second) {
                Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s failed to get RTCPReceiveInformation",
                           "UpdateTMMBR");
                return -1;
            }
            size += static_cast<int32_t>(kv.second->TmmbrSet.lengthOfSet);
        }
    }
    TMMBRSet* candidates;
    if (size < 1) {
        candidates = VerifyAndAllocateCandidateSet(0);
    } else {
        candidates = VerifyAndAllocateCandidateSet(static_cast<uint32_t>(size));
        // The count includes requests that may have expired, so it is an upper bound for the room.
        // TMMBRReceived leaves those out and its return value sets the real length.
        candidates->lengthOfSet = static_cast<uint32_t>(TMMBRReceived(static_cast<uint32_t>(size), 0, candidates));
    }
    TMMBRSet* bounding = nullptr;
    const int32_t n = FindTMMBRBoundingSet(bounding);
    if (n == -1) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Failed to find TMMBR bounding set.");
        return -1;
    }
    // A null set announces that no limit is in force any more, so this call is made for an empty
    // result too.
    if (_module)
        _module->SetTMMBN(n > 0 ? bounding : nullptr);
    if (n > 0 && candidates->sizeOfSet > 0) {
        uint32_t minKbit = 0;
        if (CalcMinBitRate(&minKbit)) {
            if (_module)
                _module->OnReceivedBandwidthEstimateUpdate(static_cast<uint16_t>(minKbit));
            Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id,
                       "Set TMMBR request min:%d kbps max:%d kbps, channel: %d", minKbit, 0, _id);
        }
    }
    return 0;
}

// With a null candidateSet it only counts the stored requests, expired ones included. Otherwise it
// appends the live ones from accNumCandidates on, record by record, and returns the index behind
// the last. It gives -1 when there are no records.
int32_t RTCPReceiver::TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet)
{
    CriticalSectionScoped lock(_critsect);
    if (_receivedInfo.empty())
        return -1;
    if (!candidateSet) {
        int32_t sum = 0;
        for (const auto& kv : _receivedInfo)
            sum += kv.second ? static_cast<int32_t>(kv.second->TmmbrSet.lengthOfSet) : 0;
        return sum;
    }
    const uint32_t now = _clock->GetTimeInMS();
    uint32_t index = accNumCandidates;
    for (auto& kv : _receivedInfo) {
        if (index >= size)
            break;
        if (kv.second)
            index = static_cast<uint32_t>(kv.second->GetTMMBRSet(0, index, candidateSet, now));
    }
    return static_cast<int32_t>(index);
}

// Returns true if a silent member was found and its requests dropped, which means the bounding set
// no longer matches. Removal after a BYE takes two calls: the first one past the timeout clears
// the requests and the time, a later one finds the time at 0 and erases the record.
bool RTCPReceiver::UpdateRTCPReceiveInformationTimers()
{
    CriticalSectionScoped lock(_critsect);
    bool updateBoundingSet = false;
    const uint32_t now = _clock->GetTimeInMS();
    for (auto it = _receivedInfo.begin(); it != _receivedInfo.end();) {
        RTCPReceiveInformation* r = it->second.get();
        if (!r)
            break;
        if (r->lastTimeReceived != 0 && now - r->lastTimeReceived > kTmmbrTimeoutMs) {
            r->TmmbrSet.lengthOfSet = 0;
            r->lastTimeReceived = 0;
            updateBoundingSet = true;
        } else if (r->lastTimeReceived == 0 && r->readyForDelete) {
            // erase returns the following element, so the loop continues from there without the
            // increment.
            it = _receivedInfo.erase(it);
            continue;
        }
        ++it;
    }
    return updateBoundingSet;
}

// Reports RTCP silence to the module (video only) and, if RTCP had been received before, to the
// feedback object. The decision is made under _critsect and the calls follow after its release, so
// they may come back into this object.
void RTCPReceiver::PacketTimeout()
{
    bool fire = false, hadRtcp = false;
    {
        CriticalSectionScoped lock(_critsect);
        if (_method == kRtcpOff || _packetTimeOutMS == 0)
            return;
        const uint32_t now = _clock->GetTimeInMS();
        if (_lastReceived != 0) {
            if (now - _lastReceived > _packetTimeOutMS) {
                // Restarting the period limits the report to once per timeout. With a limit of
                // 5000 and the last packet at 10000, a call at 15000 does nothing, one at 15001
                // fires, and the next can fire at 20002.
                _lastReceived = now;
                fire = hadRtcp = true;
            }
        } else if (!_audio) {
            // Nothing has been received yet, so the first call only starts the timer. This path is
            // for video; an audio stream that never had RTCP reports no timeout.
            if (_noRtcpTimerStart == 0) {
                _noRtcpTimerStart = now;
            } else if (now - _noRtcpTimerStart > _packetTimeOutMS) {
                _noRtcpTimerStart = now;
                fire = true;
            }
        }
    }
    if (!fire)
        return;
    if (!_audio && _module)
        _module->OnRtcpPacketTimeout(hadRtcp);
    if (hadRtcp) {
        CriticalSectionScoped lock(_critsectCallbacks);
        if (_cbRtcpFeedback)
            _cbRtcpFeedback->OnRTCPPacketTimeout(_id);
    }
}

void RTCPReceiver::UpdateLipSync(int32_t audioVideoOffset) const
{
    CriticalSectionScoped lock(_critsectCallbacks);
    if (_cbRtcpFeedback)
        _cbRtcpFeedback->OnLipSyncUpdate(_id, audioVideoOffset);
}

// Goes to the registered video feedback with a frame type and a stream index, unlike the module
// method of the same name that TriggerCallbacksFromRTCPPacket calls. Without a registered object
// it does nothing.
void RTCPReceiver::OnReceivedIntraFrameRequest(FrameType frameType, uint8_t streamIdx) const
{
    CriticalSectionScoped lock(_critsectCallbacks);
    if (_cbVideoFeedback)
        _cbVideoFeedback->OnReceivedIntraFrameRequest(_id, frameType, streamIdx);
}

// Passes request and reply straight through. If no video feedback is registered, reply is left as
// the caller set it.
void RTCPReceiver::OnReceivedSvcLevelRequest(uint8_t streamIdx, const uint8_t* request,
                                             uint8_t* reply) const
{
    CriticalSectionScoped lock(_critsectCallbacks);
    if (_cbVideoFeedback)
        _cbVideoFeedback->OnReceivedSvcLevelRequest(_id, streamIdx, request, reply);
}

void RTCPReceiver::OnReceivedSliceLossIndication(uint8_t pitureID) const
{
    CriticalSectionScoped lock(_critsectCallbacks);
    if (_cbRtcpFeedback)
        _cbRtcpFeedback->OnSLIReceived(_id, pitureID);
}

void RTCPReceiver::OnReceivedReferencePictureSelectionIndication(uint64_t pitureID) const
{
    CriticalSectionScoped lock(_critsectCallbacks);
    if (_cbRtcpFeedback)
        _cbRtcpFeedback->OnRPSIReceived(_id, pitureID);
}

} // namespace ruvedor
