// Constructors of the containers behind GenericVideoFile::CreateFileX, one
// per container source file, so that each container links on its own.
#pragma once

#include "modules/media_file/interface/media_file_defines.h"

namespace ruvedor {

// externalTimestamps: the frame rate from the times given with the pictures,
// not from the writer's clock.
GenericVideoFile* NewAviFile(bool externalTimestamps = false);
// Null while the MP4 file is not built.
GenericVideoFile* NewMp4File(bool externalTimestamps, bool scrambleBytes, bool appendDigest);

} // namespace ruvedor
