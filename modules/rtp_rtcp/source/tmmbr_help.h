// TMMBR requests and their bounding set (RFC 5104): the requests that can be
// the tightest limit at some packet rate.
#pragma once

#include <cstdint>
#include <vector>

namespace ruvedor {

class CriticalSectionWrapper;

// Parallel arrays of requests; a bitrate of 0 marks an empty entry.
class TMMBRSet {
public:
    // Grows to n entries when smaller, then clears every entry and the length.
    void VerifyAndAllocateSet(uint32_t n);

    std::vector<uint32_t> ptrTmmbrSet;    // kbit/s
    std::vector<uint32_t> ptrPacketOHSet; // bytes
    std::vector<uint32_t> ptrSsrcSet;
    uint32_t sizeOfSet = 0;
    uint32_t lengthOfSet = 0;

    void Clear(uint32_t i)
    {
        ptrTmmbrSet[i] = 0;
        ptrPacketOHSet[i] = 0;
        ptrSsrcSet[i] = 0;
    }
};

class TMMBRHelp {
public:
    TMMBRHelp();
    virtual ~TMMBRHelp();
    TMMBRHelp(const TMMBRHelp&) = delete;
    TMMBRHelp& operator=(const TMMBRHelp&) = delete;

    TMMBRSet* VerifyAndAllocateCandidateSet(uint32_t n);
    TMMBRSet* VerifyAndAllocateBoundingSet(uint32_t n);
    TMMBRSet* CandidateSet() { return &_candidateSet; }
    TMMBRSet* BoundingSetToSend() { return &_boundingSetToSend; }

    // A null set empties the set to send; a cap of 0 caps nothing.
    int32_t SetTMMBRBoundingSetToSend(const TMMBRSet* boundingSetToSend, uint32_t maxBitrateKbit);
    // Bounding set of the candidate set: its length, 0 without candidates
    // (boundingSet untouched), -1 on failure.
    int32_t FindTMMBRBoundingSet(TMMBRSet*& boundingSet);
    // The algorithm proper; clears the candidates it is given.
    int32_t FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidateSet);
    bool IsOwner(uint32_t ssrc, uint32_t length) const;
    // Lowest candidate bitrate, at least 10 kbit/s; false for an unsized set.
    bool CalcMinBitRate(uint32_t* minBitrateKbit) const;

protected:
    CriticalSectionWrapper* _criticalSection;

private:
    TMMBRSet _candidateSet;
    TMMBRSet _boundingSet;
    TMMBRSet _boundingSetToSend;
    std::vector<float> _ptrIntersectionBoundingSet;
    std::vector<float> _ptrMaxPRBoundingSet;
};

} // namespace ruvedor
