// Feeds bytes to the generated NoticeEvent, StatusEntry, User and UserEntry decoders (every
// <op>_end, given any result word) and their record readers: first byte the file, then (see the
// mirrors' fuzz entries) the operation, the result word and the stream.
#include <cstddef>
#include <cstdint>

#include "tests/support/cloud/NoticeEventMirror.h"
#include "tests/support/cloud/StatusPub1Mirror.h"
#include "tests/support/cloud/UserEntryMirror.h"
#include "tests/support/cloud/UserMirror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 4) {
    case 0: Event::mirror::NoticeEventFuzz(data + 1, size - 1); break;
    case 1: Status::mirror::StatusPub1Fuzz(data + 1, size - 1); break;
    case 2: User::mirror::UserFuzz(data + 1, size - 1); break;
    default: User::mirror::UserEntryFuzz(data + 1, size - 1); break;
    }
    return 0;
}
