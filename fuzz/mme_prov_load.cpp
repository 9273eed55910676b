// mme.ini loading on arbitrary file contents: the file is read, perhaps
// rewritten, its sections matched against the device, and every typed getter
// asked.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "mme/mme_internal.h"
#include "mme/mme_util.h"
#include "platform/appinfo/app_info.h"
#include "fuzz/mme_fuzz.h"

namespace {
std::string g_path;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mmeFuzzStart();
    g_path = mmeFuzzTempFile("mme.ini");
    Papp_SetModel("iPhone10,3");
    Papp_SetOsVersion("9.3");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!mmeFuzzWrite(g_path, data, size))
        return 0;
    Mme_ProvLoad(g_path.c_str());
    for (const char *k : {"audio.aec.mode", "audio.vad.enable", "video.key.interval", "audio.codec", "video.codec",
                          "audio.rx_agc.target", "video.ars.mode"}) {
        Mme_ProvGetValueBool(k);
        Mme_ProvGetValueInt(k);
        Mme_ProvGetValueEnum(k);
    }
    Mme_ProvSetValueInt("video.ars.br.ref", 321);
    Mme_ProvSave(g_path.c_str());
    Mme_ProvFree();
    return 0;
}
