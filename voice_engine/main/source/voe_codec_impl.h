// VoECodec of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoECodecImpl : public VoECodec, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

protected:
    VoECodecImpl();
    ~VoECodecImpl() override;
};

} // namespace ruvedor
