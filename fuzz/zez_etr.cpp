// The 360-degree view parameter reader on any text.
#include "zez/zez.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    ZezEtrParam p;
    Zez_ResetEtrParam(&p, text.c_str());
    Zez_ParseETRJson(text.c_str(), &p);
    return 0;
}
