// The store's string ciphers: "ENC(...)" under the store password and the
// older lowercase-hex DES form under the store's DES key.
#include <string.h>

#include <mutex>
#include <string>

#include "Common/Pbe.h"
#include "util/zdes.h"
#include "ziz/msp/msp_log.h"
#include "zos/zos_mem.h"

namespace {

// Built-in default of the older form's key; apps that need their own set it.
const uint8_t kMspDefaultDesKey[8] = {0x4D, 0x73, 0x70, 0x44, 0x65, 0x73, 0x4B, 0x31};

// Guards g_mspDesKey, since Msp_SetDesKey may run on one thread while Msp_DecStr reads the key on
// another.
std::mutex g_mspKeyMu;
// Starts with the same bytes as kMspDefaultDesKey, so Msp_DecStr has a key before any call of
// Msp_SetDesKey.
uint8_t g_mspDesKey[8] = {0x4D, 0x73, 0x70, 0x44, 0x65, 0x73, 0x4B, 0x31};

// The cipher of the current store password; empty when the password is.
Common::Handle<Common::Pbe> mspCipher()
{
    const Common::String pass = Common::getFixedPassword();
    if (pass.size() == 0)
        return Common::Handle<Common::Pbe>();
    Common::Handle<Common::Pbe> pbe = Common::Pbe::create(Common::PBEWithMD5AndDES, pass);
    if (!pbe)
        MSP_LOGE("create pbe object.");
    return pbe;
}

// Needs room for the NUL as well: with size 16, a text of 15 characters fits and one of 16 fails,
// leaving out untouched.
bool cipherPut(char *out, uint32_t size, const std::string &text)
{
    if (!out || size == 0 || text.size() >= size)
        return false;
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// Uppercase digits give -1 too, so Msp_DecStr refuses them.
int cipherHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Clearing alone resets the length, so the characters are overwritten first.
void cipherWipe(std::string &s)
{
    if (!s.empty())
        memset(&s[0], 0, s.size());
    s.clear();
}

} // namespace

extern "C" {

uint32_t Msp_EncPbeStr(const char *pcText, uint32_t iLen, char *pcOut, uint32_t iOutSize)
{
    if (!pcText || iLen == 0 || !pcOut)
        return 1;
    Common::Handle<Common::Pbe> pbe = mspCipher();
    // The handle is also null when the store password is empty; Msp_EncStr2Str then writes the
    // text as it is.
    if (!pbe)
        return 1;
    Common::String enc;
    if (!pbe->encrypt(Common::String(pcText, int(iLen)), enc))
        return 1;
    return cipherPut(pcOut, iOutSize, std::string("ENC(") + enc.c_str() + ")") ? 0 : 1;
}

// Deciphers the first "ENC(...)" and keeps the text around it. In "aENC(xyz)b" open is 1 and close
// is 8, so 8 - 1 - 4 = 3 characters are deciphered and the result is "a", the plain text, "b".
uint32_t Msp_DecPbeStr(const char *pcText, uint32_t iLen, char *pcOut, uint32_t iOutSize)
{
    if (!pcText || !pcOut)
        return 1;
    const std::string text(pcText, iLen);
    const size_t open = text.find("ENC(");
    if (open == std::string::npos)
        return 1;
    const size_t close = text.find(')', open + 4);
    if (close == std::string::npos)
        return 1;
    Common::Handle<Common::Pbe> pbe = mspCipher();
    if (!pbe)
        return 1;
    const std::string enc = text.substr(open + 4, close - open - 4);
    Common::String plain;
    if (!pbe->decrypt(Common::String(enc.data(), int(enc.size())), plain))
        return 1;
    std::string out = text.substr(0, open);
    out.append(plain.c_str(), size_t(plain.size()));
    out += text.substr(close + 1);
    const bool ok = cipherPut(pcOut, iOutSize, out);
    cipherWipe(out);
    return ok ? 0 : 1;
}

uint32_t Msp_DecStr(const char *pcText, uint32_t iLen, char **ppcResult)
{
    // Nulled before the checks, so the caller finds null after every failure.
    if (ppcResult)
        *ppcResult = nullptr;
    if (!pcText || iLen == 0 || !ppcResult) {
        MSP_LOGE("DecStr invalid params.");
        return 1;
    }
    if (iLen % 8 != 0) {
        MSP_LOGE("DecStr cipher length is not multiple of 8.");
        return 1;
    }
    // Two hex digits make one byte: 32 digits give 16 bytes.
    const uint32_t n = iLen / 2;
    auto *cipherBytes = static_cast<uint8_t *>(Zos_Malloc(n));
    if (!cipherBytes) {
        MSP_LOGE("DecStr malloc pucClipher faild.");
        return 1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const int hi = cipherHex(pcText[2 * i]);
        const int lo = cipherHex(pcText[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            Zos_Free(cipherBytes);
            MSP_LOGE("DecStr check hexadecimal string is not all valid.");
            return 1;
        }
        // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79.
        cipherBytes[i] = uint8_t(hi << 4 | lo);
    }
    // Works on a copy, so the lock is not held while deciphering; the copy is zeroed right after
    // use.
    uint8_t key[8];
    {
        std::lock_guard<std::mutex> l(g_mspKeyMu);
        memcpy(key, g_mspDesKey, sizeof key);
    }
    uint8_t plain[128];
    // Goes in as the room in plain and is then read as the length of the result.
    uint32_t plainLen = sizeof plain;
    const int r = Zdes_DecData(key, cipherBytes, n, plain, &plainLen);
    memset(key, 0, sizeof key);
    Zos_Free(cipherBytes);
    if (r != 0) {
        MSP_LOGE("DecStr decData falid.");
        return 1;
    }
    // Deciphering with a wrong key can succeed and give noise, so a byte outside printable ASCII
    // (0x20 to 0x7E) fails the call. Text with accented letters or line breaks is refused as well.
    uint32_t bad = 0;
    for (uint32_t i = 0; i < plainLen; ++i)
        bad |= plain[i] < 0x20 || plain[i] > 0x7E;
    if (bad) {
        memset(plain, 0, sizeof plain);
        MSP_LOGE("DecStr decrypt characters is not all valid.");
        return 1;
    }
    *ppcResult = Zos_SysStrNAlloc(reinterpret_cast<const char *>(plain), plainLen);
    memset(plain, 0, sizeof plain);
    return *ppcResult ? 0 : 1;
}

void Msp_SetDesKey(const uint8_t *pucKey)
{
    std::lock_guard<std::mutex> l(g_mspKeyMu);
    // A non-null pucKey must point to at least 8 readable bytes.
    memcpy(g_mspDesKey, pucKey ? pucKey : kMspDefaultDesKey, sizeof g_mspDesKey);
}

} // extern "C"
