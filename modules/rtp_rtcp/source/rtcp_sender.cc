#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include "modules/rtp_rtcp/source/remote_rate_control.h"
#include "modules/rtp_rtcp/source/rtcp_module_operations.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <cstring>

namespace ruvedor {

using namespace ModuleRTPUtility;

namespace {

// Room for n more bytes at pos.
bool Room(uint32_t pos, uint32_t n) { return pos + n < kRtcpMaxPacketLength; }

void PutHeader(uint8_t* b, uint32_t& pos, uint8_t first, uint8_t type, uint16_t lengthWords)
{
    b[pos++] = first;
    b[pos++] = type;
    AssignUWord16ToBuffer(b + pos, lengthWords);
    pos += 2;
}

void Put32(uint8_t* b, uint32_t& pos, uint32_t v)
{
    AssignUWord32ToBuffer(b + pos, v);
    pos += 4;
}

void Put16(uint8_t* b, uint32_t& pos, uint16_t v)
{
    AssignUWord16ToBuffer(b + pos, v);
    pos += 2;
}

bool PrintableCname(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7B || c == '%' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

void RtcpBitrateExpMantissa(uint32_t bitrate, uint32_t maxMantissa, uint8_t* exp,
                            uint32_t* mantissa)
{
    uint8_t e = 0;
    for (uint32_t i = 0; i < 64; ++i) {
        if (bitrate <= (maxMantissa << (i % 32))) {
            e = static_cast<uint8_t>(i);
            break;
        }
    }
    *exp = e;
    *mantissa = bitrate >> (e % 32);
}

RTCPSender::RTCPSender(int32_t id, bool audio, RtpRtcpClock* clock, RTPSender* rtpSender,
                       RTCPModuleOperations* module)
    : _id(id),
      _audio(audio),
      _clock(clock),
      _rtpSender(rtpSender),
      _module(module),
      _critsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _critsectTransport(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _critsectEstimator(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _critsectReport(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _critsectObserver(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _bwEstimator(CreateBwEstimator())
{
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTCPSender");
}

RTCPSender::~RTCPSender()
{
    _bwEstimator.reset();
    delete _critsectObserver;
    delete _critsectReport;
    delete _critsectEstimator;
    delete _critsectTransport;
    delete _critsect;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~RTCPSender");
}

void RTCPSender::SetSSRC(uint32_t ssrc)
{
    CriticalSectionScoped lock(_critsect);
    if (_SSRC != 0)
        _nextTimeToSendRTCP = _clock->GetTimeInMS() + 100; // announce the new SSRC soon
    _SSRC = ssrc;
}

void RTCPSender::SetRemoteSSRC(uint32_t ssrc)
{
    CriticalSectionScoped lock(_critsect);
    _remoteSSRC = ssrc;
    CriticalSectionScoped est(_critsectEstimator);
    _bwEstimator->Reset();
}

int32_t RTCPSender::SetCNAME(const char* cName)
{
    if (!cName)
        return -1;
    const size_t length = strlen(cName);
    if (length >= kRtcpCnameSize || !PrintableCname(cName, length))
        return -1;
    CriticalSectionScoped lock(_critsect);
    _CNAME.assign(cName, length);
    return 0;
}

int32_t RTCPSender::CNAME(char* cName) const
{
    if (!cName)
        return -1;
    CriticalSectionScoped lock(_critsect);
    memcpy(cName, _CNAME.c_str(), _CNAME.size() + 1);
    return 0;
}

int32_t RTCPSender::SetNAME(const uint8_t* name, uint8_t length)
{
    if (!name && length)
        return -1;
    CriticalSectionScoped lock(_critsect);
    _name.assign(name, name + length);
    return 0;
}

int32_t RTCPSender::AddMixedCNAME(uint32_t ssrc, const char* cName)
{
    if (!cName)
        return -1;
    const size_t length = strlen(cName);
    if (length >= kRtcpCnameSize || !PrintableCname(cName, length))
        return -1;
    CriticalSectionScoped lock(_critsect);
    if (_csrcCNAMEs.size() >= kRtcpMaxMixedCnames && !_csrcCNAMEs.count(ssrc))
        return -1;
    _csrcCNAMEs[ssrc].assign(cName, length);
    return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t ssrc)
{
    CriticalSectionScoped lock(_critsect);
    return _csrcCNAMEs.erase(ssrc) ? 0 : -1;
}

int32_t RTCPSender::AddReportBlock(uint32_t ssrc, const RTCPReportBlock* reportBlock)
{
    CriticalSectionScoped lock(_critsect);
    if (!reportBlock || (_reportBlocks.size() >= kRtpMaxReportBlocks && !_reportBlocks.count(ssrc))) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "AddReportBlock");
        return -1;
    }
    _reportBlocks[ssrc] = *reportBlock;
    return 0;
}

int32_t RTCPSender::RemoveReportBlock(uint32_t ssrc)
{
    CriticalSectionScoped lock(_critsect);
    return _reportBlocks.erase(ssrc) ? 0 : -1;
}

int32_t RTCPSender::SetCameraDelay(int32_t delayMS)
{
    if (delayMS > 1000 || delayMS < -1000) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                   "%s invalid argument, delay can't be larger than 1 sec", "SetCameraDelay");
        return -1;
    }
    CriticalSectionScoped lock(_critsect);
    _cameraDelayMS = delayMS;
    return 0;
}

int32_t RTCPSender::SetCSRCs(const uint32_t* csrcs, uint8_t count)
{
    if (count > kRtpCsrcSize || (count > 0 && !csrcs)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SetCSRCs");
        return -1;
    }
    CriticalSectionScoped lock(_critsect);
    _CSRCs = count;
    for (int i = 0; i < _CSRCs; ++i)
        _CSRC[i] = csrcs[i];
    return 0;
}

void RTCPSender::SetCSRCStatus(bool include)
{
    CriticalSectionScoped lock(_critsect);
    _includeCSRCs = include;
}

int32_t RTCPSender::SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC)
{
    if (numberOfSSRC && !SSRC)
        return -1;
    CriticalSectionScoped lock(_critsect);
    _rembBitrate = bitrate;
    _rembSSRC.assign(SSRC, SSRC + numberOfSSRC);
    _rembDataSet = true;
    return 0;
}

uint32_t RTCPSender::REMBBitrate() const
{
    CriticalSectionScoped lock(_critsect);
    return _rembDataSet ? _rembBitrate : 0;
}

void RTCPSender::SetRTCPVoIPMetrics(const RTCPVoIPMetric* voIPMetric)
{
    CriticalSectionScoped lock(_critsect);
    _xrVoIPMetric = *voIPMetric;
    _xrPending = true;
}

void RTCPSender::ResetForInit()
{
    CriticalSectionScoped lock(_critsect);
    _tmmbnFirstCapped = true;
    memset(_lastSendReport, 0, sizeof(_lastSendReport));
    memset(_lastRTCPTime, 0, sizeof(_lastRTCPTime));
}

uint32_t RTCPSender::LastSendReport(uint32_t* lastRTCPTime) const
{
    CriticalSectionScoped lock(_critsect);
    if (lastRTCPTime)
        *lastRTCPTime = _lastRTCPTime[0];
    return _lastSendReport[0];
}

int32_t RTCPSender::BuildSR(uint8_t* rtcpbuffer, uint32_t& pos, uint32_t NTPsec, uint32_t NTPfrac,
                            const RTCPReportBlock* received)
{
    if (!Room(pos, 52)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "BuildSR");
        return -2;
    }
    // Read before the main lock: the RTP sender's locks are never taken inside it.
    const uint32_t packetCount = _rtpSender ? _rtpSender->Packets() : 0;
    const uint32_t octetCount = _rtpSender ? _rtpSender->Bytes() : 0;
    const uint32_t frequency = _rtpSender ? static_cast<uint32_t>(_rtpSender->SendPayloadFrequency()) : 8000;
    CriticalSectionScoped lock(_critsect);
    const uint32_t start = pos;

    memmove(_lastSendReport + 1, _lastSendReport, (kRtcpSrHistory - 1) * sizeof(uint32_t));
    memmove(_lastRTCPTime + 1, _lastRTCPTime, (kRtcpSrHistory - 1) * sizeof(uint32_t));
    _lastRTCPTime[0] = ConvertNTPTimeToMS(NTPsec, NTPfrac);

    // Earlier by the camera delay, so lip sync accounts for capture latency.
    uint32_t sec = NTPsec, frac = NTPfrac;
    if (_cameraDelayMS >= 0) {
        const uint32_t delta = static_cast<uint32_t>(_cameraDelayMS) * 4294967u;
        if (frac < delta)
            sec--;
        frac -= delta;
    } else {
        const uint32_t delta = static_cast<uint32_t>(-_cameraDelayMS) * 4294967u;
        if (frac > 0xFFFFFFFFu - delta)
            sec++;
        frac += delta;
    }
    _lastSendReport[0] = (sec << 16) | (frac >> 16);

    uint32_t rtpTime;
    if (_audio)
        rtpTime = GetCurrentRTP(_clock, frequency);
    else
        rtpTime = sec * 90000 + (frac / 429496) * 9;

    PutHeader(rtcpbuffer, pos, 0x80, 200, 0);
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, sec);
    Put32(rtcpbuffer, pos, frac);
    Put32(rtcpbuffer, pos, rtpTime);
    Put32(rtcpbuffer, pos, packetCount);
    Put32(rtcpbuffer, pos, octetCount);

    uint8_t numberOfReportBlocks = 0;
    const int32_t ret = AddReportBlocks(rtcpbuffer, pos, numberOfReportBlocks, received, NTPsec, NTPfrac);
    if (ret < 0)
        return ret;
    rtcpbuffer[start] = static_cast<uint8_t>(0x80 + numberOfReportBlocks);
    AssignUWord16ToBuffer(rtcpbuffer + start + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
    return 0;
}

int32_t RTCPSender::BuildRR(uint8_t* rtcpbuffer, uint32_t& pos, uint32_t NTPsec, uint32_t NTPfrac,
                            const RTCPReportBlock* received)
{
    if (!Room(pos, 32))
        return -2;
    CriticalSectionScoped lock(_critsect);
    const uint32_t start = pos;
    PutHeader(rtcpbuffer, pos, 0x80, 201, 0);
    Put32(rtcpbuffer, pos, _SSRC);
    uint8_t numberOfReportBlocks = 0;
    const int32_t ret = AddReportBlocks(rtcpbuffer, pos, numberOfReportBlocks, received, NTPsec, NTPfrac);
    if (ret < 0)
        return ret;
    rtcpbuffer[start] = static_cast<uint8_t>(0x80 + numberOfReportBlocks);
    AssignUWord16ToBuffer(rtcpbuffer + start + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
    return 0;
}

int32_t RTCPSender::AddReportBlocks(uint8_t* rtcpbuffer, uint32_t& pos,
                                    uint8_t& numberOfReportBlocks, const RTCPReportBlock* received,
                                    uint32_t NTPsec, uint32_t NTPfrac)
{
    CriticalSectionScoped lock(_critsect);
    // The report count is 5 bits: the own block and at most 30 stored, or 31 stored.
    const size_t storedLimit = received ? kRtpMaxReportBlocks - 1 : kRtpMaxReportBlocks;
    const size_t stored = _reportBlocks.size() < storedLimit ? _reportBlocks.size() : storedLimit;
    const uint32_t need = 24u * static_cast<uint32_t>(stored + (received ? 1 : 0));
    if (need && !Room(pos, need)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "AddReportBlocks");
        return -1;
    }
    numberOfReportBlocks = static_cast<uint8_t>(stored);
    auto writeBlock = [&](uint32_t sourceSSRC, const RTCPReportBlock& b) {
        Put32(rtcpbuffer, pos, sourceSSRC);
        rtcpbuffer[pos++] = b.fractionLost;
        AssignUWord24ToBuffer(rtcpbuffer + pos, b.cumulativeLost);
        pos += 3;
        Put32(rtcpbuffer, pos, b.extendedHighSeqNum);
        Put32(rtcpbuffer, pos, b.jitter);
        Put32(rtcpbuffer, pos, b.lastSR);
        Put32(rtcpbuffer, pos, b.delaySinceLastSR);
    };
    if (received) {
        numberOfReportBlocks++;
        _lastRTCPTime[0] = ConvertNTPTimeToMS(NTPsec, NTPfrac);
        writeBlock(_remoteSSRC, *received);
    }
    size_t written = 0;
    for (const auto& [ssrc, block] : _reportBlocks) {
        if (written++ == stored)
            break;
        writeBlock(ssrc, block);
    }
    return 0;
}

int32_t RTCPSender::BuildSDEC(uint8_t* rtcpbuffer, uint32_t& pos)
{
    CriticalSectionScoped lock(_critsect);
    const uint32_t cnameLength = static_cast<uint32_t>(_CNAME.size());
    if (!Room(pos, 12 + cnameLength)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "BuildSDEC");
        return -2;
    }
    // Whole packet size first: mixed chunks must fit too, or nothing is written.
    auto chunkSize = [](uint32_t items) { return (4 + items) + (4 - (4 + items) % 4); };
    uint32_t total = 4 + chunkSize(2 + cnameLength + (_name.empty() ? 0 : 2 + static_cast<uint32_t>(_name.size())));
    for (const auto& kv : _csrcCNAMEs)
        total += chunkSize(2 + static_cast<uint32_t>(kv.second.size()));
    if (!Room(pos, total))
        return -2;

    const uint32_t start = pos;
    PutHeader(rtcpbuffer, pos, static_cast<uint8_t>(0x81 + _csrcCNAMEs.size()), 202, 0);
    auto writeChunk = [&](uint32_t ssrc, const std::string& cname, const std::vector<uint8_t>* name) {
        const uint32_t chunkStart = pos;
        Put32(rtcpbuffer, pos, ssrc);
        rtcpbuffer[pos++] = 1;
        rtcpbuffer[pos++] = static_cast<uint8_t>(cname.size());
        memcpy(rtcpbuffer + pos, cname.data(), cname.size());
        pos += static_cast<uint32_t>(cname.size());
        if (name && !name->empty()) {
            rtcpbuffer[pos++] = 2;
            rtcpbuffer[pos++] = static_cast<uint8_t>(name->size());
            memcpy(rtcpbuffer + pos, name->data(), name->size());
            pos += static_cast<uint32_t>(name->size());
        }
        // One to four zero bytes: the item list end and the padding.
        const uint32_t padding = 4 - (pos - chunkStart) % 4;
        memset(rtcpbuffer + pos, 0, padding);
        pos += padding;
    };
    writeChunk(_SSRC, _CNAME, &_name);
    for (const auto& [ssrc, cname] : _csrcCNAMEs)
        writeChunk(ssrc, cname, nullptr);
    AssignUWord16ToBuffer(rtcpbuffer + start + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
    return 0;
}

int32_t RTCPSender::BuildBYE(uint8_t* rtcpbuffer, uint32_t& pos)
{
    if (!Room(pos, 8))
        return -2;
    CriticalSectionScoped lock(_critsect);
    const uint8_t csrcs = _includeCSRCs ? _CSRCs : 0;
    if (!Room(pos, 8 + 4u * csrcs))
        return -2;
    PutHeader(rtcpbuffer, pos, static_cast<uint8_t>(0x80 + 1 + csrcs), 203,
              static_cast<uint16_t>(1 + csrcs));
    Put32(rtcpbuffer, pos, _SSRC);
    for (int i = 0; i < csrcs; ++i)
        Put32(rtcpbuffer, pos, _CSRC[i]);
    return 0;
}

int32_t RTCPSender::BuildAPP(uint8_t* rtcpbuffer, uint32_t& pos, uint8_t subType, uint32_t name,
                             const uint8_t* data, uint16_t length)
{
    if (length % 4 != 0 || subType > 31 || (length && !data))
        return -1;
    if (!Room(pos, 12u + length)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "BuildAPP");
        return -2;
    }
    CriticalSectionScoped lock(_critsect);
    PutHeader(rtcpbuffer, pos, static_cast<uint8_t>(0x80 + subType), 204,
              static_cast<uint16_t>(length / 4 + 2));
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, name);
    if (length)
        memcpy(rtcpbuffer + pos, data, length);
    pos += length;
    return 0;
}

int32_t RTCPSender::BuildNACK(uint8_t* rtcpbuffer, uint32_t& pos, int32_t nackSize,
                              const uint16_t* nackList)
{
    if (!Room(pos, 16)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "BuildNACK");
        return -2;
    }
    if (nackSize > 0 && !nackList)
        return -1;
    CriticalSectionScoped lock(_critsect);
    const uint32_t start = pos;
    rtcpbuffer[pos++] = 0x81;
    rtcpbuffer[pos++] = 205;
    rtcpbuffer[pos++] = 0;
    const uint32_t lengthPos = pos++;
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, _remoteSSRC);
    int entries = 0;
    int i = 0;
    while (i < nackSize && entries < kRtcpMaxNackFields) {
        const uint16_t pid = nackList[i++];
        uint16_t blp = 0;
        const uint32_t limit = (static_cast<uint32_t>(pid) + 16) % 65536;
        while (i < nackSize) {
            const uint16_t id = nackList[i];
            if (id >= limit || (limit > 65280 && id < 4095))
                break;
            const uint16_t bit = static_cast<uint16_t>(id - pid - 1);
            if (bit >= 16)
                break;   // duplicate or out-of-order id: starts its own entry
            blp = static_cast<uint16_t>(blp | (1u << bit));
            ++i;
        }
        Put16(rtcpbuffer, pos, pid);
        Put16(rtcpbuffer, pos, blp);
        ++entries;
        if (!Room(pos, 4))
            break;   // the list is cut; what was written is a whole packet
    }
    rtcpbuffer[lengthPos] = static_cast<uint8_t>(2 + entries);
    (void)start;
    return 0;
}

int32_t RTCPSender::BuildRPSI(uint8_t* rtcpbuffer, uint32_t& pos, uint64_t pictureID,
                              uint8_t payloadType)
{
    if (!Room(pos, 24))
        return -2;
    CriticalSectionScoped lock(_critsect);
    uint32_t groups = 1;
    for (uint64_t v = pictureID >> 7; v != 0; v >>= 7)
        ++groups;
    const uint32_t fciBytes = (2 + groups + 3) & ~3u;
    const uint8_t paddingBytes = static_cast<uint8_t>(fciBytes - 2 - groups);
    PutHeader(rtcpbuffer, pos, 0x83, 206, static_cast<uint16_t>(2 + fciBytes / 4));
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, _remoteSSRC);
    rtcpbuffer[pos++] = static_cast<uint8_t>(paddingBytes * 8);
    rtcpbuffer[pos++] = payloadType;
    for (uint32_t g = groups; g-- > 0;) {
        uint8_t byte = static_cast<uint8_t>((pictureID >> (7 * g)) & 0x7F);
        if (g != 0)
            byte |= 0x80;
        rtcpbuffer[pos++] = byte;
    }
    memset(rtcpbuffer + pos, 0, paddingBytes);
    pos += paddingBytes;
    return 0;
}

int32_t RTCPSender::BuildREMB(uint8_t* rtcpbuffer, uint32_t& pos)
{
    CriticalSectionScoped lock(_critsect);
    const uint32_t n = static_cast<uint32_t>(_rembSSRC.size());
    if (n > 255 || !Room(pos, 20 + 4 * n))
        return -2;
    rtcpbuffer[pos++] = 0x8F;
    rtcpbuffer[pos++] = 206;
    rtcpbuffer[pos++] = 0;
    rtcpbuffer[pos++] = static_cast<uint8_t>(4 + n);
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, 0);
    memcpy(rtcpbuffer + pos, "REMB", 4);
    pos += 4;
    rtcpbuffer[pos++] = static_cast<uint8_t>(n);
    uint8_t exp;
    uint32_t mantissa;
    RtcpBitrateExpMantissa(_rembBitrate, 0x3FFFF, &exp, &mantissa);
    rtcpbuffer[pos++] = static_cast<uint8_t>((exp << 2) | ((mantissa >> 16) & 0x03));
    Put16(rtcpbuffer, pos, static_cast<uint16_t>(mantissa));
    for (uint32_t ssrc : _rembSSRC)
        Put32(rtcpbuffer, pos, ssrc);
    return 0;
}

namespace {

void PutTmmbItem(uint8_t* b, uint32_t& pos, uint32_t ssrc, uint32_t bitrateBps, uint32_t packetOH)
{
    uint8_t exp;
    uint32_t mantissa;
    RtcpBitrateExpMantissa(bitrateBps, 0x1FFFF, &exp, &mantissa);
    Put32(b, pos, ssrc);
    b[pos++] = static_cast<uint8_t>((exp << 2) | ((mantissa >> 15) & 0x03));
    b[pos++] = static_cast<uint8_t>(mantissa >> 7);
    b[pos++] = static_cast<uint8_t>(((mantissa & 0x7F) << 1) | ((packetOH >> 8) & 0x01));
    b[pos++] = static_cast<uint8_t>(packetOH);
}

} // namespace

int32_t RTCPSender::BuildTMMBR(uint8_t* rtcpbuffer, uint32_t& pos, uint32_t bitrateKbit,
                               uint32_t packetOH)
{
    if (!Room(pos, 20))
        return -2;
    CriticalSectionScoped lock(_critsect);
    PutHeader(rtcpbuffer, pos, 0x83, 205, 4);
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, 0);
    PutTmmbItem(rtcpbuffer, pos, _remoteSSRC, bitrateKbit * 1000, packetOH);
    return 0;
}

int32_t RTCPSender::BuildTMMBN(uint8_t* rtcpbuffer, uint32_t& pos,
                               const std::vector<RTCPTmmbnEntry>* set)
{
    if (!set)
        return -1;
    uint32_t entries = 0;
    for (const auto& e : *set)
        if (e.bitrateKbit != 0)
            ++entries;
    if (!Room(pos, 12 + 8 * entries)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "BuildTMMBN");
        return -2;
    }
    const uint32_t targetBps = _rtpSender ? _rtpSender->TargetSendBitrateKbit() * 1000u : 0;
    CriticalSectionScoped lock(_critsect);
    PutHeader(rtcpbuffer, pos, 0x84, 205, static_cast<uint16_t>(2 + 2 * entries));
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, 0);
    for (const auto& e : *set) {
        if (e.bitrateKbit == 0)
            continue;
        uint32_t bitrate = e.bitrateKbit * 1000;
        if (_tmmbnFirstCapped) {
            _tmmbnFirstCapped = false;
            if (bitrate > targetBps)
                bitrate = targetBps;
        }
        PutTmmbItem(rtcpbuffer, pos, e.ssrc, bitrate, e.packetOH);
    }
    return 0;
}

int32_t RTCPSender::BuildVoIPMetric(uint8_t* rtcpbuffer, uint32_t& pos)
{
    if (!Room(pos, 44))
        return -2;
    CriticalSectionScoped lock(_critsect);
    const RTCPVoIPMetric& m = _xrVoIPMetric;
    PutHeader(rtcpbuffer, pos, 0x80, 207, 10);
    Put32(rtcpbuffer, pos, _SSRC);
    rtcpbuffer[pos++] = 7;
    rtcpbuffer[pos++] = 0;
    Put16(rtcpbuffer, pos, 8);
    Put32(rtcpbuffer, pos, _remoteSSRC);
    const uint8_t head[4] = {m.lossRate, m.discardRate, m.burstDensity, m.gapDensity};
    memcpy(rtcpbuffer + pos, head, 4);
    pos += 4;
    Put16(rtcpbuffer, pos, m.burstDuration);
    Put16(rtcpbuffer, pos, m.gapDuration);
    Put16(rtcpbuffer, pos, m.roundTripDelay);
    Put16(rtcpbuffer, pos, m.endSystemDelay);
    const uint8_t mid[10] = {m.signalLevel, m.noiseLevel, m.RERL, m.Gmin, m.Rfactor,
                             m.extRfactor, m.MOSLQ, m.MOSCQ, m.RXconfig, 0};
    memcpy(rtcpbuffer + pos, mid, 10);
    pos += 10;
    Put16(rtcpbuffer, pos, m.JBnominal);
    Put16(rtcpbuffer, pos, m.JBmax);
    Put16(rtcpbuffer, pos, m.JBabsMax);
    return 0;
}

int32_t RTCPSender::BuildIJ(uint8_t* rtcpbuffer, uint32_t& pos, uint32_t jitter)
{
    if (!Room(pos, 8))
        return -2;
    PutHeader(rtcpbuffer, pos, 0x81, 195, 1);
    Put32(rtcpbuffer, pos, jitter);
    return 0;
}

int32_t RTCPSender::BuildPLI(uint8_t* rtcpbuffer, uint32_t& pos)
{
    if (!Room(pos, 12))
        return -2;
    CriticalSectionScoped lock(_critsect);
    PutHeader(rtcpbuffer, pos, 0x81, 206, 2);
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, _remoteSSRC);
    return 0;
}

int32_t RTCPSender::BuildFIR(uint8_t* rtcpbuffer, uint32_t& pos)
{
    if (!Room(pos, 20))
        return -2;
    CriticalSectionScoped lock(_critsect);
    PutHeader(rtcpbuffer, pos, 0x84, 206, 4);
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, 0);
    Put32(rtcpbuffer, pos, _remoteSSRC);
    rtcpbuffer[pos++] = _sequenceNumberFIR++;
    rtcpbuffer[pos++] = 0;
    rtcpbuffer[pos++] = 0;
    rtcpbuffer[pos++] = 0;
    return 0;
}

int32_t RTCPSender::BuildSLI(uint8_t* rtcpbuffer, uint32_t& pos, uint8_t pictureID)
{
    if (!Room(pos, 16))
        return -2;
    CriticalSectionScoped lock(_critsect);
    PutHeader(rtcpbuffer, pos, 0x82, 206, 3);
    Put32(rtcpbuffer, pos, _SSRC);
    Put32(rtcpbuffer, pos, _remoteSSRC);
    Put32(rtcpbuffer, pos, (0u << 19) | (8191u << 6) | (pictureID & 0x3F));
    return 0;
}

} // namespace ruvedor
