// G.729 pass-through of the voice channel: received payloads go to the
// application's decode process in 20-byte pieces (RED included); finished
// G.729 packets from the application are gathered into as many frames per
// packet as the peer's ARS bandwidth allows, optionally with the previous
// packet as a RED block.
//
// Threads: the receive thread delivers; SendRTPPacket runs on one sending
// application thread at a time; ARS reports arrive on the RTCP thread and
// only change the frames per packet, an atomic.
#include <cstring>

#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/g729_red.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {
constexpr uint8_t kG729PayloadType = 18;
constexpr int kG729PieceBytes = 20;
constexpr uint32_t kG729PieceTimestamps = 160;
} // namespace

void Channel::OnReceivedAudioArs(int id, int bandwidth, uint8_t fractionLost)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::OnReceivedAudioArs(id=%d, bandwidth=%d, lost=%u)", id,
               bandwidth, fractionLost);
    _arsFractionLost = fractionLost;
    _audioCodingModule->SetReceivedEstimatedBandwidth(bandwidth, fractionLost);
    bool decodeProcess;
    {
        CriticalSectionScoped cs(_callbackCritSect);
        decodeProcess = _decodeProcessPtr != nullptr;
    }
    if (!decodeProcess)
        return;
    // One 20-byte frame per 20 ms with 40 bytes of IP, UDP and RTP headers
    // needs 24000 bit/s; two per 40 ms 16000; three per 60 ms 13333.
    _g729FramesPerPacket = bandwidth >= 24000 ? 1 : bandwidth >= 16000 ? 2 : bandwidth >= 13333 ? 3 : 4;
}

uint32_t Channel::G729FramesPerPacket() const { return _g729FramesPerPacket; }

void Channel::DeliverG729(VoEDecodeProcess& process, const uint8_t* data, int length, uint32_t timestamp,
                          bool marker)
{
    const int whole = length / kG729PieceBytes;
    for (int i = 0; i < whole; ++i)
        process.Decode(_channelId, kG729PayloadType, timestamp + kG729PieceTimestamps * uint32_t(i),
                       i == 0 && marker, data + kG729PieceBytes * i, kG729PieceBytes);
    if (length % kG729PieceBytes)
        process.Decode(_channelId, kG729PayloadType, timestamp + kG729PieceTimestamps * uint32_t(whole),
                       whole == 0 && marker, data + kG729PieceBytes * whole, length % kG729PieceBytes);
    _lastDecodeProcessTimestamp = timestamp + kG729PieceTimestamps * uint32_t(whole);
}

int32_t Channel::DeliverToDecodeProcess(VoEDecodeProcess& process, const uint8_t* data, int length,
                                        const RuveDorRTPHeader& header)
{
    const uint8_t pt = header.payloadType;
    const uint32_t ts = header.timestamp;
    const bool marker = header.markerBit != 0;
    if (pt == kG729PayloadType) {
        DeliverG729(process, data, length, ts, marker);
        return 0;
    }
    if (pt != _redPayloadType || length < 1 || (data[0] & 0x7F) != kG729PayloadType) {
        process.Decode(_channelId, pt, ts, marker, data, length);
        _lastDecodeProcessTimestamp = ts;
        return 0;
    }
    RedBlocks blocks;
    if (!ParseG729Red(data, length, blocks)) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "Channel::OnReceivedPayloadData() malformed RED payload (%d bytes) dropped", length);
        return -1;
    }
    if (blocks.hasRedundant) {
        // Only audio the decode process has not had yet.
        const uint32_t redundantTs = ts - blocks.offset;
        bool wrapped = false;
        if (!ModuleRTPUtility::OldTimestamp(redundantTs, _lastDecodeProcessTimestamp, &wrapped))
            DeliverG729(process, blocks.redundant, blocks.redundantLength, redundantTs, false);
    }
    DeliverG729(process, blocks.primary, blocks.primaryLength, ts, marker);
    return 0;
}

void Channel::SendG729Buffer(bool redAllowed)
{
    const int frames = _g729BufferedFrames;
    const int size = kG729PieceBytes * (frames - 1) + _g729LastFrameLength;
    const uint32_t ts = _g729NewestTimestamp - kG729PieceTimestamps * uint32_t(frames - 1);
    uint8_t payload[12 * kG729PieceBytes];
    for (int i = 0; i < frames; ++i)
        std::memcpy(payload + kG729PieceBytes * i, _g729Frames[i], kG729PieceBytes);
    _g729BufferedFrames = 0;
    if (!redAllowed || !_audioCodingModule->FECStatus() || _redPayloadType < 0) {
        _rtpRtcpModule->SendOutgoingData(kAudioFrameSpeech, kG729PayloadType, ts, payload, uint32_t(size), nullptr,
                                         nullptr, true, 0);
        return;
    }
    if (_g729PrevPrimaryLength > 0) {
        uint8_t red[5 + sizeof _g729PrevPrimary + sizeof payload];
        const int n = BuildG729Red(red, ts - _g729PrevPrimaryTimestamp, _g729PrevPrimary, _g729PrevPrimaryLength,
                                   payload, size);
        _rtpRtcpModule->SendOutgoingData(kAudioFrameSpeech, static_cast<int8_t>(_redPayloadType), ts, red,
                                         uint32_t(n), nullptr, nullptr, true, 0);
    }
    // The first packet waits to leave as the second one's redundancy.
    std::memcpy(_g729PrevPrimary, payload, static_cast<size_t>(size));
    _g729PrevPrimaryLength = static_cast<uint8_t>(size);
    _g729PrevPrimaryTimestamp = ts;
}

int32_t Channel::SendRTPPacket(const int8_t* data, int32_t length)
{
    if (!data || length < 12)
        return -1;
    const uint8_t* packet = reinterpret_cast<const uint8_t*>(data);
    ModuleRTPUtility::RTPHeaderParser parser(packet, static_cast<uint32_t>(length));
    if (parser.RTCP())
        return 0;
    RuveDorRTPHeader header;
    std::memset(&header, 0, sizeof header);
    if (!parser.Parse(header) || header.headerLength > length)
        return -1;
    const int k = length - header.headerLength;
    const uint8_t* payload = packet + header.headerLength;
    if (header.payloadType == kG729PayloadType && k <= kG729PieceBytes &&
        (_g729NewestTimestamp == 0 || header.timestamp == _g729NewestTimestamp + kG729PieceTimestamps)) {
        std::memcpy(_g729Frames[_g729BufferedFrames], payload, static_cast<size_t>(k));
        ++_g729BufferedFrames;
        _g729LastFrameLength = k;
        _g729NewestTimestamp = header.timestamp;
        // A short frame (a silence descriptor) ends the packet.
        if (k != kG729PieceBytes || _g729BufferedFrames >= _g729FramesPerPacket || _g729BufferedFrames >= 12)
            SendG729Buffer(true);
        return 0;
    }
    if (_g729BufferedFrames > 0)
        SendG729Buffer(false);
    _g729BufferedFrames = 0;
    _g729PrevPrimaryLength = 0;
    _g729PrevPrimaryTimestamp = 0;
    _g729NewestTimestamp = 0;
    _g729FramesPerPacket = 3;
    _rtpRtcpModule->SendOutgoingData(kAudioFrameSpeech, static_cast<int8_t>(header.payloadType), header.timestamp,
                                     payload, uint32_t(k), nullptr, nullptr, true, 0);
    return 0;
}

} // namespace voe
} // namespace ruvedor
