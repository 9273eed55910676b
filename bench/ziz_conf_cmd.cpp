// A replay command through the dispatcher (parameters parsed, the "StartRecord" message built,
// printed, logged, Base64-encoded with the URL-safe alphabet and told to the replay member of a
// joined room) against OpenSSL's EVP_EncodeBlock and the alphabet swap on the same printed
// text; and the encoding alone, ours against OpenSSL's on that text.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/ziz_conf_room.h"
#include "util/zbase64.h"
#include "ziz/ziz_conf_cmd.h"
#include "ziz/ziz_conf_core.h"
#include "zos/zos_mem.h"

namespace {

const char kParms[] = "{\"ZizConfIsVideoKey\":true,\"VideoLevel\":2,\"MergeMode\":3,\"MergeFPS\":15,"
                      "\"MergeWidth\":1280,\"MergeHeight\":720,\"ZizConfExInfoKey\":\"meeting-42\","
                      "\"FocusUser\":\"bob\",\"Storage\":{\"Protocol\":\"aws\",\"Bucket\":\"recordings\","
                      "\"Region\":\"eu-west-1\"}}";
// The message the command prints for kParms.
const char kText[] = "{\"cmd\":\"StartRecord\",\"Video\":true,\"VideoLevel\":2,\"MergeMode\":3,\"MergeFPS\":15,"
                     "\"MergeHeight\":720,\"MergeWidth\":1280,\"recExInfo\":\"meeting-42\",\"FocusUser\":\"bob\","
                     "\"Storage\":{\"Protocol\":\"aws\",\"Bucket\":\"recordings\",\"Region\":\"eu-west-1\"}}";

ZizConfId room()
{
    static ZizConfId id = [] {
        if (!ziz_bench_room::quietStart())
            return ZIZ_CONF_ID_NONE;
        return ziz_bench_room::join("r1", {{"bob", 6}, {"rec", 0x104}});
    }();
    return id;
}

void BM_ReplayStartRecordTold(benchmark::State &state)
{
    const ZizConfId id = room();
    if (id == ZIZ_CONF_ID_NONE || Ziz_ConfCommand(id, "ZizConfCmdReplayStartRecord", kParms) != 0) {
        state.SkipWithError("no room or no replay member");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Ziz_ConfCommand(id, "ZizConfCmdReplayStartRecord", kParms));
}
BENCHMARK(BM_ReplayStartRecordTold);

void BM_ZbaseEncodeUrlSafe(benchmark::State &state)
{
    for (auto _ : state) {
        char *out = nullptr;
        uint32_t len = 0;
        Zbase64_EncodeX(nullptr, kText, sizeof kText - 1, 1, &out, &len);
        benchmark::DoNotOptimize(out);
        Zos_SysStrFree(out);
    }
}
BENCHMARK(BM_ZbaseEncodeUrlSafe);

void BM_EvpEncodeBlockSwapped(benchmark::State &state)
{
    std::vector<unsigned char> out(((sizeof kText - 1) + 2) / 3 * 4 + 1);
    for (auto _ : state) {
        const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(kText), sizeof kText - 1);
        for (int i = 0; i < n; ++i) {
            if (out[i] == '+')
                out[i] = '-';
            else if (out[i] == '/')
                out[i] = '_';
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EvpEncodeBlockSwapped);

} // namespace
