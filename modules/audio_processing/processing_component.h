// Base of every processing component of the audio processing module: owns
// the component's core instances (handles) and runs one protocol for
// enabling, (re)initialising, configuring and destroying them. Used under the
// module's lock.
#pragma once

#include <atomic>
#include <vector>

namespace ruvedor {

class AudioProcessingImpl;

class ProcessingComponent {
public:
    explicit ProcessingComponent(const AudioProcessingImpl* apm);
    virtual ~ProcessingComponent();

    virtual int Initialize();
    virtual int Destroy();
    virtual int Configure();

    bool is_component_enabled() const { return enabled_.load(); }

protected:
    // Enabling initialises; a failure leaves the component disabled.
    int EnableComponent(bool enable);
    void* handle(int index) const;
    int num_handles() const { return num_handles_; }

private:
    virtual void* CreateHandle() const = 0;
    virtual int InitializeHandle(void* handle) const = 0;
    virtual int ConfigureHandle(void* handle) const = 0;
    virtual int DestroyHandle(void* handle) const = 0;
    virtual int num_handles_required() const = 0;
    virtual int GetHandleError(void* handle) const = 0;

    [[maybe_unused]] const AudioProcessingImpl* apm_;  // the owning module
    std::vector<void*> handles_;
    bool initialized_;
    std::atomic<bool> enabled_;  // read unlocked by RMS() and the getters
    int num_handles_;
};

}  // namespace ruvedor
