// AMF decoding on arbitrary bytes: AMF0 with and without names, AMF3, single
// values; every decoded object is encoded again and dumped.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/media_file/rtmp/amf.h"
#include "modules/media_file/rtmp/rtmp_log.h"

using namespace ruvedor;

namespace {

void Quiet(int, const char*, va_list) {}

void Reencode(AmfObject* obj)
{
    std::vector<char> out(1 << 16);
    AMF_Encode(obj, out.data(), out.data() + out.size());
    AMF_Dump(obj);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RTMP_LogSetCallback(Quiet);
    RTMP_LogSetLevel(RTMP_LOGALL);
    const char* buf = reinterpret_cast<const char*>(data);
    int n = static_cast<int>(size > 1 << 20 ? 1 << 20 : size);
    for (int names = 0; names < 2; names++) {
        AmfObject obj = {0, nullptr};
        AMF_Decode(&obj, buf, n, names);
        Reencode(&obj);
        AMF_Reset(&obj);
        AMF3_Decode(&obj, buf, n, names);
        Reencode(&obj);
        AMF_Reset(&obj);
        AmfProperty prop;
        if (AMFProp_Decode(&prop, buf, n, names) > 0) {
            std::vector<char> out(1 << 16);
            AMFProp_Encode(&prop, out.data(), out.data() + out.size());
            AMFProp_Dump(&prop);
        }
        AMFProp_Reset(&prop);
        if (AMF3Prop_Decode(&prop, buf, n, names) > 0)
            AMFProp_Dump(&prop);
        AMFProp_Reset(&prop);
    }
    return 0;
}
