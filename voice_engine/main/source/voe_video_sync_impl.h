// VoEVideoSync of the voice engine object. Unlike the other parts it is not
// built on the shared data but given a pointer to it.
#pragma once

#include "voice_engine/main/interface/voe_video_sync.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEVideoSyncImpl : public VoEVideoSync, public voe::RefCount {
public:
    int Release() override;

protected:
    explicit VoEVideoSyncImpl(voe::SharedData* shared);
    ~VoEVideoSyncImpl() override;

private:
    voe::SharedData* _shared;
};

} // namespace ruvedor
