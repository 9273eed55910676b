// The engine's ViEEncryption sub-interface.
#pragma once

#include "video_engine/include/vie_encryption.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEEncryptionImpl : public ViEInterfaceImpl<ViEEncryption> {
protected:
    explicit ViEEncryptionImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViEEncryptionImpl", {"ViEEncryptionImpl::Release()", "ViEEncryptionImpl release too many times", "ViEEncryptionImpl reference count: %d", true})
    {
    }
};

} // namespace ruvedor
