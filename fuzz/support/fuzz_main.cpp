// One executable holds the fuzz targets of a group: it runs the target named
// by the file it is started under (fuzz_<group>_<what>, a link to it), so
// each target keeps its own name, corpus and crash files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define WEXO_FUZZ_TARGET(stem)                                            \
    extern "C" int wexo_fuzz_one_##stem(const uint8_t*, size_t);          \
    extern "C" __attribute__((weak)) int wexo_fuzz_init_##stem(int*, char***);
#include "fuzz_targets.inc"
#undef WEXO_FUZZ_TARGET

namespace {

struct FuzzTarget {
    const char* name;
    int (*one)(const uint8_t*, size_t);
    int (*init)(int*, char***);
};

#define WEXO_FUZZ_TARGET(stem) {#stem, wexo_fuzz_one_##stem, wexo_fuzz_init_##stem},
const FuzzTarget kTargets[] = {
#include "fuzz_targets.inc"
};
#undef WEXO_FUZZ_TARGET

const FuzzTarget* g_target = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const char* path = (*argv)[0];
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (std::strncmp(base, "fuzz_", 5) == 0)
        base += 5;
    for (const FuzzTarget& t : kTargets) {
        if (std::strcmp(t.name, base) == 0)
            g_target = &t;
    }
    if (!g_target) {
        std::fprintf(stderr, "%s: no fuzz target of that name; run one of:\n", path);
        for (const FuzzTarget& t : kTargets)
            std::fprintf(stderr, "  fuzz_%s\n", t.name);
        std::exit(2);
    }
    return g_target->init ? g_target->init(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return g_target->one(data, size);
}
