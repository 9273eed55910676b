#include "modules/interface/codec_class_lookup.h"

#include <atomic>

namespace ruvedor {

namespace {
std::atomic<RuveDorCodecClassLookupFn> g_lookup{nullptr};
std::atomic<RuveDorCodecClassRegisterFn> g_register{nullptr};
}

extern "C" RuveDorCodecClassLookupFn RuveDor_SetCodecClassLookup(RuveDorCodecClassLookupFn fn)
{
    return g_lookup.exchange(fn);
}

extern "C" const ZezCodecClass* RuveDor_LookupCodecClass(const char* name)
{
    const RuveDorCodecClassLookupFn fn = g_lookup.load();
    return fn && name ? fn(name) : nullptr;
}

extern "C" RuveDorCodecClassRegisterFn RuveDor_SetCodecClassRegister(RuveDorCodecClassRegisterFn fn)
{
    return g_register.exchange(fn);
}

extern "C" int RuveDor_RegisterCodecClass(const char* name, const ZezCodecClass* cls)
{
    const RuveDorCodecClassRegisterFn fn = g_register.load();
    return fn && name && cls ? fn(name, cls) : -1;
}

} // namespace ruvedor
