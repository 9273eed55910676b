// The profile's save and the account's deciphered app key against their parts done plainly.
// Ziz_ProfSave with three backups kept, against fwrite, fsync and rename of the same bytes and
// a copy of them (the work a safe save with a backup must do); target at most 1.5 times.
// Ziz_UeDbGetAppKey against OpenSSL deciphering the same "ENC(...)" value (Base64, MD5 key
// derivation of 1000 rounds, DES-CBC); target at most 1.3 times. Paired legs in alternating
// blocks on one CPU (the ratio in one run); files on /dev/shm when there is one.
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Common/Pbe.h"
#include "util/xml/xml.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_prof_db.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

constexpr int kRounds = 31;

struct Profile {
    std::string dir;
    bool ok = false;
    Profile()
    {
        Zos_CfgSetLogFileEnable(0);
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
        dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/wexo-bench-prof-XXXXXX";
        if (!mkdtemp(dir.data()))
            return;
        ok = Ziz_EnvLocateNew() && Zos_SysInit() == 0 && Xml_Init() == 0 && Ziz_ProfDbAttach() == 0 &&
             Ziz_ProfCfgSetBackupFileSize(3) == 0 && Ziz_ProfInit((dir + "/profiles").c_str()) == 0 &&
             Ziz_ProfCreateUser("bench") == 0 && Ziz_ProfSelectUser("bench") == 0;
        // A profile of a signed-in account: identity, secrets and a cached configuration.
        for (int i = 0; ok && i < 20; ++i)
            ok = Ziz_ProfDbSetExtParm(("Bench.Key" + std::to_string(i)).c_str(), std::string(40, 'a' + i).c_str()) == 0;
        ok = ok && Ziz_UeDbSetAppKey("0123456789abcdef0123456789abcdef") == 0 && Ziz_UeDbSetPassword("p4ss") == 0;
    }
    ~Profile()
    {
        Ziz_ProfDestroy();
        Ziz_ProfDbDetach();
        Msp_Destroy();
        Xml_Destroy();
        Ziz_EnvDestroy();
        Zos_SysDestroy();
        std::filesystem::remove_all(dir);
    }
};

std::string readAll(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[8192];
        size_t got = 0;
        while ((got = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, got);
        fclose(f);
    }
    return out;
}

bool plainSave(const std::string &bytes, const std::string &dir, int n)
{
    const std::string tmp = dir + "/plain.tmp", file = dir + "/plain.xml";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = fclose(f) == 0 && ok && rename(tmp.c_str(), file.c_str()) == 0;
    // The backup: a copy of the file just written, the oldest of four going.
    const std::string copy = dir + "/copy" + std::to_string(n % 4) + ".xml";
    FILE *in = fopen(file.c_str(), "rb");
    FILE *out = fopen(copy.c_str(), "wb");
    char buf[8192];
    size_t got = 0;
    while (ok && in && out && (got = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, got, out) == got;
    ok = in && out && ok;
    if (in)
        fclose(in);
    if (out)
        fclose(out);
    return ok;
}

void BM_ProfSavePaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Profile p;
    if (!p.ok) {
        state.SkipWithError("profile set-up failed");
        return;
    }
    const std::string file = p.dir + "/profiles/bench/provision-v1.xml";
    if (Ziz_ProfSave() != 0) {
        state.SkipWithError("save failed");
        return;
    }
    const std::string bytes = readAll(file);
    constexpr int kBlock = 20;
    int n = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i)
            if (Ziz_ProfSave() != 0)
                return false;
        return true;
    };
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i)
            if (!plainSave(bytes, p.dir, n++))
                return false;
        return true;
    };
    state.counters["bytes"] = double(bytes.size());
    wexo::bench::runPairedLegs(state, 2, kRounds, wexo::bench::steadySeconds, ours, theirs, "save failed",
                               "ziz_us", "plain_us", 1e6 / kBlock);
}
BENCHMARK(BM_ProfSavePaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppKeyPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Profile p;
    if (!p.ok) {
        state.SkipWithError("profile set-up failed");
        return;
    }
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER *dft = OSSL_PROVIDER_load(nullptr, "default");
    const ST_ZIZ_PROF_DB *db = Ziz_ProfDbLocate();
    std::string stored;
    for (const ST_ZIZ_PROF_PAIR &e : db->astExt)
        if (e.pcName && std::string(e.pcName) == "Arc.AppKey")
            stored = e.pcValue;
    const std::string b64 = stored.substr(4, stored.size() - 5); // inside "ENC(...)"
    const std::string pass = Common::getFixedPassword().c_str();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    constexpr int kBlock = 200;
    size_t sink = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i) {
            const char *k = Ziz_UeDbGetAppKey();
            if (!k)
                return false;
            sink += k[0];
        }
        return true;
    };
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i) {
            unsigned char raw[256], key[EVP_MAX_KEY_LENGTH], iv[EVP_MAX_IV_LENGTH], plain[256];
            const int len = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char *>(b64.data()), int(b64.size()));
            const int pad = int(b64.size() >= 2 && b64[b64.size() - 1] == '=') +
                            int(b64.size() >= 2 && b64[b64.size() - 2] == '=');
            if (len < 16 || EVP_BytesToKey(EVP_des_cbc(), EVP_md5(), raw,
                                           reinterpret_cast<const unsigned char *>(pass.data()), int(pass.size()),
                                           1000, key, iv) <= 0)
                return false;
            int out = 0, fin = 0;
            if (EVP_DecryptInit_ex(ctx, EVP_des_cbc(), nullptr, key, iv) != 1 ||
                EVP_DecryptUpdate(ctx, plain, &out, raw + 8, len - pad - 8) != 1 ||
                EVP_DecryptFinal_ex(ctx, plain + out, &fin) != 1)
                return false;
            const std::string copy(reinterpret_cast<char *>(plain), size_t(out + fin));
            sink += size_t(copy[0]);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 4, kRounds, wexo::bench::steadySeconds, ours, theirs, "decipher failed",
                               "ziz_us", "openssl_us", 1e6 / kBlock);
    benchmark::DoNotOptimize(sink);
    EVP_CIPHER_CTX_free(ctx);
    if (legacy)
        OSSL_PROVIDER_unload(legacy);
    if (dft)
        OSSL_PROVIDER_unload(dft);
}
BENCHMARK(BM_AppKeyPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
