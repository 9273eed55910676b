// A recording stand-in for the RTP/RTCP module behind the RTCP sender,
// receiver and bandwidth manager: answers are settable, calls are kept.
#pragma once

#include "modules/rtp_rtcp/source/rtcp_module_operations.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <mutex>
#include <string>
#include <vector>

namespace rtptest {

// Answers the RTCP code's calls into its module from plain public fields and records the
// notifications that come back. A test sets the answer fields, runs the code under test, then
// reads the recorded containers and counters. Queries read the fields at the moment of the call,
// so a change between two calls shows in the next answer. Recording never feeds back into the
// answers: a set stored through SetTMMBN does not appear in BoundingSet. Notifications are spread
// over separate containers, so relative order is known only within one of them.
struct TmmbrEntry {
    uint32_t bitrateKbit;
    uint32_t overhead;
    uint32_t ssrc;
};

class FakeRtcpModule : public ruvedor::RTCPModuleOperations {
public:
    // Answers.
    bool haveStatistics = false;
    uint8_t fractionLost = 0;
    uint32_t cumulativeLost = 0, extendedHighSeqNum = 0, jitter = 0;
    bool haveSR = false;
    uint32_t srArrivalSecs = 0, srArrivalFrac = 0, remoteSR = 0;
    uint32_t bitrateSent = 0;
    int32_t payloadType = 100;
    std::vector<TmmbrEntry> announced; // the remote side's bounding set
    // False makes BoundingSet fail with -1, while true with an empty list gives 0.
    bool announcedExists = true;
    uint16_t rtt = 0;
    uint32_t sendTimeOfSR = 0;

    // Calls.
    std::vector<std::string> calls;
    std::vector<std::pair<int, int>> bwStatus;
    std::vector<uint32_t> tmmbnReceived, enoughBr, remb, bwUpdates;
    std::vector<std::vector<uint16_t>> nacks;
    std::vector<std::vector<TmmbrEntry>> tmmbnSet;
    std::vector<ruvedor::RTCPReportBlock> defaultBlocks;
    int intraRequests = 0, lossUpdates = 0, timeouts = 0;

    int32_t ReportBlockStatistics(uint8_t* f, uint32_t* c, uint32_t* e, uint32_t* j,
                                  uint32_t* jt) override
    {
        // Logged before the check, so a refused query is recorded too; on -1 the outputs keep the
        // caller's values.
        note("ReportBlockStatistics");
        if (!haveStatistics)
            return -1;
        *f = fractionLost;
        *c = cumulativeLost;
        *e = extendedHighSeqNum;
        *j = jitter;
        *jt = 0;
        return 0;
    }
    int32_t LastReceivedNTP(uint32_t& s, uint32_t& f, uint32_t& r) override
    {
        if (!haveSR)
            return -1;
        s = srArrivalSecs;
        f = srArrivalFrac;
        r = remoteSR;
        return 0;
    }
    uint32_t BitrateSent() override { return bitrateSent; }
    int32_t ReceivePayloadType() override { return payloadType; }
    int32_t BoundingSet(bool& owner, ruvedor::TMMBRSet* set) override
    {
        // Cleared first, so the caller gets a defined value on the early returns as well, where
        // the set stays untouched.
        owner = false;
        if (!announcedExists)
            return -1;
        if (announced.empty())
            return 0;
        // One entry more than needed is requested; lengthOfSet below gives the real count, so two
        // announced entries ask for 3 and report 2.
        set->VerifyAndAllocateSet(static_cast<uint32_t>(announced.size() + 1));
        for (size_t i = 0; i < announced.size(); ++i) {
            set->ptrTmmbrSet[i] = announced[i].bitrateKbit;
            set->ptrPacketOHSet[i] = announced[i].overhead;
            set->ptrSsrcSet[i] = announced[i].ssrc;
            // One match is enough, wherever it stands in the list. With ownSsrc left at 0, an
            // entry whose ssrc is 0 counts as owned.
            owner = owner || announced[i].ssrc == ownSsrc;
        }
        set->lengthOfSet = static_cast<uint32_t>(announced.size());
        return static_cast<int32_t>(announced.size());
    }
    // Only the first output is written; the other three keep what the caller put there.
    int32_t RTT(uint32_t, uint16_t* r, uint16_t*, uint16_t*, uint16_t*) override
    {
        *r = rtt;
        return 0;
    }
    void OnBwSatusChanged(ruvedor::NetworkDirection d, ruvedor::NetwBandwidthStatus s) override
    {
        std::lock_guard<std::mutex> lock(m);
        bwStatus.emplace_back(d, s);
    }
    void HandleDefaultModuleReportBlock(const ruvedor::RTCPReportBlock& b, uint32_t) override
    {
        defaultBlocks.push_back(b);
    }
    uint32_t SendTimeOfSendReport(uint32_t) override { return sendTimeOfSR; }
    void OnReceiveTMMBN(uint32_t k) override { tmmbnReceived.push_back(k); }
    void OnReceiveEnoughBr(uint32_t b) override { enoughBr.push_back(b); }
    void OnReceivedEstimatedMaxBitrate(uint32_t b) override { remb.push_back(b); }
    void OnPacketLossStatisticsUpdate(uint8_t, uint16_t, uint32_t) override { ++lossUpdates; }
    void OnReceivedNTP() override { note("OnReceivedNTP"); }
    void OnRequestSendReport() override { note("OnRequestSendReport"); }
    // Copies the n sequence numbers, so the record outlives the caller's buffer.
    void OnReceivedNACK(uint16_t n, const uint16_t* l) override { nacks.emplace_back(l, l + n); }
    void OnReceivedIntraFrameRequest(const void*) override { ++intraRequests; }
    void OnReceivedSvcLevelRequest(const uint8_t*, uint16_t) override { note("Svc"); }
    int32_t SetTMMBN(const ruvedor::TMMBRSet* set) override
    {
        std::vector<TmmbrEntry> v;
        // A null set is recorded as an empty list, so the call still counts but looks the same as
        // a set of length 0.
        for (uint32_t i = 0; set && i < set->lengthOfSet; ++i)
            v.push_back({set->ptrTmmbrSet[i], set->ptrPacketOHSet[i], set->ptrSsrcSet[i]});
        tmmbnSet.push_back(v);
        return 0;
    }
    void OnReceivedBandwidthEstimateUpdate(uint16_t k) override { bwUpdates.push_back(k); }
    void OnRtcpPacketTimeout(bool) override { ++timeouts; }

    uint32_t ownSsrc = 0;

private:
    void note(const char* c)
    {
        std::lock_guard<std::mutex> lock(m);
        calls.emplace_back(c);
    }
    // Held while calls and bwStatus are appended to; the other records are written without it.
    std::mutex m;
};

} // namespace rtptest
