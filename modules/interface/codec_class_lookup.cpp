#include "modules/interface/codec_class_lookup.h"

#include <atomic>

namespace ruvedor {

namespace {
std::atomic<RuveDorCodecClassLookupFn> g_lookup{nullptr};
}

extern "C" void RuveDor_SetCodecClassLookup(RuveDorCodecClassLookupFn fn) { g_lookup.store(fn); }

extern "C" const ZezCodecClass* RuveDor_LookupCodecClass(const char* name)
{
    const RuveDorCodecClassLookupFn fn = g_lookup.load();
    return fn && name ? fn(name) : nullptr;
}

} // namespace ruvedor
