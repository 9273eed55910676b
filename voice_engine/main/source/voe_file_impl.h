// VoEFile of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEFileImpl : public VoEFile, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

protected:
    VoEFileImpl();
    ~VoEFileImpl() override;
};

} // namespace ruvedor
