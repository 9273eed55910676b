// Loss protection of the send side: the channel measurements (RTT, loss,
// rate, frame rate, packets per frame, sizes, layers), the filtered loss, and
// the three protection methods (NACK, FEC, NACK and FEC) that turn them into
// the FEC factors for key and delta frames, the loss left after FEC and the
// rate the protection costs. Not thread-safe: media optimisation calls it
// under the coding module's media-optimisation lock.
#pragma once

#include <cstdint>

#include "modules/video_coding/main/source/exp_filter.h"
#include "modules/video_coding/main/source/qm_select.h"
#include "modules/video_processing/main/interface/video_processing.h"

namespace ruvedor {

// SetMethod and RemoveMethod take these values as plain int, so the numbers are part of their
// interface.
enum VCMProtectionMethodEnum : int { kNack = 0, kFec = 1, kNackFec = 2 };

enum FilterPacketLossMode : int { kNoFilter = 0, kAvgFilter = 1, kMaxFilter = 2 };

// Cumulative rate share of the temporal layers; row = layers - 1.
extern const float kVp8LayerRateAlloction[4][4];

// One set of inputs for a protection method's UpdateParameters. The defaults describe an idle
// channel with a single temporal layer.
struct VCMProtectionParameters {
    int rtt = 0;
    float lossPr = 0;
    float bitRate = 0;
    float packetsPerFrame = 0;
    float packetsPerFrameKey = 0;
    float frameRate = 0;
    float keyFrameSize = 0;
    uint8_t fecRateDelta = 0;
    uint8_t fecRateKey = 0;
    float residualPacketLossFec = 0;
    uint16_t codecWidth = 0;
    uint16_t codecHeight = 0;
    int numLayers = 1;
    float filteredLossPrF = 0;
    float smoothedKeyPackets = 0;
};

// UpdateParameters does the work and leaves its results in the protected fields; the Required
// getters here only read them back. Until the first update they report zero protection and zero
// cost, so update first and read afterwards.
class VCMProtectionMethod {
public:
    VCMProtectionMethod() = default;
    virtual ~VCMProtectionMethod() = default;

    virtual bool UpdateParameters(const VCMProtectionParameters* parameters) = 0;
    virtual float RequiredBitRate() { return protectionBitRate_; }
    virtual uint8_t RequiredPacketLossER() { return effectivePacketLoss_; }
    virtual uint8_t RequiredProtectionFactorK() { return protectionFactorK_; }
    virtual uint8_t RequiredProtectionFactorD() { return protectionFactorD_; }
    virtual bool RequiredUepProtectionK() { return useUepProtectionK_; }
    virtual bool RequiredUepProtectionD() { return useUepProtectionD_; }
    virtual int MaxFramesFec() const { return 1; }

    // Keeps the pointer and not the numbers, so the metrics have to stay alive for as long as an
    // update may read them. Media optimisation passes the pointer again before its regular update.
    void UpdateContentMetrics(const VideoContentMetrics* metrics) { contentMetrics_ = metrics; }
    VCMProtectionMethodEnum Type() const { return type_; }
    float ResidualPacketLossFec() const { return residualPacketLossFec_; }

protected:
    uint8_t effectivePacketLoss_ = 0;
    uint8_t protectionFactorK_ = 0;
    uint8_t protectionFactorD_ = 0;
    float residualPacketLossFec_ = 0;
    float scaleProtKey_ = 2.0f;
    int maxPayloadSize_ = 1460;
    const VideoContentMetrics* contentMetrics_ = nullptr;
    bool useUepProtectionK_ = false;
    bool useUepProtectionD_ = false;
    float corrFecCost_ = 1.0f;
    VCMProtectionMethodEnum type_ = kNack;
    float protectionBitRate_ = 0;
    VCMQmRobustness qmRobustness_;
};

class VCMNackMethod : public VCMProtectionMethod {
public:
    VCMNackMethod() { type_ = kNack; }
    bool UpdateParameters(const VCMProtectionParameters* parameters) override;
};

class VCMFecMethod : public VCMProtectionMethod {
public:
    VCMFecMethod() { type_ = kFec; }
    bool UpdateParameters(const VCMProtectionParameters* parameters) override;
    // K and D as shares of FEC in all packets (x 255), before conversion.
    bool ProtectionFactor(const VCMProtectionParameters* parameters);
    // Loss the FEC repairs, 0..255.
    float AvgRecoveryFEC(const VCMProtectionParameters* parameters) const;

protected:
    void ConvertFactors();
};

// Inherits the FEC steps and adds two RTT thresholds in milliseconds. MaxFramesFec reports a
// stored value here, where the base class gives a fixed 1.
class VCMNackFecMethod : public VCMFecMethod {
public:
    VCMNackFecMethod(int lowRttNackThresholdMs, int highRttNackThresholdMs);
    bool UpdateParameters(const VCMProtectionParameters* parameters) override;
    int MaxFramesFec() const override { return maxFramesFec_; }

private:
    int maxFramesFec_ = 1;
    int lowRttNackMs_;
    int highRttNackMs_;
};

// Collects channel measurements one setter at a time and holds the selected method. The inline
// setters only store, so a new measurement has no effect on the factors until UpdateMethod runs.
class VCMLossProtectionLogic {
public:
    explicit VCMLossProtectionLogic(int64_t nowMs);
    ~VCMLossProtectionLogic();
    // Copying is ruled out because selectedMethod_ is a raw pointer; two copies would hold the
    // same method object.
    VCMLossProtectionLogic(const VCMLossProtectionLogic&) = delete;
    VCMLossProtectionLogic& operator=(const VCMLossProtectionLogic&) = delete;

    // The thresholds default to -1, so callers that do not work with RTT limits can leave them
    // out.
    bool SetMethod(int type, int lowRttNackThresholdMs = -1, int highRttNackThresholdMs = -1);
    bool RemoveMethod(int type);
    void UpdateRtt(uint32_t rtt) { rtt_ = rtt; }
    void UpdateResidualPacketLoss(float residual) { residualPacketLossFec_ = residual; }
    void UpdateBitRate(float bitRateKbps) { bitRate_ = bitRateKbps; }
    void UpdateKeyFrameSize(float size) { keyFrameSize_ = size; }
    void UpdateFrameSize(uint16_t width, uint16_t height);
    // Zero layers count as one. The layer rate table is indexed by layers - 1, and zero would
    // point in front of its first row.
    void UpdateNumLayers(int numLayers) { numLayers_ = numLayers == 0 ? 1 : numLayers; }
    // Turns the 0..255 scale of loss reports into a fraction, for example 51 / 255 = 0.2. This
    // value and the one behind UpdateFilteredLossPrF are kept apart and fed separately.
    void UpdateFilteredLossPr(uint8_t loss255) { lossPr_ = loss255 / 255.0f; }
    void UpdateFilteredLossPrF(uint8_t loss255);
    float GetFilteredLossPrF() const { return filteredLossPrF_; }
    void UpdatePacketsPerFrame(float packets, int64_t nowMs);
    void UpdatePacketsPerFrameKey(float packets, int64_t nowMs);
    void UpdateMaxLossHistory(uint8_t loss255, int64_t nowMs);
    uint8_t MaxFilteredLossPr(int64_t nowMs) const;
    uint8_t FilteredLoss(int64_t nowMs, FilterPacketLossMode mode, uint8_t loss255);
    bool UpdateMethod();
    // Null when no method is selected, so callers test the result before they use it.
    VCMProtectionMethod* SelectedMethod() const { return selectedMethod_; }
    const VCMProtectionParameters& CurrentParameters() const { return currentParameters_; }
    void Reset(int64_t nowMs);
    void Release();

    // Frames per second. Media optimisation puts the rate really sent here when it has one, and
    // the codec's rate before that.
    float frameRate = 0;   // written by media optimisation before each update

private:
    static constexpr int kLossHistory = 10;
    // One entry of the loss history: a loss on the 0..255 scale and the time in milliseconds that
    // belongs to it.
    struct LossSample {
        uint8_t lossPr255;
        int64_t timeMs;
    };

    VCMProtectionMethod* selectedMethod_ = nullptr;
    VCMProtectionParameters currentParameters_;
    uint32_t rtt_ = 0;
    float lossPr_ = 0;
    float bitRate_ = 0;
    float keyFrameSize_ = 0;
    uint8_t fecRateKey_ = 0;
    uint8_t fecRateDelta_ = 0;
    int64_t lastPrUpdateMs_;
    int64_t lastPacketPerFrameUpdateMs_;
    int64_t lastPacketPerFrameUpdateKeyMs_;
    VCMExpFilter lossPr255_{0.999f};
    LossSample lossPrHistory_[kLossHistory];
    uint8_t shortMaxLossPr255_ = 0;
    VCMExpFilter packetsPerFrame_{0.9999f};
    VCMExpFilter packetsPerFrameKey_{0.9999f};
    float residualPacketLossFec_ = 0;
    uint16_t codecWidth_ = 0;
    uint16_t codecHeight_ = 0;
    int numLayers_ = 1;
    float smoothedKeyPackets_ = 0;
    float filteredLossPrF_ = 0;
};

} // namespace ruvedor
