/*
 * Works out how much of the bit rate goes into FEC and resending for a given loss, round trip and
 * frame size. The protection logic smooths loss and packet counts, owns the one selected method,
 * and in UpdateMethod copies its current values into the parameter set that the method reads. The
 * FEC methods first compute their factors as shares of all packets on a scale of 255, derive
 * residual loss and cost from them, and convert them last. The logic takes no lock itself.
 */
#include "modules/video_coding/main/source/media_opt_util.h"

#include <algorithm>
#include <cmath>

#include "modules/video_coding/main/source/fec_tables_xor.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

// Row n - 1 holds the running shares of the bit rate for n temporal layers: with three, the base
// layer has 0.4 and the lowest two together 0.6.
const float kVp8LayerRateAlloction[4][4] = {
    {1.0f, 0, 0, 0}, {0.6f, 1.0f, 0, 0}, {0.4f, 0.6f, 1.0f, 0}, {0.25f, 0.4f, 0.6f, 1.0f}};

namespace {

int Layers(int n)
{
    return std::clamp(n, 1, 4);
}

// Row of the recovery table for k FEC packets over m source packets: the
// rows run m = 1..24 and, within m, k = 1..m.
int CodeIndex(int k, int m)
{
    return m * (m - 1) / 2 + k - 1;
}

} // namespace

bool VCMNackMethod::UpdateParameters(const VCMProtectionParameters* p)
{
    effectivePacketLoss_ = 0;
    protectionBitRate_ = p->bitRate * p->lossPr / (p->lossPr + 1);
    return true;
}

bool VCMFecMethod::ProtectionFactor(const VCMProtectionParameters* p)
{
    const float L = p->lossPr;
    if (static_cast<int>(L * 255) == 0) {
        protectionFactorK_ = protectionFactorD_ = 0;
        return true;
    }
    const int layers = Layers(p->numLayers);
    const float share = kVp8LayerRateAlloction[layers - 1][0];
    // The frame rate halves with each layer below the top. With three layers, 600 kbit/s and 30
    // fps, the base layer gets 240 kbit/s for 7.5 fps, so 32 kbit per frame, or 4 packets of 1000
    // bytes.
    const float baseFrameRate = std::max(p->frameRate, 1.0f) / static_cast<float>(1 << (layers - 1));
    const int kbitPerFrame = static_cast<int>(share * p->bitRate / baseFrameRate);
    const float packets = kbitPerFrame * 1000.0f / (8.0f * maxPayloadSize_);

    float a, e, c;
    if (L <= 0.03f) {
        a = 0.5312f, e = -0.492f, c = 0.02f;
    } else if (L <= 0.07f) {
        a = 0.6522f, e = -0.404f, c = 0.05f;
    } else if (L <= 0.12f) {
        a = 0.6636f, e = -0.29f, c = 0.10f;
    } else {
        a = 0.7843f, e = -0.261f, c = 0.15f;
    }
    // f stops at a half, so the result is at most 128. A loss of 0.05 with 4 packets gives f of
    // about 0.383 and a result of 98.
    auto share255 = [&](float x) {
        x = std::clamp(x, 4.0f, 100.0f);
        float f = std::min(0.5f, a * std::pow(x, e) + 2 * (L - c) + 0.005f * std::sqrt(x));
        return static_cast<int>(f * 255 + 0.5f);
    };
    protectionFactorD_ = static_cast<uint8_t>(std::clamp(share255(packets), 0, 255));
    uint32_t delta = static_cast<uint32_t>(static_cast<int>(p->packetsPerFrame + 0.5f));
    uint32_t key = static_cast<uint32_t>(static_cast<int>(p->packetsPerFrameKey + 0.5f));
    // Key frames are rated as if they had 2 to 20 times the packets: 30 key packets against 4
    // delta packets give 7.
    uint32_t ratio = delta == 0 ? 2 : key / delta;
    if (ratio < 3)
        ratio = 2;
    if (ratio > 19)
        ratio = 20;
    int k = static_cast<int>(share255(packets * ratio) * 1.2);
    protectionFactorK_ = static_cast<uint8_t>(std::clamp(k, 0, 128));
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, 0,
               "average packets per frame:%.1f, per P-frame:%.1f, per I-frame:%.1f, bitrate:%.1f", packets,
               p->packetsPerFrame, p->packetsPerFrameKey, p->bitRate);
    return true;
}

float VCMFecMethod::AvgRecoveryFEC(const VCMProtectionParameters* p) const
{
    const int kbitPerFrame = static_cast<int>(p->bitRate / std::max(p->frameRate, 1.0f));
    // At 1000 kbit/s, 25 fps and 1000-byte payloads this is 1 + 5 = 6 packets. A delta factor of
    // 85 then makes k = 2 and m = 4, which is table row 7.
    const uint8_t total =
        static_cast<uint8_t>(1 + static_cast<int>(kbitPerFrame * 1000.0f / (8.0f * maxPayloadSize_) + 0.5f));
    int k = static_cast<int>(protectionFactorD_ / 255.0f * total + 0.5f);
    int m = static_cast<uint8_t>(total - k);
    if (k == 0 || m == 0)
        return 0;
    m = std::min(m, 24);
    k = std::min(k, m);
    int l = std::min(static_cast<int>(p->lossPr * 255 + 0.5f), 128);
    return kAvgFECRecoveryXOR[CodeIndex(k, m) * kAvgFECRecoveryXORColumns + l];
}

void VCMFecMethod::ConvertFactors()
{
    auto convert = [](uint8_t v) {
        if (v == 255)
            return uint8_t{255};
        // Turns a share of all packets into a share of the source packets: 85, one packet in
        // three, becomes 128, one FEC packet for two source packets. Inputs from 128 on end at
        // 255; 255 itself is handled above because it would divide by zero.
        float r = v * 255.0f / (255 - v) + 0.5f;
        return static_cast<uint8_t>(std::min(255.0f, r));
    };
    protectionFactorK_ = convert(protectionFactorK_);
    protectionFactorD_ = convert(protectionFactorD_);
}

bool VCMFecMethod::UpdateParameters(const VCMProtectionParameters* p)
{
    // The recovery lookup and the cost below need the delta factor as a share of all packets, so
    // ConvertFactors has to come last.
    ProtectionFactor(p);
    residualPacketLossFec_ = (static_cast<int>(p->lossPr * 255) - AvgRecoveryFEC(p)) / 255.0f;
    effectivePacketLoss_ = 0;
    protectionBitRate_ = protectionFactorD_ / 255.0f * p->bitRate * corrFecCost_;
    ConvertFactors();
    return true;
}

VCMNackFecMethod::VCMNackFecMethod(int lowRttNackThresholdMs, int highRttNackThresholdMs)
    : lowRttNackMs_(lowRttNackThresholdMs), highRttNackMs_(highRttNackThresholdMs)
{
    type_ = kNackFec;
}

bool VCMNackFecMethod::UpdateParameters(const VCMProtectionParameters* p)
{
    ProtectionFactor(p);
    // Delta frames are left to NACK on short round trips unless losses of
    // large key frames are frequent.
    if (!(p->filteredLossPrF * p->filteredLossPrF * p->smoothedKeyPackets > 0.1f)) {
        // A low threshold of -1 leaves delta frames to NACK at every round trip. With a factor of
        // 0 the lookup below recovers nothing, and the residual loss is the full loss.
        if (lowRttNackMs_ == -1 || p->rtt < lowRttNackMs_)
            protectionFactorD_ = 0;
    }
    residualPacketLossFec_ = (static_cast<int>(p->lossPr * 255) - AvgRecoveryFEC(p)) / 255.0f;
    effectivePacketLoss_ = 0;
    const int layers = Layers(p->numLayers);
    if (layers > 2) {
        maxFramesFec_ = 1;
    } else {
        float baseFrameRate = p->frameRate / static_cast<float>(1 << (layers - 1));
        // Covers two round trips of base-layer frames, with 50 ms as the shortest trip: at 30 fps
        // and one layer, 50 ms gives 3, while 200 ms gives 12 and is cut to 6.
        int frames = static_cast<int>(2 * baseFrameRate * std::max(p->rtt, 50) / 1000.0f + 0.5f);
        maxFramesFec_ = std::clamp(frames, 1, 6);
    }
    protectionBitRate_ = corrFecCost_ * p->bitRate * protectionFactorD_ / 255.0f;
    if (highRttNackMs_ == -1 || p->rtt < highRttNackMs_)
        protectionBitRate_ += p->bitRate * residualPacketLossFec_ / (residualPacketLossFec_ + 1);
    ConvertFactors();
    return true;
}

VCMLossProtectionLogic::VCMLossProtectionLogic(int64_t nowMs)
    : lastPrUpdateMs_(nowMs), lastPacketPerFrameUpdateMs_(nowMs), lastPacketPerFrameUpdateKeyMs_(nowMs)
{
    for (LossSample& s : lossPrHistory_)
        s = {0, -1};
}

VCMLossProtectionLogic::~VCMLossProtectionLogic()
{
    Release();
}

bool VCMLossProtectionLogic::SetMethod(int type, int lowRttNackThresholdMs, int highRttNackThresholdMs)
{
    // Asking for the type already in use keeps the object, and with it the thresholds it was built
    // with.
    if (selectedMethod_ && selectedMethod_->Type() == type)
        return false;
    Release();
    switch (type) {
    case kNack:
        selectedMethod_ = new VCMNackMethod();
        return true;
    case kFec:
        selectedMethod_ = new VCMFecMethod();
        return true;
    case kNackFec:
        selectedMethod_ = new VCMNackFecMethod(lowRttNackThresholdMs, highRttNackThresholdMs);
        return true;
    default:
        return false;   // nothing stays selected
    }
}

bool VCMLossProtectionLogic::RemoveMethod(int type)
{
    if (!selectedMethod_)
        return false;
    if (selectedMethod_->Type() == type)
        Release();
    return true;
}

void VCMLossProtectionLogic::UpdateFrameSize(uint16_t width, uint16_t height)
{
    codecWidth_ = width;
    codecHeight_ = height;
}

void VCMLossProtectionLogic::UpdateFilteredLossPrF(uint8_t loss255)
{
    float v = loss255 / 255.0f;
    // 0 stands for no value yet, so the next loss is taken whole. The cut to 0 below brings that
    // state back after a long time without loss.
    if (filteredLossPrF_ == 0) {
        filteredLossPrF_ = v;
    } else {
        filteredLossPrF_ = 0.05f * v + 0.95f * filteredLossPrF_;
        if (filteredLossPrF_ < 0.0001f)
            filteredLossPrF_ = 0;
    }
}

void VCMLossProtectionLogic::UpdatePacketsPerFrame(float packets, int64_t nowMs)
{
    packetsPerFrame_.Apply(static_cast<float>(nowMs - lastPacketPerFrameUpdateMs_), packets);
    lastPacketPerFrameUpdateMs_ = nowMs;
}

void VCMLossProtectionLogic::UpdatePacketsPerFrameKey(float packets, int64_t nowMs)
{
    packetsPerFrameKey_.Apply(static_cast<float>(nowMs - lastPacketPerFrameUpdateKeyMs_), packets);
    lastPacketPerFrameUpdateKeyMs_ = nowMs;
    smoothedKeyPackets_ = smoothedKeyPackets_ == 0 ? packets : 0.3f * packets + 0.7f * smoothedKeyPackets_;
}

void VCMLossProtectionLogic::UpdateMaxLossHistory(uint8_t loss255, int64_t nowMs)
{
    // Within a second of the newest entry only the running maximum moves. After an entry at 0 ms,
    // losses of 40 at 300 ms and 20 at 700 ms leave 40, which a call at 1000 ms stores with its
    // own time.
    if (lossPrHistory_[0].timeMs >= 0 && nowMs - lossPrHistory_[0].timeMs < 1000) {
        shortMaxLossPr255_ = std::max(shortMaxLossPr255_, loss255);
        return;
    }
    if (lossPrHistory_[0].timeMs == -1) {
        shortMaxLossPr255_ = loss255;
    } else {
        std::copy_backward(lossPrHistory_, lossPrHistory_ + kLossHistory - 1, lossPrHistory_ + kLossHistory);
        if (shortMaxLossPr255_ == 0)
            shortMaxLossPr255_ = loss255;
    }
    lossPrHistory_[0] = {shortMaxLossPr255_, nowMs};
    shortMaxLossPr255_ = 0;
}

uint8_t VCMLossProtectionLogic::MaxFilteredLossPr(int64_t nowMs) const
{
    uint8_t maxFound = shortMaxLossPr255_;
    for (const LossSample& s : lossPrHistory_) {
        // Entries run from newest to oldest, so the first unused or too old one ends the search.
        if (s.timeMs == -1 || nowMs - s.timeMs > 10000)
            break;
        maxFound = std::max(maxFound, s.lossPr255);
    }
    return maxFound;
}

uint8_t VCMLossProtectionLogic::FilteredLoss(int64_t nowMs, FilterPacketLossMode mode, uint8_t loss255)
{
    // The loss history and the average are both updated in every mode, so a change of mode finds
    // them filled.
    UpdateMaxLossHistory(loss255, nowMs);
    lossPr255_.Apply(static_cast<float>(nowMs - lastPrUpdateMs_), loss255);
    lastPrUpdateMs_ = nowMs;
    switch (mode) {
    case kMaxFilter:
        return MaxFilteredLossPr(nowMs);
    case kAvgFilter:
        return static_cast<uint8_t>(
            std::min(255, static_cast<int>(static_cast<int>(lossPr255_.Value() + 0.5f) * 1.2)));
    default:
        return loss255;
    }
}

bool VCMLossProtectionLogic::UpdateMethod()
{
    if (!selectedMethod_)
        return false;
    VCMProtectionParameters& p = currentParameters_;
    p.rtt = static_cast<int>(rtt_);
    p.lossPr = lossPr_;
    p.bitRate = bitRate_;
    p.packetsPerFrame = packetsPerFrame_.Value();
    p.packetsPerFrameKey = packetsPerFrameKey_.Value();
    p.frameRate = frameRate;
    p.keyFrameSize = keyFrameSize_;
    p.fecRateDelta = fecRateDelta_;
    p.fecRateKey = fecRateKey_;
    p.residualPacketLossFec = residualPacketLossFec_;
    p.codecWidth = codecWidth_;
    p.codecHeight = codecHeight_;
    p.numLayers = numLayers_;
    p.filteredLossPrF = filteredLossPrF_;
    p.smoothedKeyPackets = smoothedKeyPackets_;
    return selectedMethod_->UpdateParameters(&p);
}

void VCMLossProtectionLogic::Reset(int64_t nowMs)
{
    lastPrUpdateMs_ = lastPacketPerFrameUpdateMs_ = lastPacketPerFrameUpdateKeyMs_ = nowMs;
    lossPr255_.Reset(0.999f);
    packetsPerFrame_.Reset(0.9999f);
    fecRateDelta_ = fecRateKey_ = 0;
    for (LossSample& s : lossPrHistory_)
        s = {0, -1};
    shortMaxLossPr255_ = 0;
    // The method goes too: UpdateMethod returns false until SetMethod has picked one again.
    Release();
}

void VCMLossProtectionLogic::Release()
{
    delete selectedMethod_;
    // Null marks that nothing is selected, and it keeps a later release, as in the destructor,
    // from deleting the method twice.
    selectedMethod_ = nullptr;
}

} // namespace ruvedor
