// Start of the media engine core's fuzz targets: the log quiet and the OS
// layer's memory up (the INI reader and the tasks need it).
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mme/mme_srtp.h"
#include "mme/mme_util.h"

#include "zos/zos_dbuf.h"
#include "zos/zos_log.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

// A statistics text of `rows` rows of `rowLen` bytes after any fuzzed input:
// each row still ends in CR LF and keeps its template's first two bytes, and
// the text ends after the last row.
inline void mmeFuzzCheckRows(const char *t, const char *tpl, unsigned rows, unsigned rowLen)
{
    for (unsigned r = 0; r < rows; r++) {
        const char *row = t + r * rowLen;
        if (row[rowLen - 2] != '\r' || row[rowLen - 1] != '\n' || memcmp(row, tpl + r * rowLen, 2) != 0)
            abort();
    }
    if (t[rows * rowLen] != '\0')
        abort();
}

inline void mmeFuzzStart()
{
    Zos_LogSetTestHook([](void *, uint32_t, const char *, const char *) {}, nullptr);
    Zos_MemInit();
    Zos_PMemInit();
    Zos_DbufInit();
}

// The start above plus the module and timer tasks on their own threads and
// the core started, for targets that drive a channel layer.
inline void mmeFuzzStartTasks()
{
    mmeFuzzStart();
    Zos_CfgSetModDrvMode(1);
    Zos_CfgSetTimerDrvMode(1);
    if (Zos_ModInit() != 0 || Zos_TimerInit() != 0 || Mme_Start() != 0)
        abort();
}

// A file named `name` in a fresh folder under /tmp, for targets that read files.
inline std::string mmeFuzzTempFile(const char *name)
{
    char dir[] = "/tmp/wexo-fuzz-mme-XXXXXX";
    if (!mkdtemp(dir))
        abort();
    return std::string(dir) + "/" + name;
}

// Writes one input to the file; false when it is over 64 KiB or not written.
inline bool mmeFuzzWrite(const std::string &path, const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return false;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fwrite(data, 1, size, f);
    fclose(f);
    return true;
}

// A received-packet input: the bytes after the first, protected with the
// sender's key first when the first byte's low bit asks for it, so inputs get
// past the authentication. False for an empty or over-long input.
inline bool mmeFuzzPacket(ST_MME_SRTP_MGR *sender, uint32_t senderId, const uint8_t *data, size_t size,
                          std::vector<uint8_t> &in)
{
    if (size < 1 || size > 2000)
        return false;
    in.assign(data + 1, data + size);
    if ((data[0] & 1) && in.size() >= 12 && in.size() <= 1400) {
        std::vector<uint8_t> out(in.size() + SRTP_MAX_TRAILER_LEN);
        int n = 0;
        Mme_SrtpEncrypt(senderId, sender, in.data(), out.data(), int(in.size()), &n);
        if (n > 0) {
            out.resize(size_t(n));
            in.swap(out);
        }
    }
    return true;
}
