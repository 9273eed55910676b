// Internal: slot numbers of the file and directory operations and typed look-up.
#pragma once

#include "zos/zos_file.h"
#include "zos/zos_osdep.h"

namespace zfile {

enum : uint32_t {
    SLOT_FILE_OPEN = 14,
    SLOT_FILE_CLOSE = 15,
    SLOT_FILE_REMOVE = 16,
    SLOT_FILE_REMOVEX = 17,
    SLOT_FILE_RENAME = 18,
    SLOT_FILE_EOF = 19,
    SLOT_FILE_READ = 20,
    SLOT_FILE_WRITE = 21,
    SLOT_FILE_FLUSH = 22,
    SLOT_FILE_GETS = 23,
    SLOT_FILE_SEEK = 24,
    SLOT_FILE_TELL = 25,
    SLOT_FILE_SIZE = 26,
    SLOT_FILE_STAT = 27,
    SLOT_FILE_GETLASTERR = 28,
    SLOT_DIR_OPEN = 29,
    SLOT_DIR_CLOSE = 30,
    SLOT_DIR_READ = 31,
    SLOT_DIR_MAKE = 32,
    SLOT_DIR_REMOVE = 33,
};

using zosdep::slot;

} // namespace zfile
