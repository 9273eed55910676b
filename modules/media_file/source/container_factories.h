// Constructors of the containers behind GenericVideoFile::CreateFileX, one
// per container source file, so that each container links on its own.
#pragma once

#include "modules/media_file/interface/media_file_defines.h"

namespace ruvedor {

GenericVideoFile* NewAviFile();
// Null while the MP4 file is not built.
GenericVideoFile* NewMp4File(bool externalTimestamps, bool scrambleBytes, bool appendDigest);

} // namespace ruvedor
