#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include "system_wrappers/interface/critical_section_wrapper.h"

#include <algorithm>
#include <numeric>

namespace ruvedor {

void TMMBRSet::VerifyAndAllocateSet(uint32_t n)
{
    if (sizeOfSet < n) {
        ptrTmmbrSet.assign(n, 0);
        ptrPacketOHSet.assign(n, 0);
        ptrSsrcSet.assign(n, 0);
        sizeOfSet = n;
    }
    for (uint32_t i = 0; i < sizeOfSet; ++i)
        Clear(i);
    lengthOfSet = 0;
}

TMMBRHelp::TMMBRHelp()
    : _criticalSection(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp/tmmbr"))
{
}

TMMBRHelp::~TMMBRHelp() { delete _criticalSection; }

TMMBRSet* TMMBRHelp::VerifyAndAllocateCandidateSet(uint32_t n)
{
    CriticalSectionScoped lock(_criticalSection);
    _candidateSet.VerifyAndAllocateSet(n);
    return &_candidateSet;
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateBoundingSet(uint32_t n)
{
    CriticalSectionScoped lock(_criticalSection);
    if (_boundingSet.sizeOfSet < n) {
        _ptrIntersectionBoundingSet.assign(n, 0.0f);
        _ptrMaxPRBoundingSet.assign(n, 0.0f);
    }
    _boundingSet.VerifyAndAllocateSet(n);
    return &_boundingSet;
}

int32_t TMMBRHelp::SetTMMBRBoundingSetToSend(const TMMBRSet* set, uint32_t maxBitrateKbit)
{
    CriticalSectionScoped lock(_criticalSection);
    if (!set) {
        _boundingSetToSend.lengthOfSet = 0;
        return 0;
    }
    const uint32_t length = std::min(set->lengthOfSet, set->sizeOfSet);
    _boundingSetToSend.VerifyAndAllocateSet(length);
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t bitrate = set->ptrTmmbrSet[i];
        if (maxBitrateKbit && bitrate > maxBitrateKbit)
            bitrate = maxBitrateKbit;
        _boundingSetToSend.ptrTmmbrSet[i] = bitrate;
        _boundingSetToSend.ptrPacketOHSet[i] = set->ptrPacketOHSet[i];
        _boundingSetToSend.ptrSsrcSet[i] = set->ptrSsrcSet[i];
    }
    _boundingSetToSend.lengthOfSet = length;
    return 0;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(TMMBRSet*& boundingSet)
{
    CriticalSectionScoped lock(_criticalSection);
    TMMBRSet working;
    working.VerifyAndAllocateSet(_candidateSet.sizeOfSet);
    int32_t count = 0;
    for (uint32_t i = 0; i < _candidateSet.sizeOfSet; ++i) {
        if (_candidateSet.ptrTmmbrSet[i]) {
            working.ptrTmmbrSet[i] = _candidateSet.ptrTmmbrSet[i];
            working.ptrPacketOHSet[i] = _candidateSet.ptrPacketOHSet[i];
            working.ptrSsrcSet[i] = _candidateSet.ptrSsrcSet[i];
            ++count;
        } else {
            _candidateSet.ptrPacketOHSet[i] = 0;
        }
    }
    if (count == 0)
        return 0;
    working.lengthOfSet = static_cast<uint32_t>(count);
    const int32_t result = FindTMMBRBoundingSet(count, working);
    if (result < 1 || static_cast<uint32_t>(result) > _candidateSet.sizeOfSet)
        return -1;
    boundingSet = &_boundingSet;
    return result;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& cand)
{
    CriticalSectionScoped lock(_criticalSection);
    VerifyAndAllocateBoundingSet(cand.sizeOfSet);
    const uint32_t size = cand.sizeOfSet;
    if (size == 0 || numCandidates < 1)
        return -1;
    TMMBRSet& bound = _boundingSet;

    if (numCandidates == 1) {
        uint32_t copied = 0;
        for (uint32_t i = 0; i < size; ++i) {
            if (!cand.ptrTmmbrSet[i])
                continue;
            if (copied < size) {
                bound.ptrTmmbrSet[copied] = cand.ptrTmmbrSet[i];
                bound.ptrPacketOHSet[copied] = cand.ptrPacketOHSet[i];
                bound.ptrSsrcSet[copied] = cand.ptrSsrcSet[i];
            }
            ++copied;
            cand.Clear(i);
        }
        if (copied != 1) {
            // The set stays empty rather than claiming a length it lacks.
            bound.lengthOfSet = 0;
            return -1;
        }
        bound.lengthOfSet = 1;
        return 1;
    }

    // Stable sort of all entries by overhead, empty ones included.
    std::vector<uint32_t> order(size);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return cand.ptrPacketOHSet[a] < cand.ptrPacketOHSet[b];
    });
    TMMBRSet sorted;
    sorted.VerifyAndAllocateSet(size);
    for (uint32_t i = 0; i < size; ++i) {
        sorted.ptrTmmbrSet[i] = cand.ptrTmmbrSet[order[i]];
        sorted.ptrPacketOHSet[i] = cand.ptrPacketOHSet[order[i]];
        sorted.ptrSsrcSet[i] = cand.ptrSsrcSet[order[i]];
    }
    for (uint32_t i = 0; i < size; ++i) {
        cand.ptrTmmbrSet[i] = sorted.ptrTmmbrSet[i];
        cand.ptrPacketOHSet[i] = sorted.ptrPacketOHSet[i];
        cand.ptrSsrcSet[i] = sorted.ptrSsrcSet[i];
    }

    // One request per overhead: the cheapest (the first on a tie).
    for (uint32_t i = 0; i < size; ++i) {
        if (!cand.ptrTmmbrSet[i])
            continue;
        uint32_t keep = i;
        for (uint32_t j = i + 1; j < size; ++j) {
            if (!cand.ptrTmmbrSet[j] || cand.ptrPacketOHSet[j] != cand.ptrPacketOHSet[i])
                continue;
            if (cand.ptrTmmbrSet[j] < cand.ptrTmmbrSet[keep]) {
                cand.Clear(keep);
                keep = j;
            } else {
                cand.Clear(j);
            }
            --numCandidates;
        }
    }

    // Entry 0: the lowest bitrate; on a tie the larger overhead.
    uint32_t minIndex = size;
    for (uint32_t i = 0; i < size; ++i) {
        if (cand.ptrTmmbrSet[i] &&
            (minIndex == size || cand.ptrTmmbrSet[i] <= cand.ptrTmmbrSet[minIndex]))
            minIndex = i;
    }
    if (minIndex == size)
        return -1;
    auto maxPacketRate = [](uint32_t bitrate, uint32_t overhead) {
        return static_cast<float>(bitrate) * 1000.0f / (static_cast<float>(overhead) * 8.0f);
    };
    uint32_t numBounding = 1;
    bound.ptrTmmbrSet[0] = cand.ptrTmmbrSet[minIndex];
    bound.ptrPacketOHSet[0] = cand.ptrPacketOHSet[minIndex];
    bound.ptrSsrcSet[0] = cand.ptrSsrcSet[minIndex];
    _ptrIntersectionBoundingSet[0] = 0.0f;
    _ptrMaxPRBoundingSet[0] = maxPacketRate(bound.ptrTmmbrSet[0], bound.ptrPacketOHSet[0]);
    cand.Clear(minIndex);
    --numCandidates;

    // A cheaper overhead with a higher bitrate is never the tightest limit.
    for (uint32_t i = 0; i < size; ++i) {
        if (cand.ptrTmmbrSet[i] && cand.ptrPacketOHSet[i] < bound.ptrPacketOHSet[0]) {
            cand.Clear(i);
            --numCandidates;
        }
    }
    if (numCandidates <= 0) {
        bound.lengthOfSet = 1;
        return 1;
    }

    while (numCandidates > 0) {
        uint32_t next = size;
        for (uint32_t i = 0; i < size; ++i) {
            if (cand.ptrTmmbrSet[i]) {
                next = i;
                break;
            }
        }
        if (next == size)
            break;
        const uint32_t br = cand.ptrTmmbrSet[next];
        const uint32_t oh = cand.ptrPacketOHSet[next];
        const uint32_t ssrc = cand.ptrSsrcSet[next];
        cand.Clear(next);
        for (;;) {
            const uint32_t k = numBounding - 1;
            // Signed: a candidate below the last entry's bitrate undercuts it.
            const float x =
                static_cast<float>(static_cast<int64_t>(br) - bound.ptrTmmbrSet[k]) * 1000.0f /
                (static_cast<float>(static_cast<int64_t>(oh) - bound.ptrPacketOHSet[k]) * 8.0f);
            if (x > _ptrIntersectionBoundingSet[k]) {
                if (x < _ptrMaxPRBoundingSet[k]) {
                    bound.ptrTmmbrSet[numBounding] = br;
                    bound.ptrPacketOHSet[numBounding] = oh;
                    bound.ptrSsrcSet[numBounding] = ssrc;
                    _ptrIntersectionBoundingSet[numBounding] = x;
                    _ptrMaxPRBoundingSet[numBounding] = maxPacketRate(br, oh);
                    ++numBounding;
                }
                --numCandidates;
                break;
            }
            if (k == 0) {
                // Entry 0 is the lowest bitrate and cannot be undercut.
                --numCandidates;
                break;
            }
            bound.Clear(k);
            _ptrIntersectionBoundingSet[k] = 0.0f;
            _ptrMaxPRBoundingSet[k] = 0.0f;
            --numBounding;
        }
    }
    bound.lengthOfSet = numBounding;
    return static_cast<int32_t>(numBounding);
}

bool TMMBRHelp::IsOwner(uint32_t ssrc, uint32_t length) const
{
    CriticalSectionScoped lock(_criticalSection);
    const uint32_t n = std::min(length, _boundingSet.sizeOfSet);
    for (uint32_t i = 0; i < n; ++i) {
        if (_boundingSet.ptrSsrcSet[i] == ssrc)
            return true;
    }
    return false;
}

bool TMMBRHelp::CalcMinBitRate(uint32_t* minBitrateKbit) const
{
    CriticalSectionScoped lock(_criticalSection);
    if (_candidateSet.sizeOfSet == 0)
        return false;
    uint32_t minimum = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < _candidateSet.sizeOfSet; ++i) {
        const uint32_t br = _candidateSet.ptrTmmbrSet[i];
        if (br && br < minimum)
            minimum = br;
    }
    if (minimum < 10)
        minimum = 10;
    *minBitrateKbit = minimum;
    return true;
}

} // namespace ruvedor
