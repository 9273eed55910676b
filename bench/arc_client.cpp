// The login client's hot paths beside what a user would otherwise call: getAppConfig of an
// ENC(...) value against deciphering the same text with OpenSSL's PBE directly (EVP_BytesToKey
// with MD5 and 1000 rounds, then DES-CBC through EVP), and the persisted record's write and read
// against msgpack-c++ packing and unpacking the same fourteen fields.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "arc/Client/Client/ClientI.h"

#if __has_include(<msgpack.hpp>)
#include <msgpack.hpp>
// Set only where the header can be found; without it the msgpack record and its benchmark are
// compiled out and the rest still builds.
#define WEXO_HAVE_MSGPACK 1
#endif

namespace {

const char kPhrase[] = "640519";
const char kPlain[] = "100645-domain";

// Encrypts kPlain on the first call and returns the same text afterwards, so the client benchmark
// and the OpenSSL benchmark decipher identical input.
std::string encText()
{
    static std::string text = [] {
        Common::Handle<Common::Pbe> pbe = Common::Pbe::create(Common::PBEWithMD5AndDES, kPhrase);
        Common::String c;
        pbe->encrypt(kPlain, c);
        return std::string(c.c_str());
    }();
    return text;
}

// One client for the whole run, its router id naming no router.
Common::Handle<Client::ClientI> client()
{
    static Common::Handle<Client::ClientI> c = [] {
        Common::Handle<Client::Client> h =
            Client::create("Router:udp -h 127.0.0.1 -p 9", "AccountEntry:tcp -h 127.0.0.1 -p 9",
                           "5f0d436adbe74511a1c8c473", {{"Config.PassPhrase", kPhrase}}, {}, Common::Stream(),
                           Common::Handle<Client::ClientListener>(), "");
        Common::Handle<Client::ClientI> ci = h.dynamicCast<Client::ClientI>();
        // The config result is handed to the client by a direct call, so DomainId gets its
        // ENC(...) value with no server answering. The value deciphers because the client was
        // created with the phrase encText() uses.
        ci->onAppConfigsResult(true, {{"DomainId", ("ENC(" + encText() + ")").c_str()}}, "AccountEntry:x", "", "", "");
        return ci;
    }();
    return c;
}

void BM_GetAppConfigEnc(benchmark::State& state)
{
    Common::Handle<Client::ClientI> c = client();
    // Checked once before timing: SkipWithError ahead of the loop keeps the loop body from
    // running, so a wrong text yields an error and not a time.
    if (c->getAppConfig("DomainId") != kPlain)
        state.SkipWithError("does not decipher");
    for (auto _ : state)
        benchmark::DoNotOptimize(c->getAppConfig("DomainId"));
}
BENCHMARK(BM_GetAppConfigEnc);

// The same text deciphered with OpenSSL's own calls.
std::string opensslDecipher(const std::string& text)
{
    unsigned char raw[256];
    // EVP_DecodeBlock returns three bytes for every four characters, counting '=' padding as zero
    // bytes, and -1 on malformed text. raw has room for the decode of up to 340 characters.
    int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    // Also catches the -1. The smallest length that passes is 18, and taking off at most two
    // padding bytes leaves 16: an 8-byte salt and one DES block.
    if (n < 16)
        return std::string();
    size_t pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : text.size() >= 1 && text.back() == '=' ? 1 : 0;
    n -= int(pad);
    unsigned char key[8], iv[8];
    // The first 8 bytes of raw are the salt. One 16-byte MD5 result fills both outputs, its first
    // half going to key and its second to iv.
    EVP_BytesToKey(EVP_des_cbc(), EVP_md5(), raw, reinterpret_cast<const unsigned char*>(kPhrase), int(strlen(kPhrase)),
                   1000, key, iv);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char out[256];
    int len = 0, fin = 0;
    // The ciphertext starts after the salt. For the 13 characters of kPlain it is 16 bytes: the
    // update releases 8 and holds back the last block, then the final call strips the padding and
    // adds 5, so len + fin is 13.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_des_cbc(), nullptr, key, iv) == 1 &&
              EVP_DecryptUpdate(ctx, out, &len, raw + 8, n - 8) == 1 && EVP_DecryptFinal_ex(ctx, out + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? std::string(reinterpret_cast<char*>(out), len + fin) : std::string();
}

void BM_OpenSslPbeDecipher(benchmark::State& state)
{
    // DES-CBC lives in OpenSSL's legacy provider, and loading a provider explicitly stops the
    // automatic load of the default one, which supplies MD5, so both are loaded. Being static,
    // they load once however often this function is entered.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    const std::string text = encText();
    if (opensslDecipher(text) != kPlain)
        state.SkipWithError("OpenSSL does not decipher");
    for (auto _ : state)
        benchmark::DoNotOptimize(opensslDecipher(text));
}
BENCHMARK(BM_OpenSslPbeDecipher);

Client::ClientI::LocalStorage record()
{
    Client::ClientI::LocalStorage r;
    r.router = "Router:udp -h 203.0.113.7 -p 8000;udp -h 203.0.113.8 -p 8000";
    r.entry = "AccountEntry:sarc -h arc@AccountEntry -p 98;";
    r.appkey = "5f0d436adbe74511a1c8c473";
    std::string state(300, 'r');
    r.routerState = Common::Stream(state.data(), int(state.size()));
    for (int i = 0; i < 20; ++i)
        r.appConfigs[("Config.Key." + std::to_string(i)).c_str()] = ("value number " + std::to_string(i * 7919)).c_str();
    r.cc = "86";
    r.accountEntry = "AccountEntry:sarc -h arc@AccountEntry -p 98;";
    r.aliveEntry = "AccountAlive:sarc -h arc@AccountAlive -p 180;";
    r.userEntry = "UserEntry:sarc -h arc@UserEntry -p 98;";
    r.latitude = 31.2304;
    r.longitude = 121.4737;
    r.configTime = 1767000000123LL;
    r.configFailTime = 0;
    r.rateLimitRules = "#Echo:60:100;User:60:20;";
    return r;
}

void BM_LocalStorageWriteRead(benchmark::State& state)
{
    const Client::ClientI::LocalStorage r = record();
    for (auto _ : state) {
        // The record is built once outside the loop, so a pass covers encode, an empty record and
        // the decode into it.
        Common::Stream data = r.encode();
        Client::ClientI::LocalStorage back;
        benchmark::DoNotOptimize(back.decode(data));
    }
}
BENCHMARK(BM_LocalStorageWriteRead);

#ifdef WEXO_HAVE_MSGPACK
// The same fields as plain standard types, as a msgpack-c++ user would hold them.
struct PlainRecord {
    std::string router, entry, appkey, routerState;
    std::map<std::string, std::string> appConfigs;
    std::string cc, accountEntry, aliveEntry, userEntry;
    double latitude = 0, longitude = 0;
    long long configTime = 0, configFailTime = 0;
    std::string rateLimitRules;
    // MSGPACK_DEFINE packs the members as an array without names, so this order is the format that
    // both pack and convert follow.
    MSGPACK_DEFINE(router, entry, appkey, routerState, appConfigs, cc, accountEntry, aliveEntry, userEntry, latitude,
                   longitude, configTime, configFailTime, rateLimitRules);
};

void BM_MsgpackWriteRead(benchmark::State& state)
{
    const Client::ClientI::LocalStorage r = record();
    PlainRecord p;
    p.router = r.router.c_str();
    p.entry = r.entry.c_str();
    p.appkey = r.appkey.c_str();
    p.routerState.assign(reinterpret_cast<const char*>(r.routerState.getData()), r.routerState.size());
    for (const auto& [k, v] : r.appConfigs)
        p.appConfigs[k.c_str()] = v.c_str();
    p.cc = r.cc.c_str();
    p.accountEntry = r.accountEntry.c_str();
    p.aliveEntry = r.aliveEntry.c_str();
    p.userEntry = r.userEntry.c_str();
    p.latitude = r.latitude;
    p.longitude = r.longitude;
    // configFailTime keeps its default of 0, which is also what record() sets.
    p.configTime = r.configTime;
    p.rateLimitRules = r.rateLimitRules.c_str();
    for (auto _ : state) {
        msgpack::sbuffer buf;
        msgpack::pack(buf, p);
        msgpack::object_handle oh = msgpack::unpack(buf.data(), buf.size());
        PlainRecord back;
        // Copies the fields out of the unpacked object into a fresh record, and throws if a type
        // does not match.
        oh.get().convert(back);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_MsgpackWriteRead);
#endif

} // namespace
