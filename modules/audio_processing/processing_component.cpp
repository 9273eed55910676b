/*
 * Keeps a list of opaque core handles and takes them through creation, initialisation,
 * configuration and destruction by way of the virtual hooks a derived class supplies.
 * EnableComponent() leads into Initialize(), which creates the handles still absent and ends in
 * Configure(). A failing initialise or configure hook stops the walk, and GetHandleError()
 * supplies the code returned.
 */
#include "modules/audio_processing/processing_component.h"

#include "modules/audio_processing/interface/audio_processing.h"

namespace ruvedor {

ProcessingComponent::ProcessingComponent(const AudioProcessingImpl* apm)
    : apm_(apm), initialized_(false), enabled_(false), num_handles_(0) {}

ProcessingComponent::~ProcessingComponent() {}

int ProcessingComponent::Destroy() {
    while (!handles_.empty()) {
        if (handles_.back()) DestroyHandle(handles_.back());
        handles_.pop_back();
    }
    // With the flag cleared, Configure() returns before it can index the emptied vector.
    initialized_ = false;
    return AudioProcessing::kNoError;
}

int ProcessingComponent::EnableComponent(bool enable) {
    // Stored before Initialize(), which does nothing while the component is disabled.
    enabled_.store(enable);
    if (!enable) return AudioProcessing::kNoError;  // the cores are kept
    const int err = Initialize();
    if (err != AudioProcessing::kNoError) enabled_.store(false);
    return err;
}

void* ProcessingComponent::handle(int index) const { return handles_[index]; }

int ProcessingComponent::Initialize() {
    if (!enabled_) return AudioProcessing::kNoError;
    initialized_ = false;  // until every core has initialised again
    num_handles_ = num_handles_required();
    // The vector only grows here: surplus cores stay until Destroy(), while num_handles_ bounds
    // the loops.
    if (num_handles_ > (int)handles_.size()) handles_.resize(num_handles_, nullptr);
    for (int i = 0; i < num_handles_; ++i) {
        if (!handles_[i]) {
            handles_[i] = CreateHandle();
            if (!handles_[i]) return AudioProcessing::kCreationFailedError;
        }
        if (InitializeHandle(handles_[i]) != AudioProcessing::kNoError)
            return GetHandleError(handles_[i]);
    }
    initialized_ = true;
    return Configure();
}

int ProcessingComponent::Configure() {
    if (!initialized_) return AudioProcessing::kNoError;
    for (int i = 0; i < num_handles_; ++i) {
        if (ConfigureHandle(handles_[i]) != AudioProcessing::kNoError)
            return GetHandleError(handles_[i]);
    }
    return AudioProcessing::kNoError;
}

}  // namespace ruvedor
