// RTCP packet builders of one RTP/RTCP module: each appends one packet to
// the 1500-byte compound buffer at pos and advances pos. Results: 0 written,
// -1 a logical failure (the whole report fails), -2 no room (nothing of
// that packet written). The main lock guards every field; builders take it.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ruvedor {

class BwEstimator;
class CriticalSectionWrapper;
class RTCPModuleOperations;
class RTPSender;
class Transport;

enum {
    kRtcpMaxPacketLength = 1500,
    kRtcpCnameSize = 256,
    kRtcpMaxMixedCnames = 15,
    kRtcpMaxNackFields = 253,
    kRtcpSrHistory = 60,
    kRtcpRetryMs = 100  // a report that could not leave goes again this much later
};

// One entry of a TMMBN set: the SSRC that asked, its bitrate and overhead.
struct RTCPTmmbnEntry {
    uint32_t ssrc;
    uint32_t bitrateKbit;
    uint32_t packetOH;
};

class RTCPSender {
public:
    RTCPSender(int32_t id, bool audio, RtpRtcpClock* clock, RTPSender* rtpSender,
               RTCPModuleOperations* module = nullptr);
    ~RTCPSender();
    RTCPSender(const RTCPSender&) = delete;
    RTCPSender& operator=(const RTCPSender&) = delete;

    // Report composition and timing. Lock order: report, main, estimator; the
    // transport lock only after the main lock is released.
    int32_t Init();
    void ChangeUniqueId(int32_t id);
    int32_t RegisterSendTransport(Transport* outgoingTransport);
    RTCPMethod Status() const;
    // Starts the report clock: the first report 2.5 s (audio) or 0.5 s later.
    int32_t SetRTCPStatus(RTCPMethod method);
    bool Sending() const;
    // Stopping to send with RTCP on sends a BYE.
    int32_t SetSendingStatus(bool sending);
    bool REMB() const;
    int32_t SetREMBStatus(bool enable);
    bool TMMBR() const;
    int32_t SetTMMBRStatus(bool enable);
    bool IJ() const;
    int32_t SetIJStatus(bool enable);
    // The report-interval jitter draws from this instance's generator, seeded
    // from the system's random source so that senders do not report in step;
    // a test or a simulation that wants repeatable intervals seeds it here.
    void SetReportIntervalSeed(uint32_t seed);
    uint32_t NextTimeToSendRTCP() const;
    // Length a multiple of 4; the APP leaves at once in its own report.
    int32_t SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                       uint16_t length);
    int32_t SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit);
    bool SetRemoteBitrateObserver(RtpRemoteBitrateObserver* observer);
    void UpdateRemoteBitrateEstimate(uint32_t bitrate);
    void ReceivedRemb(uint32_t bitrate);
    void SetRemoteBitrate(float bitrate);
    void SetCpuLimitedRemoteBR(int kbit);
    int UpdateOverUseState(const RateControlInput& input, bool& firstOverUse);
    void OnReceiveTMMBN(uint32_t bitrateKbit);
    void OnReceiveEnoughBr(uint32_t bitrate);
    uint32_t CalculateNewTargetBitrate(uint16_t rtt, bool unused = false);
    uint32_t LatestBandwidthEstimate() const;
    bool ValidBitrateEstimate() const;
    bool TimeToSendRTCPReport(bool sendKeyframeBeforeRTP = false) const;
    uint32_t SendTimeOfSendReport(uint32_t sendReport) const;
    int32_t SendRTCP(uint32_t packetTypeFlags, int32_t nackSize = 0, const uint16_t* nackList = nullptr,
                     bool repeat = false, uint64_t pictureID = 0);

    void SetSSRC(uint32_t ssrc);
    void SetRemoteSSRC(uint32_t ssrc);
    // Printable text of at most 255 characters; -1 otherwise.
    int32_t SetCNAME(const char* cName);
    // Copies the CNAME with its terminator into a kRtcpCnameSize buffer.
    int32_t CNAME(char* cName) const;
    int32_t SetNAME(const uint8_t* name, uint8_t length);
    int32_t AddMixedCNAME(uint32_t ssrc, const char* cName);
    int32_t RemoveMixedCNAME(uint32_t ssrc);
    // At most 31 stored blocks; -1 for a 32nd.
    int32_t AddReportBlock(uint32_t ssrc, const RTCPReportBlock* reportBlock);
    int32_t RemoveReportBlock(uint32_t ssrc);
    int32_t SetCameraDelay(int32_t delayMS);
    // More than 15 (or a null list with a count) is refused: -1, nothing stored.
    int32_t SetCSRCs(const uint32_t* csrcs, uint8_t count);
    void SetCSRCStatus(bool include);
    int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC);
    // The REMB bitrate stored last, 0 when none is set.
    uint32_t REMBBitrate() const;
    void SetRTCPVoIPMetrics(const RTCPVoIPMetric* voIPMetric);
    // Restores the first-TMMBN-entry cap and the SR history.
    void ResetForInit();

    // SR history for LSR look-ups, newest first.
    uint32_t LastSendReport(uint32_t* lastRTCPTime) const;

    int32_t BuildSR(uint8_t* rtcpbuffer, uint32_t& pos, uint32_t NTPsec, uint32_t NTPfrac,
                    const RTCPReportBlock* received = nullptr);
    int32_t BuildRR(uint8_t* rtcpbuffer, uint32_t& pos, uint32_t NTPsec, uint32_t NTPfrac,
                    const RTCPReportBlock* received = nullptr);
    int32_t AddReportBlocks(uint8_t* rtcpbuffer, uint32_t& pos, uint8_t& numberOfReportBlocks,
                            const RTCPReportBlock* received, uint32_t NTPsec, uint32_t NTPfrac);
    int32_t BuildSDEC(uint8_t* rtcpbuffer, uint32_t& pos);
    int32_t BuildBYE(uint8_t* rtcpbuffer, uint32_t& pos);
    // data length a multiple of 4 (-1 otherwise).
    int32_t BuildAPP(uint8_t* rtcpbuffer, uint32_t& pos, uint8_t subType, uint32_t name,
                     const uint8_t* data, uint16_t length);
    // nackList sorted ascending.
    int32_t BuildNACK(uint8_t* rtcpbuffer, uint32_t& pos, int32_t nackSize, const uint16_t* nackList);
    int32_t BuildRPSI(uint8_t* rtcpbuffer, uint32_t& pos, uint64_t pictureID, uint8_t payloadType);
    int32_t BuildREMB(uint8_t* rtcpbuffer, uint32_t& pos);
    int32_t BuildTMMBR(uint8_t* rtcpbuffer, uint32_t& pos, uint32_t bitrateKbit, uint32_t packetOH);
    int32_t BuildTMMBN(uint8_t* rtcpbuffer, uint32_t& pos, const std::vector<RTCPTmmbnEntry>* set);
    int32_t BuildVoIPMetric(uint8_t* rtcpbuffer, uint32_t& pos);
    int32_t BuildIJ(uint8_t* rtcpbuffer, uint32_t& pos, uint32_t jitter);
    int32_t BuildPLI(uint8_t* rtcpbuffer, uint32_t& pos);
    int32_t BuildFIR(uint8_t* rtcpbuffer, uint32_t& pos);
    int32_t BuildSLI(uint8_t* rtcpbuffer, uint32_t& pos, uint8_t pictureID);

private:
    struct Prefetched;
    int32_t BuildTMMBRDecision(uint8_t* buf, uint32_t& pos, const Prefetched& pre);
    void SetNextReportTime(uint32_t now, uint32_t bitrateSent);

    int32_t _id;
    const bool _audio;
    RtpRtcpClock* _clock;
    RTPSender* _rtpSender;
    RTCPModuleOperations* _module;
    CriticalSectionWrapper* _critsect;
    CriticalSectionWrapper* _critsectTransport;
    CriticalSectionWrapper* _critsectEstimator;
    // One report at a time: the candidate set is filled outside the main lock.
    CriticalSectionWrapper* _critsectReport;
    // Guards the bitrate observer while it is called: the observer reaches the
    // default module's locks, which hold the main lock of this one's children.
    CriticalSectionWrapper* _critsectObserver;

    RTCPMethod _method = kRtcpOff;
    Transport* _transport = nullptr;
    bool _sending = false;
    bool _tmmbnPending = false;
    bool _rembOn = false;
    bool _rembDataSet = false;
    bool _tmmbrOn = false;
    bool _ijOn = false;
    uint32_t _receivedTmmbnKbit = 0;
    bool _tmmbnReceived = false;
    float _remoteBitrate = 0.0f;
    uint32_t _nextTimeToSendRTCP = 0;
    std::minstd_rand _intervalRandom{std::random_device{}()};
    RtpRemoteBitrateObserver* _bitrateObserver = nullptr;
    TMMBRHelp _tmmbrHelp;
    uint32_t _tmmbrSend = 50000;
    uint32_t _packetOHSend = 0;
    std::unique_ptr<BwEstimator> _bwEstimator;
    bool _tmmbrWaiting = false;
    uint32_t _tmmbrWaitStart = 0;
    bool _appPending = false;
    uint8_t _appSubType = 0;
    uint32_t _appName = 0;
    std::vector<uint8_t> _appData;
    bool _xrPending = false;

    uint32_t _SSRC = 0;
    uint32_t _remoteSSRC = 0;
    std::string _CNAME;
    std::vector<uint8_t> _name;
    std::map<uint32_t, RTCPReportBlock> _reportBlocks;
    std::map<uint32_t, std::string> _csrcCNAMEs;
    int32_t _cameraDelayMS = 0;
    uint32_t _lastSendReport[kRtcpSrHistory] = {};
    uint32_t _lastRTCPTime[kRtcpSrHistory] = {};
    uint8_t _CSRCs = 0;
    uint32_t _CSRC[kRtpCsrcSize] = {};
    bool _includeCSRCs = true;
    uint8_t _sequenceNumberFIR = 0;
    uint32_t _rembBitrate = 0;
    std::vector<uint32_t> _rembSSRC;
    bool _tmmbnFirstCapped = true;
    RTCPVoIPMetric _xrVoIPMetric = {};
};

// Exponent and mantissa of a bitrate for TMMBR/TMMBN (17-bit mantissa) and
// REMB (18-bit mantissa).
void RtcpBitrateExpMantissa(uint32_t bitrate, uint32_t maxMantissa, uint8_t* exp,
                            uint32_t* mantissa);

} // namespace ruvedor
