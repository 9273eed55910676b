#include "client/plon_tvm.h"

#include <atomic>

namespace plon {

namespace {

const TvmApi kDefaults = {
    [](const char *, bool) -> int32_t { return -1; },
    [](bool) {},
    []() -> const char * { return "0.0.0"; },
    [](int32_t) -> int32_t { return -1; },
    [](const char *, void *, TvmSendFn, TvmRtpFn) -> tvm_t { return nullptr; },
    [](tvm_t, const char *) -> int32_t { return -1; },
    [](tvm_t, const char *, char *out, int32_t size) -> int32_t {
        if (out && size > 0)
            out[0] = 0;
        return -1;
    },
    [](tvm_t, TvmDtmfFn) -> int32_t { return -1; },
    [](tvm_t, const char *, const char *, int32_t, bool, bool, void *) -> int32_t { return -1; },
    [](tvm_t, const char *, const char *) -> int32_t { return -1; },
    [](tvm_t, const char *, bool, const char *) -> int32_t { return -1; },
    [](tvm_t) {},
    [](tvm_t) {},
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

std::atomic<const TvmApi *> g_api{&kDefaults};

} // namespace

const TvmApi &tvmApi() { return *g_api.load(std::memory_order_acquire); }

void setTvmApi(const TvmApi *api) { g_api.store(api ? api : &kDefaults, std::memory_order_release); }

} // namespace plon
