// The engine's ViENetwork sub-interface.
#pragma once

#include "video_engine/include/vie_network.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViENetworkImpl : public ViEInterfaceImpl<ViENetwork> {
protected:
    explicit ViENetworkImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViENetworkImpl", {"ViENetwork::Release()", "ViENetwork release too many times", "ViENetwork reference count: %d", true})
    {
    }
};

} // namespace ruvedor
