// Stand-in until the MP4 container is built: no MP4 file can be created yet.
#include "modules/media_file/source/container_factories.h"

namespace ruvedor {

GenericVideoFile* NewMp4File(bool, bool, bool)
{
    return nullptr;
}

} // namespace ruvedor
