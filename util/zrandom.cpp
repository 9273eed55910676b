#include "util/zrandom.h"

#include <uuid/uuid.h>

#include "util/zmd5.h"
#include "zos/zos_time.h"

namespace {

void stampDigest(uint8_t aucDigest[ZMD5_DIGEST_LEN])
{
    int64_t lStamp = Zos_GetHrTime();
    Zmd5_Str(&lStamp, sizeof(lStamp), aucDigest);
}

} // namespace

extern "C" {

uint16_t Zrandom_N16(void)
{
    uint8_t d[ZMD5_DIGEST_LEN];
    stampDigest(d);
    uint16_t w = 0;
    for (int i = 0; i < ZMD5_DIGEST_LEN; i += 2) w ^= (uint16_t)(d[i] | (d[i + 1] << 8));
    return w;
}

uint32_t Zrandom_N32(void)
{
    uint8_t d[ZMD5_DIGEST_LEN];
    stampDigest(d);
    uint32_t v = 0;
    for (int i = 0; i < ZMD5_DIGEST_LEN; i += 4)
        v ^= (uint32_t)d[i] | ((uint32_t)d[i + 1] << 8) | ((uint32_t)d[i + 2] << 16) | ((uint32_t)d[i + 3] << 24);
    return v;
}

const char *Zuuid_Uuid(void)
{
    static thread_local char acText[64];
    uuid_t id;
    uuid_generate(id);
    uuid_unparse_upper(id, acText);
    return acText;
}

} // extern "C"
