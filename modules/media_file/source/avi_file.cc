#include "modules/media_file/source/container_factories.h"

namespace ruvedor {

GenericVideoFile* NewAviFile()
{
    return nullptr;
}

} // namespace ruvedor
