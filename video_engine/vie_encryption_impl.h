// The engine's ViEEncryption sub-interface: hands the caller's packet
// protection to a channel's sender and receiver.
#pragma once

#include "video_engine/include/vie_encryption.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEEncryptionImpl : public ViEInterfaceImpl<ViEEncryption> {
public:
    int RegisterExternalEncryption(int video_channel, Encryption& encryption) override;
    int DeregisterExternalEncryption(int video_channel) override;

protected:
    explicit ViEEncryptionImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViEEncryptionImpl", {"ViEEncryptionImpl::Release()", "ViEEncryptionImpl release too many times", "ViEEncryptionImpl reference count: %d", true})
    {
    }

private:
    // Traces the call, finds the channel (21700 when missing) and applies
    // `change` to it (21703 when the channel refuses).
    template <typename F>
    int OnChannel(int video_channel, const char* function, F change);
};

} // namespace ruvedor
