/*
 * Drives the mobile canceller on the low band alone: far-end blocks are buffered per channel pair,
 * then capture blocks are cancelled in place with the stream delay as a guide. The delay must have
 * been set before a capture frame is processed. Settings are stored in members first and then
 * pushed to the cores, so they also hold for cores created later. A caller's echo path is handled
 * the same way, but needs the cores initialized again to take effect.
 */
#include "modules/audio_processing/echo_control_mobile_impl.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/echo_cores.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

namespace {

// The numbers differ from the full-band canceller's, so the two mappings cannot be shared.
// Unlisted codes, 0 included, become kUnspecifiedError.
int MapAecmError(int code) {
    switch (code) {
        case 12001: return AudioProcessing::kUnsupportedFunctionError;
        case 12003: return AudioProcessing::kNullPointerError;
        case 12004: return AudioProcessing::kBadParameterError;
        case 12100: return AudioProcessing::kStreamParameterClampedWarning;
        default: return AudioProcessing::kUnspecifiedError;
    }
}

const EchoControlMobileCoreApi* AecmCore() { return EchoControlMobileCore(); }

// The echo path's size as the core states it; 130 bytes when no core is
// installed (65 16-bit values).
constexpr size_t kDefaultEchoPathSize = 130;

}  // namespace

EchoControlMobileImpl::EchoControlMobileImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), apm_(apm), routing_mode_(kSpeakerphone),
      comfort_noise_enabled_(true) {}

EchoControlMobileImpl::~EchoControlMobileImpl() {}

// Needs no handle, so an echo path's size can be checked while the component is disabled.
size_t EchoControlMobileImpl::EchoPathSize() const {
    return AecmCore() ? AecmCore()->EchoPathSizeBytes() : kDefaultEchoPathSize;
}

int EchoControlMobileImpl::ProcessRenderAudio(const AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    for (int i = 0; i < apm_->num_output_channels(); ++i) {
        for (int j = 0; j < audio->num_channels(); ++j) {
            // Must match the index used on the capture side. With two far-end channels, capture
            // channel 1 and far-end channel 1 give handle 1 * 2 + 1 = 3. The audio may not have
            // more channels than num_reverse_channels(), or j would run into the next capture
            // channel's cores.
            void* h = handle(i * apm_->num_reverse_channels() + j);
            if (AecmCore()->BufferFarend(h, audio->low_pass_split_data(j),
                                     (int16_t)audio->samples_per_split_channel()) != 0)
                return GetHandleError(h);
        }
    }
    return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::ProcessCaptureAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    if (!apm_->was_stream_delay_set()) return AudioProcessing::kStreamParameterNotSetError;
    // The module takes delays to 500 ms; beyond the canceller's reach at this
    // rate (235 ms at 16 kHz) it gets its longest one, which still finds the
    // echo, rather than a delay its far-end buffer cannot hold.
    int delay = apm_->stream_delay_ms();
    const int reach = RuveDorAecm_max_delay_ms(apm_->split_sample_rate_hz());
    // With a reach of 235, a delay of 300 becomes 235 and one of 120 stays. A negative reach is no
    // usable limit, so the delay then passes unchanged.
    if (reach >= 0) delay = std::min(delay, reach);
    for (int i = 0; i < audio->num_channels(); ++i) {
        // Without the pre-suppression copy the current band is the noisy input.
        const int16_t* noisy = audio->low_pass_reference(i);
        const int16_t* clean = audio->low_pass_split_data(i);
        // With a reference copy the core gets both signals: the copy as noisy and the current band
        // as clean. A null clean pointer tells it that there is only one.
        if (!noisy) {
            noisy = clean;
            clean = nullptr;
        }
        for (int j = 0; j < apm_->num_reverse_channels(); ++j) {
            void* h = handle(i * apm_->num_reverse_channels() + j);
            // The output overwrites the current band, so a second far-end channel's core starts
            // from the first one's result. The reference copy, when present, stays the same for
            // all of them.
            if (AecmCore()->Process(h, noisy, clean, audio->low_pass_split_data(i),
                                (int16_t)audio->samples_per_split_channel(),
                                (int16_t)delay) != 0)
                return GetHandleError(h);
        }
    }
    return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::Enable(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    // The two cancellers exclude each other, so this one is refused while the full-band one is on.
    // Disabling is always let through to the component.
    if (enable && apm_->echo_cancellation()->is_enabled()) return AudioProcessing::kBadParameterError;
    return EnableComponent(enable);
}

int EchoControlMobileImpl::set_routing_mode(RoutingMode mode) {
    CriticalSectionScoped lock(apm_->crit());
    if (mode < kQuietEarpieceOrHeadset || mode > kLoudSpeakerphone)
        return AudioProcessing::kBadParameterError;
    // Stored before the cores are configured, so the new mode remains even if Configure reports an
    // error.
    routing_mode_ = mode;
    return Configure();
}

int EchoControlMobileImpl::enable_comfort_noise(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    comfort_noise_enabled_ = enable;
    return Configure();
}

int EchoControlMobileImpl::SetEchoPath(const void* echo_path, size_t size_bytes) {
    CriticalSectionScoped lock(apm_->crit());
    if (!echo_path) return AudioProcessing::kNullPointerError;
    if (size_bytes != EchoPathSize()) return AudioProcessing::kBadParameterError;
    const auto* bytes = static_cast<const unsigned char*>(echo_path);
    // The bytes are copied, so the caller may free its buffer after the call. Any path stored
    // earlier is replaced.
    external_echo_path_.assign(bytes, bytes + size_bytes);
    // A path enters a core only in InitializeHandle, so Configure would not be enough. While
    // disabled this returns kNoError and the path waits for the next initialization.
    return Initialize();
}

int EchoControlMobileImpl::GetEchoPath(void* echo_path, size_t size_bytes) const {
    CriticalSectionScoped lock(apm_->crit());
    if (!echo_path) return AudioProcessing::kNullPointerError;
    if (size_bytes != EchoPathSize()) return AudioProcessing::kBadParameterError;
    if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
    // Reads the first core only, even when there are several. The exact size was checked above, so
    // the core has room for the whole path.
    if (AecmCore()->GetEchoPath(handle(0), echo_path, size_bytes) != 0)
        return GetHandleError(handle(0));
    return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::Initialize() {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    // This component passes no high band to its core, so the 32000 Hz rate is refused. The test
    // comes after the enabled check, so a disabled component does not block that rate.
    if (apm_->sample_rate_hz() == 32000) return AudioProcessing::kBadSampleRateError;
    return ProcessingComponent::Initialize();
}

void* EchoControlMobileImpl::CreateHandle() const {
    void* h = nullptr;
    if (!AecmCore() || AecmCore()->Create(&h) != 0) return nullptr;
    return h;
}

int EchoControlMobileImpl::InitializeHandle(void* handle) const {
    if (AecmCore()->Init(handle, apm_->sample_rate_hz()) != 0) return -1;
    // The stored path goes in after Init, on every initialization, so it survives a restart of the
    // cores. When none is stored, the core keeps what Init gave it.
    if (!external_echo_path_.empty() &&
        AecmCore()->InitEchoPath(handle, external_echo_path_.data(), external_echo_path_.size()) != 0)
        return -1;
    return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::ConfigureHandle(void* handle) const {
    AecmConfig config;
    config.cngMode = comfort_noise_enabled_ ? 1 : 0;
    // Modes below 5 are passed by their number; set_routing_mode already bars values beyond
    // kLoudSpeakerphone.
    config.echoMode = routing_mode_ >= 5 ? -1 : (int16_t)routing_mode_;
    return AecmCore()->SetConfig(handle, config);
}

int EchoControlMobileImpl::DestroyHandle(void* handle) const { return AecmCore()->Free(handle); }

int EchoControlMobileImpl::num_handles_required() const {
    // One core per pair: two output channels and two reverse channels need four. The frame loops
    // index handles on this basis, so change the count and the index formula together.
    return apm_->num_output_channels() * apm_->num_reverse_channels();
}

int EchoControlMobileImpl::GetHandleError(void* handle) const {
    return MapAecmError(AecmCore()->GetErrorCode(handle));
}

}  // namespace ruvedor
