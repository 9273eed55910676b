// Digests, Base64 and log lines: our own code against OpenSSL, and the cost of
// one log line written to a rotating file.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/zbase64.h"
#include "util/zmd5.h"
#include "util/zsha1.h"
#include "zos/zos_cfg.h"
#include "zos/zos_log.h"

namespace {

// Byte i is (i * 131 + 7) mod 256, so the data starts 7, 138, 13. As 131 is odd, each run of 256
// bytes holds every value once, and both implementations get the same input.
std::vector<uint8_t> data(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * 131 + 7);
    return v;
}

void BM_Zmd5(benchmark::State &st)
{
    auto v = data((size_t)st.range(0));
    uint8_t d[16];
    for (auto _ : st) {
        Zmd5_Str(v.data(), v.size(), d);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void BM_OpensslMd5(benchmark::State &st)
{
    auto v = data((size_t)st.range(0));
    uint8_t d[16];
    for (auto _ : st) {
        MD5(v.data(), v.size(), d);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void BM_Zsha1(benchmark::State &st)
{
    auto v = data((size_t)st.range(0));
    uint8_t d[20];
    for (auto _ : st) {
        // A new context each pass, so set-up and finishing are timed along with the hashing, as
        // they are inside OpenSSL's one-shot SHA1 call.
        ZSHA1_CTX c;
        Zsha1_Reset(&c);
        Zsha1_Input(&c, v.data(), v.size());
        Zsha1_Result(&c, d);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void BM_OpensslSha1(benchmark::State &st)
{
    auto v = data((size_t)st.range(0));
    uint8_t d[20];
    for (auto _ : st) {
        SHA1(v.data(), v.size(), d);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void BM_Zbase64Encode(benchmark::State &st)
{
    auto v = data((size_t)st.range(0));
    // Four characters for each whole group of three bytes, and 8 more for a padded last group and
    // a terminator. 65536 bytes give 87380 + 8 = 87388, where 87384 characters and a NUL are
    // needed.
    std::string out(v.size() / 3 * 4 + 8, '\0');
    for (auto _ : st) {
        // The capacity goes in by address, so it is set again before each call.
        uint32_t n = (uint32_t)out.size();
        Zbase64_Encode(v.data(), (uint32_t)v.size(), 0, out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void BM_OpensslBase64Encode(benchmark::State &st)
{
    auto v = data((size_t)st.range(0));
    std::string out(v.size() / 3 * 4 + 8, '\0');
    for (auto _ : st) {
        // EVP_EncodeBlock is told no capacity and adds a NUL, so it relies on the size chosen
        // above.
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), v.data(), (int)v.size());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void BM_LogLineToFile(benchmark::State &st)
{
    char tmpl[] = "/tmp/wexo-bench-log-XXXXXX";
    // mkdtemp fills in the X's in place and returns the same array, so dir stays valid only as
    // long as tmpl.
    const char *dir = mkdtemp(tmpl);
    Zos_CfgSetLogPrint(0);
    Zos_CfgSetLogDir(dir);
    Zos_CfgSetLogFileSize(1000000);
    Zos_CfgSetLogFileCount(2);
    Zos_LogInit();
    ZOS_LOG_ID id = Zos_LogGetZosId();
    uint32_t i = 0;
    for (auto _ : st) {
        Zos_LogInfo(id, i, "call %u state %s bytes %d", i, "connected", 1234);
        ++i;
    }
    // The log is shut down before its directory is removed.
    Zos_LogDestroy();
    std::string cmd = std::string("rm -rf ") + dir;
    if (system(cmd.c_str()) != 0) st.SkipWithError("cleanup");
}

} // namespace

// A 64-byte message takes two digest blocks because of the padding, so the small size shows the
// cost per call and the large one the throughput.
BENCHMARK(BM_Zmd5)->Arg(64)->Arg(65536);
BENCHMARK(BM_OpensslMd5)->Arg(64)->Arg(65536);
BENCHMARK(BM_Zsha1)->Arg(64)->Arg(65536);
BENCHMARK(BM_OpensslSha1)->Arg(64)->Arg(65536);
// 48 bytes divide evenly into 64 characters; 65536 leave one byte over and so end in padding.
BENCHMARK(BM_Zbase64Encode)->Arg(48)->Arg(65536);
BENCHMARK(BM_OpensslBase64Encode)->Arg(48)->Arg(65536);
BENCHMARK(BM_LogLineToFile);
