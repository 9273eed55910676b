#include "modules/interface/codec_class_lookup.h"

#include <atomic>

namespace ruvedor {

namespace {
std::atomic<RuveDorCodecClassLookupFn> g_lookup{nullptr};
std::atomic<RuveDorCodecClassRegisterFn> g_register{nullptr};
}

extern "C" void RuveDor_SetCodecClassLookup(RuveDorCodecClassLookupFn fn) { g_lookup.store(fn); }

extern "C" const ZezCodecClass* RuveDor_LookupCodecClass(const char* name)
{
    const RuveDorCodecClassLookupFn fn = g_lookup.load();
    return fn && name ? fn(name) : nullptr;
}

extern "C" void RuveDor_SetCodecClassRegister(RuveDorCodecClassRegisterFn fn) { g_register.store(fn); }

extern "C" int RuveDor_RegisterCodecClass(const char* name, const ZezCodecClass* cls)
{
    const RuveDorCodecClassRegisterFn fn = g_register.load();
    return fn && name && cls ? fn(name, cls) : -1;
}

} // namespace ruvedor
