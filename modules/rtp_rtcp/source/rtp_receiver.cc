/*
 * Turns each received RTP packet into delivered payload, stream events, and loss and jitter
 * figures. IncomingRTPPacket undoes RTX wrapping, then checks SSRC, payload type, CSRCs and header
 * extensions, parses the payload as audio or video, and counts the packet last, since those counts
 * are compared with the previous packet. Statistics and InFastRtcpStatus later read the counters
 * to build loss reports and time them. _criticalSectionRTPReceiver guards stream state and
 * _criticalSectionCbs guards the callback pointers; methods decide under the first, release it,
 * and call back under the second, so the two are not nested here. Init empties the payload
 * registry, so payload types are registered after it.
 */
#include "modules/rtp_rtcp/source/rtp_receiver.h"

#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/datagram_receive_time.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace ruvedor {

using ModuleRTPUtility::AudioPayload;
using ModuleRTPUtility::Payload;

// Tells whether sequence number s moves the stream forward from the highest seen, m. With m =
// 65530, s = 3 is a wrap and in order; with m = 3, s = 65530 is late. With m = 5000, s = 4000 is
// old, but s = 3000 is more than 1280 below and is taken as a restart. A duplicate (s equal to m)
// is not in order.
bool InOrderSequenceNumber(uint16_t s, uint16_t m)
{
    // A jump upwards counts as progress however large it is, unless s sits in the last 255 numbers
    // while m sits in the first 255.
    if (s > m)
        return !(s >= 65281 && m <= 254);   // a late packet from before a wrap
    // The wrap itself, or a restart of the sequence far below.
    return (m >= 65281 && s <= 254) || (m > 1280 && s < m - 1280);
}

RTPReceiver::RTPReceiver(int32_t id, bool audio, RtpRtcpClock* clock, ModuleRtpRtcpImpl* owner)
    : RTPReceiverAudio(id),
      RTPReceiverVideo(id, owner),
      _id(id),
      _audio(audio),
      _clock(clock),
      _owner(owner),
      _bitrate(clock),
      _criticalSectionCbs(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _criticalSectionRTPReceiver(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _lossRecorder(clock)
{
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTPReceiver");
}

RTPReceiver::~RTPReceiver()
{
    // Runs without the receiver lock, so no other thread may be using the object by now.
    ClearRegistry();
    delete _criticalSectionCbs;
    delete _criticalSectionRTPReceiver;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~RTPReceiver");
}

// Frees the Payload entries, which the map owns through raw pointers. Apart from the destructor,
// callers must hold the receiver lock, because pointers to the entries are read under it.
void RTPReceiver::ClearRegistry()
{
    for (auto& kv : _payloadTypeMap)
        delete kv.second;
    _payloadTypeMap.clear();
}

void RTPReceiver::ChangeUniqueId(int32_t id)
{
    {
        // The lock covers only this object's own id; it is released before the audio and video
        // bases are told.
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        _id = id;
    }
    RTPReceiverAudio::ChangeUniqueId(id);
    RTPReceiverVideo::ChangeUniqueId(id);
}

int32_t RTPReceiver::Init()
{
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        _lastReceivedPayloadLength = 0;
        // -1 stands for "no type seen yet". CheckPayloadChanged then cannot take its shortcut for
        // an unchanged type, so the first media packet goes through the registry lookup and sets
        // up a decoder.
        _lastReceivedPayloadType = -1;
        _lastReceivedMediaPayloadType = -1;
        _packetTimeOutMS = 0;
        // Zero doubles as "nothing received": it makes the next packet with payload raise the
        // kPacketRtp event and keeps PacketTimeout quiet.
        _lastReceiveTime = 0;
        _firstReceiveTime = 0;
        _inKeepAlive = false;
        _redPayloadType = -1;
        _lastReceivedAudioSpecific = {0, 1, 0, 0, false};
        _lastReceivedVideoCodecType = kRtpNoVideo;
        _SSRC = 0;
        _numCSRCs = 0;
        _numEnergy = 0;
        _useSSRCFilter = false;
        _SSRCFilter = 0;
        // Clears the per-stream counters only. The _totalReceived counters are left alone, and so
        // are the NACK method and the RTX settings.
        ResetStatisticsLocked();
        // The running average of header plus padding starts from the 12 bytes of a fixed RTP
        // header.
        _receivedPacketOH = 12;
        _localTimeLastReceivedTimestamp = 0;
        _lastReceivedTimestamp = 0;
        _lastReceivedSequenceNumber = 0;
        _lastReceivedTransmissionTimeOffset = 0;
        _rtpHeaderExtensionMap.Erase();
        ClearRegistry();
        _bitrate.Init();
    }
    {
        // This flag belongs to the callback lock because CallbackOfReceivedPayloadData tests and
        // clears it while holding that lock.
        CriticalSectionScoped lock(_criticalSectionCbs);
        _firstKeyFramePending = true;
    }
    RTPReceiverAudio::Init();
    return RTPReceiverVideo::Init();
}

// Takes the lock that is also held while feedback callbacks run. A call from another thread
// therefore waits for a running callback, and once it returns the former object is no longer
// called from here. Null turns the events off.
int32_t RTPReceiver::RegisterIncomingRTPCallback(RtpFeedback* cb)
{
    CriticalSectionScoped lock(_criticalSectionCbs);
    _cbRtpFeedback = cb;
    return 0;
}

// Swaps the data sink under the same lock that covers delivery. With null registered,
// CallbackOfReceivedPayloadData answers -1 and the packet counts as refused, yet still as
// received.
int32_t RTPReceiver::RegisterIncomingDataCallback(RtpData* cb)
{
    CriticalSectionScoped lock(_criticalSectionCbs);
    _cbRtpData = cb;
    return 0;
}

// ---------------------------------------------------------------- registry

int32_t RTPReceiver::RegisterReceivePayload(const char* payloadName, int8_t payloadType,
                                            uint32_t frequency, uint8_t channels, uint32_t rate)
{
    if (!payloadName)
        return -1;
    // With the marker bit set, these types make the second header byte 192 or 200 to 207, values
    // that RTCP packet types use. A packet carrying them could not be told apart from RTCP on a
    // shared port.
    if (payloadType == 64 || (payloadType >= 72 && payloadType <= 79)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid payloadtype:%d",
                   "RegisterReceivePayload", payloadType);
        return -1;
    }
    const bool isRed = strcasecmp(payloadName, "red") == 0;
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        auto it = _payloadTypeMap.find(payloadType);
        if (it != _payloadTypeMap.end()) {
            Payload* p = it->second;
            if (strcasecmp(p->name, payloadName) == 0) {
                // For video and RED the name alone identifies the entry, so a repeated
                // registration just refreshes the maximum rate and keeps the entry, and with it
                // the decoder state.
                if (!_audio || isRed) {
                    if (!p->audio)
                        p->typeSpecific.Video.maxRate = rate;
                    return 0;
                }
                // Audio must also agree in frequency and channels. A rate of 0 on either side
                // matches anything, so an entry stored with rate 0 and registered again with 32000
                // is kept and now holds 32000.
                if (p->audio && p->typeSpecific.Audio.frequency == frequency &&
                    p->typeSpecific.Audio.channels == channels &&
                    (p->typeSpecific.Audio.rate == rate || rate == 0 ||
                     p->typeSpecific.Audio.rate == 0)) {
                    p->typeSpecific.Audio.rate = rate;
                    return 0;
                }
            }
            // The same number now means another codec, so the old entry is dropped before the new
            // one is made.
            Trace::Add(kTraceInfo, kTraceRtpRtcp, _id, "%s payloadType:%d already registered, remove it",
                       "RegisterReceivePayload", payloadType);
            delete p;
            _payloadTypeMap.erase(it);
        }
        if (_audio) {
            // In audio mode a codec already known under another number moves to the new one
            // instead of being listed twice. The loop must end after the erase, since the iterator
            // is no longer valid then.
            for (auto i = _payloadTypeMap.begin(); i != _payloadTypeMap.end(); ++i) {
                Payload* p = i->second;
                if (strcasecmp(p->name, payloadName) != 0)
                    continue;
                const bool sameAudio = p->audio && p->typeSpecific.Audio.frequency == frequency &&
                                       (p->typeSpecific.Audio.rate == rate || rate == 0 ||
                                        p->typeSpecific.Audio.rate == 0);
                if (sameAudio || (!p->audio && isRed)) {
                    delete p;
                    _payloadTypeMap.erase(i);
                }
                break;
            }
        }
        // A media codec is taking over the number used for RED. If it stayed marked as RED,
        // CheckPayloadChanged would read the first media byte as a RED block header.
        if (!isRed && payloadType == _redPayloadType) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s %s use same pt %d as red, remove red payload",
                       "RegisterReceivePayload", payloadName, payloadType);
            _redPayloadType = -1;
        }
    }
    // The entry is built with the receiver lock released, so the map may have changed by the time
    // it is stored and the slot has to be looked up afresh.
    Payload* entry = nullptr;
    if (isRed) {
        entry = new Payload();
        strncpy(entry->name, payloadName, kRtpPayloadNameSize - 1);
    } else if (_audio) {
        entry = RegisterReceiveAudioPayload(payloadName, payloadType, frequency, channels, rate);
    } else {
        entry = RegisterReceiveVideoPayload(payloadName, payloadType, rate);
    }
    if (!entry) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s filed to register payload",
                   "RegisterReceivePayload");
        return -1;
    }
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    if (isRed)
        _redPayloadType = payloadType;
    // Indexing creates a null slot if there is none, and deleting null does nothing. If another
    // thread filled the slot in the meantime, its entry is freed here rather than leaked.
    auto& slot = _payloadTypeMap[payloadType];
    delete slot;
    slot = entry;
    // Forgetting the last types makes the next media packet go through the registry again, so
    // OnInitializeDecoder is called with the new settings even if the number is the one already in
    // use.
    _lastReceivedPayloadType = -1;
    _lastReceivedMediaPayloadType = -1;
    return 0;
}

int32_t RTPReceiver::DeRegisterReceivePayload(int8_t payloadType)
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    auto it = _payloadTypeMap.find(payloadType);
    if (it == _payloadTypeMap.end()) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s failed to find payloadType:%d",
                   "DeRegisterReceivePayload", payloadType);
        return -1;
    }
    // Without this, packets of the removed type would still be unpacked as RED.
    if (payloadType == _redPayloadType)
        _redPayloadType = -1;
    delete it->second;
    _payloadTypeMap.erase(it);
    return 0;
}

// Finds the number registered for a codec, the reverse of the packet path. Entries that are not
// audio match by name alone; audio also needs equal frequency and channels. A requested rate of 0
// matches any stored rate, but a stored 0 does not match a requested rate. The first match wins,
// and -1 means none.
int32_t RTPReceiver::ReceivePayloadType(const char* payloadName, uint32_t frequency, uint8_t channels,
                                        uint32_t rate, int8_t* payloadType) const
{
    if (!payloadType || !payloadName) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "ReceivePayloadType");
        return -1;
    }
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    for (const auto& kv : _payloadTypeMap) {
        const Payload* p = kv.second;
        if (strcasecmp(p->name, payloadName) != 0)
            continue;
        if (p->audio && (p->typeSpecific.Audio.frequency != frequency ||
                         p->typeSpecific.Audio.channels != channels ||
                         (rate != 0 && p->typeSpecific.Audio.rate != rate)))
            continue;
        *payloadType = kv.first;
        return 0;
    }
    return -1;
}

// Hands out the registry's own entry, not a copy. The map keeps ownership, and the pointer is dead
// as soon as that type is replaced or deregistered or Init runs, so callers must not keep or
// delete it.
int32_t RTPReceiver::PayloadTypeToPayload(uint8_t payloadType, Payload*& payload) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    auto it = _payloadTypeMap.find(static_cast<int8_t>(payloadType));
    if (it == _payloadTypeMap.end())
        return -1;
    payload = it->second;
    return 0;
}

// Returns -1 while no RED type is registered.
int8_t RTPReceiver::REDPayloadType() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _redPayloadType;
}

int8_t RTPReceiver::LastReceivedPayloadType() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _lastReceivedPayloadType;
}

int8_t RTPReceiver::LastReceivedMediaPayloadType() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _lastReceivedMediaPayloadType;
}

RtpVideoCodecTypes RTPReceiver::VideoCodecType() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _lastReceivedVideoCodecType;
}

// ------------------------------------------------------- header extensions

int32_t RTPReceiver::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id)
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _rtpHeaderExtensionMap.Register(type, id);
}

int32_t RTPReceiver::DeregisterRtpHeaderExtension(RTPExtensionType type)
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _rtpHeaderExtensionMap.Deregister(type);
}

// Answers 1 when the extension is registered and 0 when it is not, unlike the neighbouring methods
// where 0 means success.
int32_t RTPReceiver::GetHeaderExtension(RTPExtensionType type, uint8_t& id) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _rtpHeaderExtensionMap.GetId(type, &id) == 0 ? 1 : 0;
}

void RTPReceiver::GetHeaderExtensionMapCopy(RtpHeaderExtensionMap* map) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    _rtpHeaderExtensionMap.GetCopy(map);
}

// Takes over the header extension map of another receiver and nothing else.
void RTPReceiver::CopyFrom(const RTPReceiver& rhs)
{
    if (&rhs == this)
        return;
    // Going through a local copy means the two receivers' locks are held one after the other.
    // Holding both would let two receivers copying from each other block forever.
    RtpHeaderExtensionMap copy;
    rhs.GetHeaderExtensionMapCopy(&copy);
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    copy.GetCopy(&_rtpHeaderExtensionMap);
}

// ------------------------------------------------------------------ state

uint32_t RTPReceiver::SSRC() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _SSRC;
}

// Returns how many CSRCs the last list held and fills the array if one is given; it must have room
// for kRtpCsrcSize values. Null asks for the count alone.
int32_t RTPReceiver::CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    if (arrOfCSRC)
        memcpy(arrOfCSRC, _currentRemoteCSRC, sizeof(uint32_t) * _numCSRCs);
    return _numCSRCs;
}

// This is the timestamp of the last media packet not judged to be a resend, and 0 after an SSRC
// change until such a packet is counted.
uint32_t RTPReceiver::TimeStamp() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _lastReceivedTimestamp;
}

uint16_t RTPReceiver::SequenceNumber() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _lastReceivedSequenceNumber;
}

uint32_t RTPReceiver::FirstReceiveTime() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _firstReceiveTime;
}

// The RTP clock rate used to turn time into timestamp units: the audio codec's own rate, or the
// usual 90000 for video.
uint32_t RTPReceiver::FrequencyHz() const
{
    return _audio ? AudioFrequency() : 90000;
}

// Estimates the sender's current timestamp by adding the time since the last in-order arrival to
// the last timestamp. If timestamp 1000 arrived at local RTP time 50000 and it is now 59000, which
// is 100 ms later at 90 kHz, the answer is 10000.
int32_t RTPReceiver::EstimatedRemoteTimeStamp(uint32_t& timestamp) const
{
    const uint32_t freq = FrequencyHz();
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    // Zero means no arrival has been recorded since Init, so there is nothing to extrapolate from.
    if (_localTimeLastReceivedTimestamp == 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s invalid state", "EstimatedRemoteTimeStamp");
        return -1;
    }
    // Unsigned 32-bit arithmetic keeps the result right when either clock has wrapped between the
    // two readings.
    timestamp = ModuleRTPUtility::GetCurrentRTP(_clock, freq) + _lastReceivedTimestamp -
                _localTimeLastReceivedTimestamp;
    return 0;
}

// Fails with -1 and leaves allowedSSRC untouched while the filter is off, so a filter set to SSRC
// 0 can be told from no filter.
int32_t RTPReceiver::SSRCFilter(uint32_t& allowedSSRC) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    if (!_useSSRCFilter) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s invalid state", "SSRCFilter");
        return -1;
    }
    allowedSSRC = _SSRCFilter;
    return 0;
}

int32_t RTPReceiver::SetSSRCFilter(bool enable, uint32_t allowedSSRC)
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    _useSSRCFilter = enable;
    _SSRCFilter = enable ? allowedSSRC : 0;
    return 0;
}

// A timeout of 0 switches the check in PacketTimeout off.
int32_t RTPReceiver::SetPacketTimeout(uint32_t timeoutMS)
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    _packetTimeOutMS = timeoutMS;
    return 0;
}

// Besides being stored, the method changes the loss figures: ReceivedSinceReport counts resent
// packets as received only with kNackOff.
int32_t RTPReceiver::SetNACKStatus(NACKMethod method)
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    _nackMethod = method;
    return 0;
}

NACKMethod RTPReceiver::NACK() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _nackMethod;
}

void RTPReceiver::SetRTXStatus(bool enable)
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    _RTX = enable;
}

// Maps an RTX number to the media or FEC number it restores; a second call for the same RTX number
// replaces the mapping. The map is consulted only while RTX is enabled.
void RTPReceiver::SetRTXPayloadType(int8_t rtxPayloadType, int8_t mediaPayloadType)
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    _rtxPayloadTypes[rtxPayloadType] = mediaPayloadType;
}

int32_t RTPReceiver::RTXPayloadTypes(int count, int8_t* rtxPayloadTypes,
                                     int8_t* mediaPayloadTypes) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    // With both arrays null the caller learns how many mappings exist and can size its arrays;
    // otherwise at most count pairs are written and the number written is returned.
    if (!rtxPayloadTypes && !mediaPayloadTypes)
        return static_cast<int32_t>(_rtxPayloadTypes.size());
    int32_t n = 0;
    for (const auto& kv : _rtxPayloadTypes) {
        if (n >= count)
            break;
        if (rtxPayloadTypes)
            rtxPayloadTypes[n] = kv.first;
        if (mediaPayloadTypes)
            mediaPayloadTypes[n] = kv.second;
        ++n;
    }
    return n;
}

// Either pointer may be null, and the last parameter is not used. The return value is the number
// of RTX mappings, not a success code.
int32_t RTPReceiver::RTXStatus(bool* enable, uint32_t* ssrc, int8_t*) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    if (enable)
        *enable = _RTX;
    if (ssrc)
        *ssrc = _ssrcRTX;
    return static_cast<int32_t>(_rtxPayloadTypes.size());
}

// ------------------------------------------------------------ one packet

int32_t RTPReceiver::IncomingRTPPacket(RuveDorRTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                                       uint16_t incomingRtpPacketLength,
                                       const RtpHeaderExtensionMap* extensionMap)
{
    // The jitter's arrival time, read before the payload goes on to the
    // decoder's buffers: the time they take is not the network's. Nor is the
    // time the datagram waited for the socket's thread: when the socket says
    // when it came in, the arrival is that long before now.
    uint32_t arrivalSecs = 0, arrivalFrac = 0;
    _clock->CurrentNTP(arrivalSecs, arrivalFrac);
    BackdateNtpToDatagramReceipt(arrivalSecs, arrivalFrac);
    Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "Receive rtp packet seqno %d, length %d",
               rtpHeader->sequenceNumber, incomingRtpPacketLength);
    // Kept signed so that padding larger than the packet goes negative instead of wrapping: 20
    // bytes with 30 bytes of padding give -10, which the next test rejects as shorter than the
    // header.
    const int32_t unpadded = static_cast<int32_t>(incomingRtpPacketLength) - rtpHeader->paddingLength;
    if (!incomingRtpPacket || unpadded < rtpHeader->headerLength) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "IncomingRTPPacket");
        return -1;
    }
    const uint8_t* packet = incomingRtpPacket;
    uint16_t length = incomingRtpPacketLength;
    // Payload without header and padding: a 112-byte packet with a 12-byte header and 4 bytes of
    // padding leaves 96.
    uint16_t payloadLength = static_cast<uint16_t>(unpadded - rtpHeader->headerLength);
    // -1 in audio mode switches off the FEC handling below.
    const int8_t fecPayloadType = _audio ? -1 : FecPayloadType();

    // RTX: the original sequence number follows the header. Unwrapped on a
    // copy, so the caller's bytes stay as they came.
    std::vector<uint8_t> unwrapped;
    bool restored = false;
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        // Cleared for each packet, so the flag never carries over from an earlier resend.
        _restoredFromRtx = false;
        auto rtx = _RTX ? _rtxPayloadTypes.find(static_cast<int8_t>(rtpHeader->payloadType))
                        : _rtxPayloadTypes.end();
        if (rtx != _rtxPayloadTypes.end()) {
            // An RTX payload starts with the two-byte original sequence number; anything shorter
            // cannot be restored.
            if (payloadLength < 2)
                return -1;
            const uint16_t h = rtpHeader->headerLength;
            const uint16_t osn = ModuleRTPUtility::BufferToUWord16(packet + h);
            // The copy is the header followed by everything after those two bytes, so with a
            // 12-byte header a 114-byte packet becomes 112 bytes.
            unwrapped.reserve(length - 2);
            unwrapped.assign(packet, packet + h);
            unwrapped.insert(unwrapped.end(), packet + h + 2, packet + length);
            rtpHeader->sequenceNumber = osn;
            rtpHeader->payloadType = static_cast<uint8_t>(rtx->second);
            // The restored packet gets the SSRC of the stream it belongs to. If it kept the SSRC
            // of the RTX stream, CheckSSRCChanged would take every resend for a new stream and
            // reset the statistics.
            rtpHeader->ssrc = (rtx->second == fecPayloadType) ? _fecSSRC : _SSRC;
            // Rebuilds the second header byte from marker bit and payload type: type 96 with the
            // marker set gives 0xE0. Sequence number and SSRC follow at offsets 2 and 8, so the
            // raw bytes agree with the parsed header when both go to the video parser.
            unwrapped[1] = static_cast<uint8_t>((rtx->second & 0x7F) | (rtpHeader->markerBit ? 0x80 : 0));
            ModuleRTPUtility::AssignUWord16ToBuffer(&unwrapped[2], osn);
            ModuleRTPUtility::AssignUWord32ToBuffer(&unwrapped[8], rtpHeader->ssrc);
            // From here packet points into the vector, which is declared outside this block
            // because parsing still reads from it.
            packet = unwrapped.data();
            length = static_cast<uint16_t>(length - 2);
            payloadLength = static_cast<uint16_t>(payloadLength - 2);
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Receive resent rtp packet seqno %d, length %d",
                       osn, length);
            _restoredFromRtx = restored = true;
        }
        // Checked after RTX restoring, so a resend is compared by its restored SSRC rather than by
        // the one it was sent under.
        if (_useSSRCFilter && rtpHeader->ssrc != _SSRCFilter) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s drop packet due to SSRC filter",
                       "IncomingRTPPacket");
            return -1;
        }
    }
    const uint8_t* payload = packet + rtpHeader->headerLength;
    // With RED this byte carries the inner payload type; an empty payload yields 0 so nothing is
    // read past the end.
    const uint8_t firstPayloadByte = payloadLength > 0 ? payload[0] : 0;
    const bool fecPacket = fecPayloadType != -1 && rtpHeader->payloadType == static_cast<uint8_t>(fecPayloadType);
    // FEC packets only have their SSRC remembered, for restoring FEC packets from RTX. Running
    // them through CheckSSRCChanged would reset the media statistics whenever FEC used an SSRC of
    // its own.
    if (fecPacket) {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        _fecSSRC = rtpHeader->ssrc;
    } else {
        CheckSSRCChanged(rtpHeader, firstPayloadByte);
    }

    // Only changes are reported: the first empty packet after media, and the first packet with
    // payload after empty ones, after a timeout, or at the start.
    bool notify = false;
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        if (payloadLength == 0) {
            notify = !_inKeepAlive;
            _inKeepAlive = true;
        } else if (_inKeepAlive || _lastReceiveTime == 0) {
            _inKeepAlive = false;
            notify = true;
        }
    }
    if (notify) {
        CriticalSectionScoped cb(_criticalSectionCbs);
        if (_cbRtpFeedback)
            _cbRtpFeedback->OnReceivedPacket(_id, payloadLength == 0 ? kPacketKeepAlive : kPacketRtp);
    }
    // An empty packet stops here, before the counters and _lastReceiveTime are touched. A stream
    // of nothing but keep-alives therefore still runs into PacketTimeout.
    if (payloadLength == 0) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "%s received keepalive", "IncomingRTPPacket");
        return 0;
    }

    bool isRED = false;
    AudioPayload audioSpecific = {0, 1, 0, 0, false};
    RtpVideoCodecTypes videoType = kRtpNoVideo;
    // Has to come before parsing, because it supplies the RED flag and the codec details that the
    // parsers need. It may also reset the statistics when the codec changes, so the sequence check
    // below comes after it.
    if (CheckPayloadChanged(rtpHeader, firstPayloadByte, isRED, audioSpecific, videoType) == -1) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id,
                   "%s received invalid payloadtype: first payload byte %d, is red %d, payload %d",
                   "IncomingRTPPacket", firstPayloadByte, isRED, rtpHeader->payloadType);
        return -1;
    }
    // Telephone event packets leave the stored contributor list as it is.
    if (!(_audio && TelephoneEventPayloadType(static_cast<int8_t>(rtpHeader->payloadType))))
        CheckCSRC(rtpHeader);
    HeaderExtensionEvents(rtpHeader);

    // Judged now, while _receivedSeqMax still describes the packets before this one. The first
    // packet after a reset is never old.
    bool oldPacket;
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        oldPacket = _receivedAny && !InOrderSequenceNumber(rtpHeader->sequenceNumber, _receivedSeqMax);
    }
    // Parsing may rewrite the payload type (RED); the statistics count the packet as it came.
    const RuveDorRTPHeader received = *rtpHeader;
    // CallbackOfReceivedPayloadData raises this flag when the application does not take the data.
    // Clearing it here makes the test after parsing speak for this packet alone.
    _deliveryRefused = false;
    int32_t result;
    if (_audio) {
        result = ParseAudioCodecSpecific(rtpHeader, payload, payloadLength, audioSpecific, isRED,
                                         oldPacket);
    } else {
        // Declared outside the if, since the pointer may refer to it for the whole parse. A map
        // passed by the caller takes precedence.
        RtpHeaderExtensionMap ownCopy;
        if (!extensionMap) {
            GetHeaderExtensionMapCopy(&ownCopy);
            extensionMap = &ownCopy;
        }
        result = ParseVideoCodecSpecific(rtpHeader, payload, payloadLength, videoType, isRED, packet,
                                         length, _clock->GetTimeInMS(), extensionMap);
    }
    // A payload the application refused was still received; a malformed one was not.
    if (result < 0 && !_deliveryRefused)
        return result;

    // Must run before the lock is taken, as it takes the lock itself and asks the owner for the
    // round-trip time. It must also precede the updates below, because it compares against the
    // previous packet's arrival time and sequence number.
    const bool retransmitted = fecPacket ? false
                                         : RetransmitOfOldPacket(received.sequenceNumber,
                                                                 received.timestamp);
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    // Bitrate and byte counters take in payload only, without headers or padding.
    _bitrate.Update(payloadLength);
    _receivedByteCount += payloadLength;
    _totalReceivedByteCount += payloadLength;
    if (fecPacket) {
        ++_receivedFecPacketCount;
        ++_totalReceivedFecPacketCount;
    } else {
        // Comes before the last timestamp is stored, since the jitter is computed from the gap to
        // the previous packet's timestamp.
        UpdateStatistics(&received, payloadLength, retransmitted, restored, arrivalSecs, arrivalFrac);
        // A resend carries an old timestamp and number; storing them would move TimeStamp and
        // SequenceNumber backwards.
        if (!retransmitted) {
            _lastReceivedTimestamp = received.timestamp;
            _lastReceivedSequenceNumber = received.sequenceNumber;
            _lastReceivedTransmissionTimeOffset = static_cast<int32_t>(received.transmissionTimeOffset);
        }
    }
    const uint32_t now = _clock->GetTimeInMS();
    _lastReceiveTime = now;
    if (_firstReceiveTime == 0)
        _firstReceiveTime = now;
    _lastReceivedPayloadLength = payloadLength;
    // Can still be negative when the application refused the payload, although the packet has been
    // counted by now.
    return result;
}

// Handles a change of the sender's SSRC: resets the statistics, adopts the new SSRC, then tells
// the owner and the feedback callback. It sets up a decoder itself only when the payload type
// stays the same, because CheckPayloadChanged sees no change in that case and would leave the old
// decoder running.
void RTPReceiver::CheckSSRCChanged(const RuveDorRTPHeader* rtpHeader, uint8_t firstPayloadByte)
{
    bool newSSRC = false;
    bool reInitializeDecoder = false;
    char payloadName[kRtpPayloadNameSize] = {};
    uint32_t frequency = 90000;
    uint8_t channels = 1;
    uint32_t rate = 0;
    int8_t payloadType = -1;
    bool changed = false;
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        const uint32_t n = rtpHeader->ssrc;
        // An SSRC of 0 equals the initial value, so a first stream that really uses 0 would go
        // unnoticed. While no payload type has been seen, it is treated as new.
        if (n == _SSRC && !(n == 0 && _lastReceivedPayloadType == -1))
            return;
        changed = true;
        Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id, "incoming ssrc changed from %u to %u", _SSRC, n);
        ResetStatisticsLocked();
        _lastReceivedTimestamp = 0;
        _lastReceivedSequenceNumber = 0;
        _lastReceivedTransmissionTimeOffset = 0;
        // For the first stream CheckPayloadChanged will find a new payload type and set up the
        // decoder, so none is requested here.
        if (_SSRC == 0) {
            _SSRC = n;
            newSSRC = true;
        } else {
            const int8_t l = _lastReceivedPayloadType;
            // The type is unchanged either directly or inside RED. With last type 96 and RED on
            // 116, a packet of type 116 whose first payload byte is 0x60 or 0xE0 counts as 96.
            if (l != -1 && (rtpHeader->payloadType == static_cast<uint8_t>(l) ||
                            (_redPayloadType != -1 &&
                             rtpHeader->payloadType == static_cast<uint8_t>(_redPayloadType) &&
                             (firstPayloadByte & 0x7F) == l))) {
                auto it = _payloadTypeMap.find(l);
                if (it != _payloadTypeMap.end()) {
                    const Payload* p = it->second;
                    _SSRC = n;
                    newSSRC = true;
                    reInitializeDecoder = true;
                    payloadType = l;
                    // The name is copied because the registry entry may be deleted by another
                    // thread once the lock is released.
                    memcpy(payloadName, p->name, kRtpPayloadNameSize);
                    if (p->audio) {
                        frequency = p->typeSpecific.Audio.frequency;
                        channels = p->typeSpecific.Audio.channels;
                        rate = p->typeSpecific.Audio.rate;
                    }
                }
            } else {
                _SSRC = n;
                newSSRC = true;
            }
        }
    }
    // The video side drops what it holds of the former stream; this is done with the receiver lock
    // released.
    if (changed && !_audio)
        RTPReceiverVideo::Init();
    if (!newSSRC)
        return;
    if (_owner)
        _owner->SetRemoteSSRC(rtpHeader->ssrc);
    CriticalSectionScoped cb(_criticalSectionCbs);
    if (!_cbRtpFeedback)
        return;
    // The SSRC change is announced before the decoder request, so the application knows of the new
    // stream when asked for its decoder. A failed decoder is only logged and the packet goes on.
    _cbRtpFeedback->OnIncomingSSRCChanged(_id, rtpHeader->ssrc);
    if (reInitializeDecoder &&
        _cbRtpFeedback->OnInitializeDecoder(_id, payloadType, payloadName, static_cast<int>(frequency),
                                            channels, rate) == -1)
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Failed to create decoder for payload type:%d",
                   payloadType);
}

// Resolves the packet's payload type to codec details, looking inside RED, and requests a decoder
// when the media codec changes. Returns -1 for an unknown type, RED nested in RED, or a failed
// decoder setup, and IncomingRTPPacket then drops the packet. The outputs are set before any
// callback runs.
int32_t RTPReceiver::CheckPayloadChanged(const RuveDorRTPHeader* rtpHeader, uint8_t firstPayloadByte,
                                         bool& isRED, AudioPayload& audioSpecific,
                                         RtpVideoCodecTypes& videoType)
{
    char payloadName[kRtpPayloadNameSize] = {};
    int8_t payloadType = static_cast<int8_t>(rtpHeader->payloadType);
    bool audioEntry = false;
    // A FEC packet is reported with the codec of the media it protects.
    auto streamType = [this](RtpVideoCodecTypes type) {
        if (type != kRtpFecVideo)
            return type;
        // The lambda reads the registry, so it may be called only with the receiver lock held.
        // Before any media packet the type is -1, nothing is found, and the result is kRtpNoVideo.
        auto media = _payloadTypeMap.find(_lastReceivedMediaPayloadType);
        return media == _payloadTypeMap.end() || media->second->audio
                   ? kRtpNoVideo
                   : media->second->typeSpecific.Video.videoCodecType;
    };
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        isRED = false;
        // The usual case: same type as the last packet, so the stored details are returned without
        // a registry lookup or callback.
        if (payloadType == _lastReceivedPayloadType) {
            audioSpecific = _lastReceivedAudioSpecific;
            videoType = streamType(_lastReceivedVideoCodecType);
            return 0;
        }
        if (_redPayloadType != -1 && payloadType == _redPayloadType) {
            isRED = true;
            // The low seven bits of a RED block header are the payload type inside; the top bit
            // only says whether more blocks follow.
            const int8_t block = static_cast<int8_t>(firstPayloadByte & 0x7F);
            // RED inside RED is refused: with RED on 116, a first byte of 0x74 or 0xF4 names 116
            // again.
            if (block == payloadType)
                return -1;
            // Media that is now wrapped in RED, or was before, needs no new decoder as long as the
            // inner type is the same.
            if (block == _lastReceivedPayloadType) {
                audioSpecific = _lastReceivedAudioSpecific;
                videoType = streamType(_lastReceivedVideoCodecType);
                return 0;
            }
            payloadType = block;
        }
        if (_audio) {
            uint32_t cngFrequency = 0;
            // Telephone events and comfort noise return without touching the last received type.
            // When speech resumes with its old type it takes the shortcut above, and neither
            // decoder nor statistics are restarted.
            if (TelephoneEventPayloadType(payloadType)) {
                isRED = false;
                return 0;
            }
            if (CNGPayloadType(payloadType, cngFrequency)) {
                audioSpecific.frequency = cngFrequency;
                isRED = false;
                return 0;
            }
        }
        auto it = _payloadTypeMap.find(payloadType);
        if (it == _payloadTypeMap.end())
            return -1;
        const Payload* p = it->second;
        _lastReceivedPayloadType = payloadType;
        memcpy(payloadName, p->name, kRtpPayloadNameSize);
        if (!p->audio) {
            _lastReceivedVideoCodecType = p->typeSpecific.Video.videoCodecType;
            videoType = streamType(_lastReceivedVideoCodecType);
            // FEC becomes the last type but not the last media type, and asks for no decoder.
            if (_lastReceivedVideoCodecType == kRtpFecVideo)
                return 0;
            // Back to the same media after FEC: in the sequence 96, 117, 96 with FEC on 117, the
            // third packet differs from the last type but not from the last media type, so nothing
            // is restarted.
            if (_lastReceivedMediaPayloadType == payloadType)
                return 0;
            _lastReceivedMediaPayloadType = payloadType;
        } else {
            audioEntry = true;
            _lastReceivedAudioSpecific = p->typeSpecific.Audio;
            audioSpecific = p->typeSpecific.Audio;
            _lastReceivedMediaPayloadType = payloadType;
        }
        // A new codec starts its loss and jitter figures from zero; this packet becomes the first
        // of the new count.
        ResetStatisticsLocked();
    }
    CriticalSectionScoped cb(_criticalSectionCbs);
    // Without a feedback callback nobody can refuse the codec, so the packet is accepted.
    if (!_cbRtpFeedback)
        return 0;
    const int32_t r = audioEntry
                          ? _cbRtpFeedback->OnInitializeDecoder(_id, payloadType, payloadName,
                                                                static_cast<int>(audioSpecific.frequency),
                                                                audioSpecific.channels, audioSpecific.rate)
                          : _cbRtpFeedback->OnInitializeDecoder(_id, payloadType, payloadName, 90000, 1, 0);
    if (r == -1) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                   audioEntry ? "Failed to create audio decoder for payload type:%d"
                              : "Failed to create video decoder for payload type:%d",
                   payloadType);
        return -1;
    }
    return 0;
}

// Stores the packet's contributor list and reports each nonzero CSRC that joined (true) or left
// (false) compared with the previous list. The comparison runs on a snapshot of the old list, so
// no lock on the state is held during the callbacks.
void RTPReceiver::CheckCSRC(const RuveDorRTPHeader* rtpHeader)
{
    uint32_t oldList[kRtpCsrcSize];
    uint8_t oldCount;
    uint8_t newCount;
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        if (_audio) {
            const uint8_t e = rtpHeader->type.Audio.numEnergy;
            // Energy values are replaced only by a count that fits the array; with none in the
            // packet, the previous ones stay.
            if (e >= 1 && e <= kRtpCsrcSize) {
                _numEnergy = e;
                memcpy(_currentRemoteEnergy, rtpHeader->type.Audio.arrOfEnergy, e);
            }
        }
        // The old list must be saved before the new one overwrites it, or nobody would be seen
        // leaving.
        oldCount = _numCSRCs;
        memcpy(oldList, _currentRemoteCSRC, sizeof(oldList));
        newCount = rtpHeader->numCSRCs;
        if (newCount >= 1 && newCount <= kRtpCsrcSize)
            memcpy(_currentRemoteCSRC, rtpHeader->arrOfCSRCs, sizeof(uint32_t) * newCount);
        // A larger count is cut to the size of the arrays, so the loops below cannot run past
        // them.
        if (newCount > kRtpCsrcSize)
            newCount = kRtpCsrcSize;
        // The common case of a stream without contributors ends here, with no callback.
        if (oldCount == 0 && newCount == 0)
            return;
        _numCSRCs = newCount;
    }
    CriticalSectionScoped cb(_criticalSectionCbs);
    if (!_cbRtpFeedback)
        return;
    bool reported = false;
    for (uint8_t i = 0; i < newCount; ++i) {
        const uint32_t c = rtpHeader->arrOfCSRCs[i];
        if (c != 0 && std::find(oldList, oldList + oldCount, c) == oldList + oldCount) {
            _cbRtpFeedback->OnIncomingCSRCChanged(_id, c, true);
            reported = true;
        }
    }
    for (uint8_t i = 0; i < oldCount; ++i) {
        const uint32_t c = oldList[i];
        if (c != 0 && std::find(rtpHeader->arrOfCSRCs, rtpHeader->arrOfCSRCs + newCount, c) ==
                          rtpHeader->arrOfCSRCs + newCount) {
            _cbRtpFeedback->OnIncomingCSRCChanged(_id, c, false);
            reported = true;
        }
    }
    // The count changed but no nonzero CSRC did, as when {7} becomes {7, 0}. The change is then
    // reported once with CSRC 0, as an addition or a removal.
    if (!reported && newCount > oldCount)
        _cbRtpFeedback->OnIncomingCSRCChanged(_id, 0, true);
    else if (!reported && newCount < oldCount)
        _cbRtpFeedback->OnIncomingCSRCChanged(_id, 0, false);
}

// Passes on what the header parser found. Absence is encoded in the values: a negative rotation
// angle, and zero for the length, rate, id or duration of the others. The padding size has no such
// mark and is reported for each packet that gets this far.
void RTPReceiver::HeaderExtensionEvents(const RuveDorRTPHeader* h)
{
    CriticalSectionScoped cb(_criticalSectionCbs);
    if (!_cbRtpFeedback)
        return;
    if (h->rotateAngle >= 0)
        _cbRtpFeedback->OnReceivedEncodeRotateAngle(_id, h->rotateAngle, h->timestamp);
    if (h->applicationDataLength != 0)
        _cbRtpFeedback->OnReceivedApplicationData(_id, static_cast<uint8_t>(h->applicationDataType),
                                                  h->applicationData, h->applicationDataLength,
                                                  h->timestamp);
    if (h->arsRate > 0)
        _cbRtpFeedback->OnReceivedAudioArs(_id, h->arsRate, h->arsByte);
    if (h->pttId != 0)
        _cbRtpFeedback->OnReceivedPttParams(_id, h->pttType, h->squ, h->pttId, h->pm, h->ptts, h->sct,
                                            h->extensionData);
    _cbRtpFeedback->OnReceivedPaddingSize(_id, h->paddingWidth, h->paddingHeight);
    if (h->audioPlayDuration != 0)
        _cbRtpFeedback->OnReceivedAudioPlayDuration(_id, h->audioPlayDuration);
}

// Gives a parsed payload to the application and returns its answer. The callback lock is held
// throughout, so the data callback cannot be replaced in the middle of a delivery.
int32_t RTPReceiver::CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                   const RuveDorRTPHeader* rtpHeader)
{
    CriticalSectionScoped cb(_criticalSectionCbs);
    // Once after Init, at the marked packet of the first key frame, the application is told
    // whether the stream carries rotation. Clearing the flag makes it a single report, and it
    // comes before that packet's data.
    if (_firstKeyFramePending && !_audio && rtpHeader->frameType == kVideoFrameKey &&
        rtpHeader->markerBit) {
        _firstKeyFramePending = false;
        if (_cbRtpFeedback)
            _cbRtpFeedback->OnRtpExtRotationSupportedOrNot(_id, rtpHeader->rotateAngle >= 0);
    }
    const int32_t r = _cbRtpData ? _cbRtpData->OnReceivedPayloadData(payloadData, payloadSize, rtpHeader)
                                 : -1;
    // Tells IncomingRTPPacket that a negative parse result came from the application rather than
    // from a malformed payload, so the packet is still counted.
    if (r != 0)
        _deliveryRefused = true;
    return r;
}

// -------------------------------------------------------------- statistics

void RTPReceiver::UpdateStatistics(const RuveDorRTPHeader* h, uint16_t, bool oldPacket, bool restored,
                                   uint32_t arrivalSecs, uint32_t arrivalFrac)
{
    // The caller holds the receiver lock. The oldPacket argument is the verdict of
    // RetransmitOfOldPacket, not plain lateness.
    const uint32_t freq = FrequencyHz();
    // Arrival time is converted to the stream's own clock units so that it can be subtracted from
    // RTP timestamps directly.
    const uint32_t nowRtp = ModuleRTPUtility::ConvertNTPTimeToRTP(arrivalSecs, arrivalFrac, freq);
    const uint16_t s = h->sequenceNumber;
    // The first packet after a reset only sets the starting points; jitter needs two packets.
    if (!_receivedAny) {
        _receivedAny = true;
        _receivedSeqFirst = s;
        _receivedSeqMax = s;
        _firstPacketTime = _clock->GetTimeInMS();
        _receivedInorderPacketCount = 1;
        ++_totalReceivedInorderPacketCount;
        _localTimeLastReceivedTimestamp = nowRtp;
        return;
    }
    if (InOrderSequenceNumber(s, _receivedSeqMax)) {
        ++_receivedInorderPacketCount;
        // Counted as received and also as restored, so that ReceivedSinceReport can take it out
        // again and the loss on the network stays visible.
        if (restored)
            ++_receivedRetransmittedPacketCount;
        ++_totalReceivedInorderPacketCount;
        // In order and yet lower means the 16-bit number wrapped, as from 65530 to 3. The count
        // forms the upper half of the extended sequence number in the report.
        if (s < _receivedSeqMax)
            ++_receivedSeqWraps;
        _receivedSeqMax = s;
        // Packets sharing a timestamp, such as those of one video frame, are left out: they were
        // sampled together, so the gap between them says nothing about a difference in transit
        // time.
        if (_receivedInorderPacketCount >= 2 && h->timestamp != _lastReceivedTimestamp) {
            // Difference between arrival spacing and timestamp spacing: packets that arrive 3600
            // units apart with timestamps 3000 apart give 600. Unsigned subtraction first, then
            // the cast, handles a wrap of either clock.
            const int32_t d = static_cast<int32_t>((nowRtp - _localTimeLastReceivedTimestamp) -
                                                   (h->timestamp - _lastReceivedTimestamp));
            // Larger jumps, 5 seconds at 90 kHz, are taken as a break in the timestamps and would
            // spoil the average for a long time.
            if (std::abs(d) < 450000) {
                const int32_t j = static_cast<int32_t>(_jitterQ4);
                // Moves the average one sixteenth of the way to the new value, in fixed point with
                // four fractional bits; the 8 rounds. From 0 with a difference of 600 it becomes
                // 9608 >> 4 = 600, which is reported as 600 >> 4 = 37.
                _jitterQ4 = static_cast<uint32_t>(j + (((16 * std::abs(d) + 8) - j) >> 4));
                // The second average first removes the change in the sender's transmission time
                // offset, so time a packet waited at the sender is not counted as jitter.
                const int32_t dExt =
                    d - (static_cast<int32_t>(h->transmissionTimeOffset) - _lastReceivedTransmissionTimeOffset);
                const int32_t je = static_cast<int32_t>(_jitterQ4TransmissionTimeOffset);
                if (std::abs(dExt) < 450000)
                    _jitterQ4TransmissionTimeOffset =
                        static_cast<uint32_t>(je + (((16 * std::abs(dExt) + 8) - je) >> 4));
            }
        }
        // Moves on only for in-order packets, so a late one does not disturb the next spacing.
        _localTimeLastReceivedTimestamp = nowRtp;
    } else {
        if (oldPacket) {
            ++_receivedOldPacketCount;
            ++_totalReceivedOldPacketCount;
        } else {
            // Late but not a resend: the packet was merely reordered and fills its own gap, so it
            // counts as normally received. The highest number and the jitter stay as they are.
            ++_receivedInorderPacketCount;
            if (restored)
                ++_receivedRetransmittedPacketCount;
            ++_totalReceivedInorderPacketCount;
        }
        Trace::Add(kTraceDebug, kTraceRtpRtcp, _id, "Receive possible nack rtp packet seqno %d", s);
    }
    // Running average with weight 1/16 for the new packet: an average of 12 and a packet with 28
    // bytes of header and padding give (180 + 28) >> 4 = 13.
    _receivedPacketOH =
        static_cast<uint16_t>((15 * _receivedPacketOH + h->headerLength + h->paddingLength) >> 4);
}

// Decides whether a packet behind the highest number was resent or only reordered, by checking
// whether it came later than its timestamp and a tolerance explain. With a minimum round trip of
// 60 ms the tolerance is 21 ms, so a packet with the last packet's timestamp is a resend when it
// arrives 50 ms after it, but not 20 ms after.
bool RTPReceiver::RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const
{
    uint32_t rate;
    uint32_t elapsed, tsGap, jitter, remote;
    {
        const uint32_t freq = FrequencyHz();
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        if (!_receivedAny || InOrderSequenceNumber(sequenceNumber, _receivedSeqMax))
            return false;
        // Timestamp units per millisecond: 90 for video. For audio, a rate under 1000 Hz would
        // give 0 and a division by zero below, so 8 is used instead.
        rate = _audio ? (freq < 1000 ? 8 : freq / 1000) : 90;
        // Works only while _lastReceiveTime still belongs to the previous packet.
        elapsed = _clock->GetTimeInMS() - _lastReceiveTime;
        tsGap = (rtpTimeStamp - _lastReceivedTimestamp) / rate;
        jitter = _jitterQ4;
        remote = _SSRC;
    }
    // The owner is asked with the receiver lock released. The value stays 0 when there is no
    // owner, which selects the estimate from jitter.
    uint16_t minRtt = 0;
    if (_owner)
        _owner->RTT(remote, nullptr, nullptr, &minRtt, nullptr);
    uint32_t allowed;
    if (minRtt == 0) {
        // Without a round-trip time, twice the square root of the jitter is the tolerance,
        // converted to milliseconds: a jitter of 8100 at 90 units per ms gives 180 / 90 = 2. It is
        // at least 1 ms.
        allowed = static_cast<uint32_t>(2 * std::sqrt(static_cast<double>(jitter >> 4)) / rate);
        if (allowed < 1)
            allowed = 1;
    } else {
        // A requested resend needs a full round trip, so a third of the shortest one seen is
        // already more delay than reordering should cause.
        allowed = minRtt / 3u + 1;
    }
    return allowed + tsGap < elapsed;
}

// Starts the per-stream figures afresh. The caller must hold the receiver lock; ResetStatistics is
// the version that takes it. The totals for the whole session are kept.
void RTPReceiver::ResetStatisticsLocked()
{
    // Makes the next packet a first packet, which sets the sequence range and the arrival baseline
    // again, so the zeros below are not taken as real sequence numbers.
    _receivedAny = false;
    _receivedSeqWraps = 0;
    _receivedSeqFirst = 0;
    _receivedSeqMax = 0;
    _receivedFecPacketCount = 0;
    _jitterQ4 = 0;
    _jitterMaxQ4 = 0;
    _cumulativeLoss = 0;
    _lossReports = 0;
    _jitterQ4TransmissionTimeOffset = 0;
    _receivedByteCount = 0;
    _receivedOldPacketCount = 0;
    _receivedInorderPacketCount = 0;
    _receivedRetransmittedPacketCount = 0;
    _lastReportInorderPackets = 0;
    _lastReportRetransmittedPackets = 0;
    _lastReportOldPackets = 0;
    _lastReportSeqMax = 0;
    _lastReportFractionLost = 0;
    _lastReportCumulativeLost = 0;
    _lastReportExtendedHighSeqNum = 0;
    _lastReportJitter = 0;
    _lastReportJitterTransmissionTimeOffset = 0;
    // Withdraws the last report: it can no longer be repeated, and the next interval begins at the
    // first packet received.
    _haveReport = false;
    _lossRecorder.Reset();
}

int32_t RTPReceiver::ResetStatistics()
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    ResetStatisticsLocked();
    return 0;
}

int32_t RTPReceiver::ResetDataCounters()
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    _receivedByteCount = 0;
    _receivedOldPacketCount = 0;
    _receivedInorderPacketCount = 0;
    _receivedRetransmittedPacketCount = 0;
    // These two are subtracted from counters that have just been cleared; with their old values
    // the unsigned differences would wrap.
    _lastReportInorderPackets = 0;
    _lastReportRetransmittedPackets = 0;
    return 0;
}

// Counts since the last reset; either pointer may be null. Packets include in-order, resent and
// FEC ones, while bytes are payload only.
int32_t RTPReceiver::DataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    if (bytesReceived)
        *bytesReceived = _receivedByteCount;
    if (packetsReceived)
        *packetsReceived = _receivedOldPacketCount + _receivedInorderPacketCount + _receivedFecPacketCount;
    return 0;
}

// Like DataCounters, but over the totals, which keep counting across SSRC and codec changes.
int32_t RTPReceiver::TotalDataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    if (bytesReceived)
        *bytesReceived = _totalReceivedByteCount;
    if (packetsReceived)
        *packetsReceived = _totalReceivedOldPacketCount + _totalReceivedInorderPacketCount +
                           _totalReceivedFecPacketCount;
    return 0;
}

// For callers that do not need the number of missing packets, which is computed all the same and
// discarded.
int32_t RTPReceiver::Statistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* lostRatio,
                                uint32_t* extendedMax, uint32_t* jitter, uint32_t* maxJitter,
                                uint32_t* jitterTransmissionTimeOffset, bool reset)
{
    int32_t missing = 0;
    return Statistics(fractionLost, cumulativeLost, lostRatio, extendedMax, jitter, maxJitter,
                      jitterTransmissionTimeOffset, &missing, reset);
}

int32_t RTPReceiver::Statistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* lostRatio,
                                uint32_t* extendedMax, uint32_t* jitter, uint32_t* maxJitter,
                                uint32_t* jitterTransmissionTimeOffset, int32_t* missing, bool reset)
{
    // With reset true this closes the interval since the last report and computes a new one; with
    // reset false it repeats the last report unchanged. It fails with -1 before the first packet
    // or, when repeating, before the first report. Output pointers other than missing may be null.
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    if (!missing || !_receivedAny)
        return -1;
    if (!reset) {
        if (!_haveReport)
            return -1;
        if (fractionLost)
            *fractionLost = _lastReportFractionLost;
        if (cumulativeLost)
            *cumulativeLost = _lastReportCumulativeLost;
        if (extendedMax)
            *extendedMax = _lastReportExtendedHighSeqNum;
        if (jitter)
            *jitter = _lastReportJitter;
        if (maxJitter)
            *maxJitter = _jitterMaxQ4 >> 4;
        if (jitterTransmissionTimeOffset)
            *jitterTransmissionTimeOffset = _lastReportJitterTransmissionTimeOffset;
        *missing = 0;
    } else {
        // The first report starts one below the first number, so that the first packet is itself
        // expected: first 100 and highest 109 give 10. With a first number of 0 it becomes 65535,
        // and the subtraction still comes out right.
        const uint16_t previous =
            _haveReport ? _lastReportSeqMax : static_cast<uint16_t>(_receivedSeqFirst - 1);
        // Wrap-aware: a highest number past 65535 is still ahead of the previous one.
        const uint16_t advance = static_cast<uint16_t>(_receivedSeqMax - previous);
        // An advance of half the number range or more is read as a step backwards, and then
        // nothing was expected.
        const bool ahead = advance != 0 && advance < 0x8000;
        const uint16_t expected = ahead ? advance : 0;
        const int64_t received = ReceivedSinceReport();
        int64_t miss = static_cast<int64_t>(expected) - received;
        // Duplicates and late packets can make more arrive than was expected; the surplus is not
        // credited to earlier losses.
        if (miss < 0)
            miss = 0;
        // Loss as a fraction of 255: 10 expected and 8 received give 2 * 255 / 10 = 51, about a
        // fifth.
        const uint8_t fraction =
            (ahead && expected != 0) ? static_cast<uint8_t>(std::min<int64_t>(255, miss * 255 / expected)) : 0;
        // Only ever grows between resets, because the interval's loss is never negative.
        _cumulativeLoss += static_cast<uint32_t>(miss);
        // Stops at 2, the number of loss reports that InFastRtcpStatus lets go out early.
        if (miss > 0 && _lossReports < 2)
            ++_lossReports;
        _jitterMaxQ4 = std::max(_jitterMaxQ4, _jitterQ4);

        _lastReportFractionLost = fraction;
        _lastReportCumulativeLost = _cumulativeLoss;
        // Wraps in the upper 16 bits and the highest number in the lower: one wrap and number 5
        // give 65541.
        _lastReportExtendedHighSeqNum = (static_cast<uint32_t>(_receivedSeqWraps) << 16) | _receivedSeqMax;
        _lastReportJitter = _jitterQ4 >> 4;
        _lastReportJitterTransmissionTimeOffset = _jitterQ4TransmissionTimeOffset >> 4;
        // The counters as they stand now are the baseline from which ReceivedSinceReport measures
        // the next interval.
        _lastReportInorderPackets = _receivedInorderPacketCount;
        _lastReportRetransmittedPackets = _receivedRetransmittedPacketCount;
        _lastReportOldPackets = _receivedOldPacketCount;
        _lastReportSeqMax = _receivedSeqMax;
        _haveReport = true;
        _lossRecorder.Add(_cumulativeLoss, _lastReportExtendedHighSeqNum, fraction);
        _lastReportTime = _clock->GetTimeInMS();

        if (fractionLost)
            *fractionLost = fraction;
        if (cumulativeLost)
            *cumulativeLost = _cumulativeLoss;
        if (extendedMax)
            *extendedMax = _lastReportExtendedHighSeqNum;
        if (jitter)
            *jitter = _lastReportJitter;
        if (maxJitter)
            *maxJitter = _jitterMaxQ4 >> 4;
        if (jitterTransmissionTimeOffset)
            *jitterTransmissionTimeOffset = _lastReportJitterTransmissionTimeOffset;
        *missing = static_cast<int32_t>(miss);
    }
    if (lostRatio) {
        // Taken from the loss recorder in both modes, with 0 as the answer if the recorder
        // supplies nothing.
        uint32_t ratio = 0;
        _lossRecorder.LostRatio(ratio, -1);
        *lostRatio = ratio;
    }
    return 0;
}

int64_t RTPReceiver::ReceivedSinceReport() const
{
    // Packets restored from RTX were asked for; resends count only without NACK.
    int64_t received = static_cast<int64_t>(_receivedInorderPacketCount - _lastReportInorderPackets) -
                       static_cast<int64_t>(_receivedRetransmittedPacketCount -
                                            _lastReportRetransmittedPackets);
    // Given 12 in-order packets of which 3 were restored from RTX, the result is 9. With NACK off
    // and 2 resends on top, it is 11.
    if (_nackMethod == kNackOff)
        received += static_cast<int64_t>(_receivedOldPacketCount - _lastReportOldPackets);
    return received;
}

// Says whether a loss report should go out ahead of the regular schedule. It works out the loss so
// far in the same way as Statistics, but changes nothing, so it can be polled. The two
// calculations have to be kept in step.
bool RTPReceiver::InFastRtcpStatus() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    const uint32_t now = _clock->GetTimeInMS();
    if (!_receivedAny)
        return false;
    // Never sooner than a second after the last report, or after the first packet when there has
    // been no report.
    if (now < (_haveReport ? _lastReportTime : _firstPacketTime) + 1000)
        return false;
    const uint16_t previous = _haveReport ? _lastReportSeqMax : static_cast<uint16_t>(_receivedSeqFirst - 1);
    const uint16_t advance = static_cast<uint16_t>(_receivedSeqMax - previous);
    // Nothing new has arrived, or the numbers went backwards. This also keeps the division below
    // from dividing by zero.
    if (advance == 0 || advance >= 0x8000)
        return false;
    const int64_t miss = std::max<int64_t>(0, advance - ReceivedSinceReport());
    const uint32_t fraction = static_cast<uint32_t>(std::min<int64_t>(255, miss * 255 / advance));
    // The stream's first loss is told a second after the last report (or
    // the first packet), not at the next regular one 2.5 to 7.5 s away: the
    // sender's in-band FEC and redundancy start from it. A lossy link loses
    // reports too, so one more report carrying loss goes as early. Heavy
    // loss is no reason to tell it later than light loss.
    if (miss > 0 && _lossReports < 2)
        return true;
    // After the first two loss reports, a loss of up to 25 of 255, about a tenth, waits for the
    // regular report.
    if (fraction <= 25 || !_haveReport)
        return false;
    // The wait shrinks as loss grows: 3960 ms at a fraction of 26, 1040 ms at 99, and 1000 ms from
    // 100 on. The fixed value also prevents the unsigned subtraction from going below zero at 126
    // and above.
    const uint32_t wait = fraction > 99 ? 1000 : 5000 - 40 * fraction;
    return now >= _lastReportTime + wait;
}

uint32_t RTPReceiver::BitrateNow() const
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    return _bitrate.BitrateNow();
}

// -------------------------------------------------------------- periodic

void RTPReceiver::PacketTimeout()
{
    // The decision is made under the receiver lock and the callback follows under the other one,
    // so the application may call back into the getters.
    bool fire = false;
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        if (_packetTimeOutMS == 0 || _lastReceiveTime == 0)
            return;
        if (_clock->GetTimeInMS() - _lastReceiveTime > _packetTimeOutMS) {
            // Zero switches the check off until media returns, so each silence is reported once.
            // It also makes the next packet with payload raise the kPacketRtp event.
            _lastReceiveTime = 0;
            // When the stream resumes, even with the same codec, the next media packet asks for a
            // decoder again.
            _lastReceivedPayloadType = -1;
            _lastReceivedMediaPayloadType = -1;
            fire = true;
        }
    }
    if (!fire)
        return;
    CriticalSectionScoped cb(_criticalSectionCbs);
    if (_cbRtpFeedback)
        _cbRtpFeedback->OnPacketTimeout(_id);
}

void RTPReceiver::ProcessBitrate()
{
    CriticalSectionScoped lock(_criticalSectionRTPReceiver);
    _bitrate.Process();
}

// Reports the stream's condition at each call. A packet with payload within the last second means
// alive. The now argument must come from the same millisecond clock that stamps _lastReceiveTime.
void RTPReceiver::ProcessDeadOrAlive(bool rtcpAlive, uint32_t now)
{
    RTPAliveType alive;
    {
        CriticalSectionScoped lock(_criticalSectionRTPReceiver);
        if (now < _lastReceiveTime + 1000)
            alive = kRtpAlive;
        else if (rtcpAlive)
            alive = (_audio && _lastReceivedPayloadLength < 10) ? kRtpNoRtp : kRtpDead;
        else
            alive = kRtpDead;
    }
    CriticalSectionScoped cb(_criticalSectionCbs);
    if (_cbRtpFeedback)
        _cbRtpFeedback->OnPeriodicDeadOrAlive(_id, alive);
}

} // namespace ruvedor
