/*
 * Holds the container-independent parts: choosing a container by type, opening and removing its
 * files, and filling audio records.
 */
#include <cstdio>
#include <cstring>

#include "modules/media_file/interface/media_file_defines.h"
#include "modules/media_file/source/container_factories.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

std::atomic<ExceptionEventCallback> GenericVideoFile::excetion_callback_{nullptr};

bool EncodedAudioData::SetPayload(const uint8_t* data, size_t length)
{
    // A refused payload leaves the record empty, not with its old size, so a caller that ignores
    // the result still sees nothing to write.
    if (length > kMaxPayloadSize || (length > 0 && data == nullptr)) {
        payloadSize = 0;
        return false;
    }
    // memcpy must not be given a null pointer, even for zero bytes, and an empty payload may come
    // with one.
    if (length > 0)
        std::memcpy(payloadData, data, length);
    payloadSize = static_cast<uint16_t>(length);
    return true;
}

GenericVideoFile* GenericVideoFile::CreateFileX(GenericFileType type, bool externalTimestamps,
                                                bool scrambleBytes, bool appendDigest)
{
    switch (type) {
    case kGenericFileAvi:
        return NewAviFile(externalTimestamps);
    case kGenericFileMp4:
        return NewMp4File(externalTimestamps, scrambleBytes, appendDigest);
    }
    return nullptr;
}

FILE* GenericVideoFile::OpenX(const char* fileName, FileOpenMode mode)
{
    // FileOpenMode values index this table, so the two must keep the same order; "w+b" empties an
    // existing file, "r+b" needs one.
    static const char* const kModes[] = {"w+b", "r+b", "rb"};
    FILE* file = nullptr;
    if (fileName != nullptr && mode >= kFileOpenWrite && mode <= kFileOpenRead)
        file = std::fopen(fileName, kModes[mode]);
    if (file == nullptr)
        Trace::Add(kTraceError, kTraceFile, -1, "Could not open file '%s' for write!",
                   fileName != nullptr ? fileName : "");
    return file;
}

int32_t GenericVideoFile::Remove(const char* fileName)
{
    if (fileName != nullptr)
        std::remove(fileName);
    return 0;
}

void GenericVideoFile::RegisterExceptionEventCallback(ExceptionEventCallback callback)
{
    excetion_callback_.store(callback);
}

} // namespace ruvedor
