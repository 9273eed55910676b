// The receiving half of RTCP for one RTP/RTCP module: per-SSRC records of
// reports, RTT, loss history, FIR and TMMBR state, and the calls back into
// the module and the application after each datagram.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/lost_recorder.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ruvedor {

class RTCPModuleOperations;

struct RTCPSenderInfo {
    uint32_t NTPseconds;
    uint32_t NTPfraction;
    uint32_t RTPtimeStamp;
    uint32_t sendPacketCount;
    uint32_t sendOctetCount;
};

namespace RTCPHelp {

struct RTCPReportBlockInformation {
    explicit RTCPReportBlockInformation(RtpRtcpClock* clock) : lossRecorder(clock) {}
    RTCPReportBlock remoteReceiveBlock = {};
    uint32_t remoteMaxJitter = 0;
    LostRecorder lossRecorder;
    uint16_t RTT = 0, minRTT = 0, maxRTT = 0, avgRTT = 0;
    uint32_t numAverageCalcs = 0;
    uint64_t rttSum = 0;   // of the samples since the start or the last reset
    uint32_t lastRTTTime = 0;
};

struct RTCPReceiveInformation {
    uint32_t lastTimeReceived = 0;
    int32_t lastFIRSequenceNumber = -1;
    uint32_t lastFIRRequest = 0;
    TMMBRSet TmmbnBoundingSet;
    TMMBRSet TmmbrSet;
    std::vector<uint32_t> tmmbrSetTimeouts;
    bool readyForDelete = false;

    void VerifyAndAllocateTMMBRSet(uint32_t n);
    void InsertTMMBRItem(uint32_t senderSSRC, const RTCPUtility::RTCPPacketRTPFBTMMBRItem& item,
                         uint32_t now);
    // Copies the live requests to the candidates from index; drops expired ones.
    int32_t GetTMMBRSet(uint32_t sourceIdx, uint32_t targetIdx, TMMBRSet* candidateSet,
                        uint32_t now);
    void VerifyAndAllocateBoundingSet(uint32_t n);
};

// The sequence numbers one NACK asks for, at most 256, held in place so that
// a report allocates nothing.
class NackSequenceNumbers {
public:
    static constexpr uint16_t kCapacity = 256;
    void clear() { _size = 0; }
    void push_back(uint16_t id) { _ids[_size++] = id; }
    uint16_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    uint16_t back() const { return _ids[_size - 1]; }
    const uint16_t* data() const { return _ids; }

private:
    uint16_t _size = 0;
    uint16_t _ids[kCapacity];
};

struct RTCPPacketInformation {
    void ResetNACKPacketIdArray() { nackSequenceNumbers.clear(); }
    void AddNACKPacket(uint16_t id)
    {
        if (nackSequenceNumbers.size() < NackSequenceNumbers::kCapacity)
            nackSequenceNumbers.push_back(id);
    }
    void AddApplicationData(const uint8_t* data, uint16_t length);
    void AddReportInfo(uint8_t fraction, uint16_t rtt, uint32_t extHighSeq, uint32_t j);

    uint32_t rtcpPacketTypeFlags = 0;
    uint32_t remoteSSRC = 0;
    NackSequenceNumbers nackSequenceNumbers;
    uint8_t applicationSubType = 0;
    uint32_t applicationName = 0;
    std::vector<uint8_t> applicationData;
    std::vector<uint8_t> sdesName;
    bool reportInfoPresent = false;
    uint8_t fractionLost = 0;
    uint16_t roundTripTime = 0;
    uint32_t lastReceivedExtendedHighSeqNum = 0;
    uint32_t jitter = 0;
    uint32_t interArrivalJitter = 0;
    uint8_t sliPictureId = 0;
    uint64_t rpsiPictureId = 0;
    uint32_t receiverEstimatedMaxBitrate = 0;
    bool haveVoIPMetric = false;
    RTCPVoIPMetric VoIPMetric = {};
};

} // namespace RTCPHelp

class RTCPReceiver : public TMMBRHelp {
public:
    RTCPReceiver(int32_t id, bool audio, RtpRtcpClock* clock, RTCPModuleOperations* module);
    ~RTCPReceiver() override;

    void ChangeUniqueId(int32_t id);
    RTCPMethod Status() const;
    int32_t SetRTCPStatus(RTCPMethod method);
    uint32_t LastReceived() const;
    void SetSSRC(uint32_t ssrc);
    int32_t SetRemoteSSRC(uint32_t ssrc);
    void SetPacketTimeout(uint32_t timeoutMS);
    int32_t RegisterIncomingRTCPCallback(RtcpFeedback* feedback);
    int32_t RegisterIncomingVideoCallback(RtpVideoFeedback* feedback);

    int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                uint16_t* maxRTT) const;
    uint16_t RTT() const;
    int32_t SetRTT(uint16_t rtt);
    int32_t ResetRTT(uint32_t remoteSSRC);
    int32_t NTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac, uint32_t* rtcpArrivalSecs,
                uint32_t* rtcpArrivalFrac) const;
    int32_t SenderInfoReceived(RTCPSenderInfo* senderInfo) const;
    int32_t SenderAverageLost(uint32_t remoteSSRC, uint32_t& percent, int windowMs) const;
    int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const;
    int32_t CNAME(uint32_t remoteSSRC, char* cName) const;
    int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec);

    int32_t IncomingRTCPPacket(RTCPHelp::RTCPPacketInformation& info,
                               RTCPUtility::RTCPParserV2* parser);
    void TriggerCallbacksFromRTCPPacket(RTCPHelp::RTCPPacketInformation& info);
    // A report block that a parent module passes on.
    void HandleReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC);
    int32_t UpdateTMMBR();
    int32_t TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet);
    bool UpdateRTCPReceiveInformationTimers();
    void PacketTimeout();
    void UpdateLipSync(int32_t audioVideoOffset) const;

    void OnReceivedIntraFrameRequest(FrameType frameType, uint8_t streamIdx) const;
    void OnReceivedSvcLevelRequest(uint8_t streamIdx, const uint8_t* request, uint8_t* reply) const;
    void OnReceivedSliceLossIndication(uint8_t pitureID) const;
    void OnReceivedReferencePictureSelectionIndication(uint64_t pitureID) const;

private:
    struct Cname {
        std::string cname;
        std::vector<uint8_t> name;
    };
    using Parser = RTCPUtility::RTCPParserV2;
    RTCPHelp::RTCPReceiveInformation* ReceiveInformation(uint32_t ssrc);
    void HandleSenderReceiverReport(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void HandleReportBlockItems(const RTCPUtility::RTCPPacketReportBlockItem* items, uint32_t n,
                                RTCPHelp::RTCPPacketInformation& info, uint32_t remoteSSRC);
    void HandleOwnReportBlock(const RTCPUtility::RTCPPacketReportBlockItem& rb, uint32_t sendTime,
                              RTCPHelp::RTCPPacketInformation& info, uint32_t remoteSSRC);
    static RTCPReportBlock ToReportBlock(const RTCPUtility::RTCPPacketReportBlockItem& rb,
                                         uint32_t remoteSSRC);
    void HandleSDES(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void HandleBYE(Parser& p);
    void HandleNACK(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void HandleTMMB(Parser& p, RTCPHelp::RTCPPacketInformation& info, bool tmmbn);
    void HandleFIR(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void HandleSLI(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void HandleRPSI(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void HandlePsfbApp(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void HandleAPP(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void HandleXR(Parser& p, RTCPHelp::RTCPPacketInformation& info);
    void StoreReportBlock(const RTCPReportBlock& block, uint32_t remoteSSRC,
                          RTCPHelp::RTCPReportBlockInformation** out);

    int32_t _id;
    const bool _audio;
    RtpRtcpClock* _clock;
    RTCPModuleOperations* _module;
    CriticalSectionWrapper* _critsectCallbacks;
    CriticalSectionWrapper* _critsect;
    RtcpFeedback* _cbRtcpFeedback = nullptr;
    RtpVideoFeedback* _cbVideoFeedback = nullptr;

    RTCPMethod _method = kRtcpOff;
    uint32_t _lastReceived = 0;
    uint32_t _noRtcpTimerStart = 0;
    uint32_t _SSRC = 0;
    uint32_t _remoteSSRC = 0;
    RTCPSenderInfo _remoteSenderInfo = {};
    uint32_t _lastReceivedSRNTPsecs = 0;
    uint32_t _lastReceivedSRNTPfrac = 0;
    uint16_t _lastNackListSize = 0;
    uint16_t _lastNackId = 0;
    uint32_t _lastNackTime = 0;
    std::map<uint32_t, std::unique_ptr<RTCPHelp::RTCPReportBlockInformation>> _reportBlocks;
    std::map<uint32_t, std::unique_ptr<RTCPHelp::RTCPReceiveInformation>> _receivedInfo;
    std::map<uint32_t, Cname> _receivedCnames;
    uint32_t _packetTimeOutMS = 0;
    uint16_t _rtt = 0;
};

} // namespace ruvedor
