// The public classes' readers of outside text on any bytes: JSON (read, then
// written and read again to the same text), base64 decoding, DNS-over-HTTPS
// answers and hosts, and media events. Bad input gives "", nil or a failure,
// never a crash; the first byte picks the reader, the rest is the text.
#include "public_api/morv_doh.h"
#include "public_api/wexo_json.h"
#include "public_api/wexo_utils.h"
#include "public_api/zez_engine.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    using namespace wexo::api;
    switch (data[0] % 4) {
    case 0: {
        JsonObj obj = WexoJson::jsonToObj(text);
        if (!obj)
            break;
        const std::string once = WexoJson::objToJson(obj.get());
        JsonObj again = WexoJson::jsonToObj(once);
        if (once.empty() || !again || WexoJson::objToJson(again.get()) != once)
            abort();
        break;
    }
    case 1: {
        auto decoded = WexoUtils::base64DecodeString(text);
        if (decoded && WexoUtils::base64DecodeString(WexoUtils::base64EncodeString(*decoded)) != decoded)
            abort();
        break;
    }
    case 2: {
        auto list = MorvDOH::parseResponseBody(text);
        if (list && list->find("http:") != 0)
            abort();
        const std::string host = MorvDOH::getHost(text);
        if (!host.empty() && text.find(host) == std::string::npos)
            abort();
        break;
    }
    default: {
        const char *names[] = {"ZezVideoRenderDidReceive", "ZezVideoRenderDidStart", "ZezVideoErrorOccurred"};
        const WexoMediaNotify n = WexoMediaNotify::initWithData(names[data[0] / 4 % 3], text.c_str());
        if (n.type < 1 || n.type > 3)
            abort();
        break;
    }
    }
    return 0;
}
