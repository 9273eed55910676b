// Identities live in keychain items that share a label: the value item holds
// the enciphered identifier, the check item the MD5 of the identifier and the
// value item's creation time. Only an untouched, consistent pair is trusted.
#include "util/zlcs.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "platform/appinfo/app_info.h"
#include "platform/keychain/keychain.h"
#include "util/zbase64.h"
#include "util/zdes.h"
#include "util/zmd5.h"
#include "util/zrandom.h"
#include "util/zsha1.h"
#include "zos/zos_log.h"
#include "zos/zos_time.h"

namespace {

struct Identity {
    const char *label;
    const char *valueAccount;
    const char *checkAccount;
};

const Identity kInstallation = {"KorvaneSystemSoftwareUUID", "OXELUUID", "OXELUUIDKEY"};
const Identity kDevice = {"Korvane System Softare", "OXELDID", "OXELDIDKEY"};

// Built-in key; applications may set their own (Zlcs_SetDesKey).
const uint8_t kDefaultKey[8] = {0x5A, 0x6C, 0x63, 0x73, 0x4B, 0x72, 0x76, 0x31};

std::mutex g_keyMu;
uint8_t g_key[8] = {0x5A, 0x6C, 0x63, 0x73, 0x4B, 0x72, 0x76, 0x31};

struct Cache {
    std::mutex mu;
    char text[ZLCS_ID_SIZE];
    bool filled;
};

Cache g_deviceId, g_osUuid, g_osDeviceId, g_appId;

void currentKey(uint8_t key[8])
{
    std::lock_guard<std::mutex> l(g_keyMu);
    memcpy(key, g_key, 8);
}

void logError(const char *text)
{
    Zos_LogError(Zos_LogGetZosId(), 0, "%s", text);
}

// Copies at most 63 bytes and marks the cache filled.
const char *fill(Cache &c, const char *text)
{
    size_t n = strnlen(text, sizeof c.text - 1);
    memcpy(c.text, text, n);
    c.text[n] = '\0';
    c.filled = true;
    return c.text;
}

// The item query of an identity (class generic password, always this device).
ST_PKEYCHAIN_ITEM Zlcs_CreateDict(const char *label, const char *account, const char *desc)
{
    ST_PKEYCHAIN_ITEM it;
    memset(&it, 0, sizeof it);
    snprintf(it.acLabel, sizeof it.acLabel, "%s", label);
    snprintf(it.acAccount, sizeof it.acAccount, "%s", account);
    snprintf(it.acDescription, sizeof it.acDescription, "%s", desc ? desc : "");
    it.iAccessible = PKEYCHAIN_ACCESSIBLE_ALWAYS_THIS_DEVICE_ONLY;
    it.bInvisible = 1;
    return it;
}

// MD5 of "identifier:time", the time being the item's creation date in
// whole seconds on the keychain's clock, printed in the default pattern.
bool checkValue(const char *id, int64_t createdUs, char out[40])
{
    int64_t secs = createdUs >= 0 ? createdUs / 1000000 : -((-createdUs + 999999) / 1000000);
    ST_ZOS_SYS_TIME st;
    char when[64];
    if (Zos_Time2SysTimeU(secs, &st) != 0 ||
        Zos_SysTime2StrX(when, sizeof when, nullptr, &st) != 0)
        return false;
    char text[ZLCS_ID_SIZE * 2 + 80];
    int n = snprintf(text, sizeof text, "%s:%s", id, when);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return false;
    return Zmd5_StrXr(text, static_cast<size_t>(n), 0, "", out, 40) != nullptr;
}

bool Zlcs_ReadDict(const Identity &who, char *out, uint32_t size)
{
    ST_PKEYCHAIN_ITEM value, check;
    char id[ZLCS_ID_SIZE * 2];
    char expect[40];
    bool ok = Pkeychain_Find(who.label, who.valueAccount, &value) == PKEYCHAIN_OK &&
              value.llCreated == value.llModified &&
              Zlcs_DecryptData(value.acDescription, id, sizeof id) == 0 &&
              Pkeychain_Find(who.label, who.checkAccount, &check) == PKEYCHAIN_OK &&
              strlen(check.acDescription) <= 127 && checkValue(id, value.llCreated, expect) &&
              strcmp(expect, check.acDescription) == 0 && strlen(id) < size;
    if (ok) {
        memcpy(out, id, strlen(id) + 1);
        return true;
    }
    Pkeychain_Delete(nullptr, who.checkAccount);
    Pkeychain_Delete(nullptr, who.valueAccount);
    return false;
}

// 0 when both items were added, else 1.
uint32_t Zlcs_WriteDict(const Identity &who, const char *id)
{
    char desc[300];
    if (Zlcs_EncryptData(id, desc, sizeof desc) != 0)
        return 1;
    Pkeychain_Delete(nullptr, who.valueAccount);
    ST_PKEYCHAIN_ITEM value = Zlcs_CreateDict(who.label, who.valueAccount, desc), stored;
    if (Pkeychain_Add(&value, &stored) != PKEYCHAIN_OK)
        return 1;
    char check[40];
    if (!checkValue(id, stored.llCreated, check))
        return 1;
    Pkeychain_Delete(nullptr, who.checkAccount);
    ST_PKEYCHAIN_ITEM checkItem = Zlcs_CreateDict(who.label, who.checkAccount, check);
    return Pkeychain_Add(&checkItem, nullptr) == PKEYCHAIN_OK ? 0 : 1;
}

// A fresh platform UUID text, or "" when there is none.
bool Zlcs_GetOsGenUuidX(char out[ZLCS_ID_SIZE])
{
    const char *u = Zuuid_Uuid();
    if (!u || !*u)
        return false;
    snprintf(out, ZLCS_ID_SIZE, "%s", u);
    return true;
}

// The device identifier: SHA-1 of "KorvaneUUID" and a fresh UUID, in hex.
bool Zlcs_GetOsGenUuid(char out[ZLCS_ID_SIZE])
{
    char uuid[ZLCS_ID_SIZE];
    if (!Zlcs_GetOsGenUuidX(uuid))
        return false;
    char text[ZLCS_ID_SIZE + 16];
    int n = snprintf(text, sizeof text, "KorvaneUUID%s", uuid);
    ZSHA1_CTX ctx;
    uint8_t digest[ZSHA1_DIGEST_LEN];
    uint32_t len = ZLCS_ID_SIZE - 1;
    if (Zsha1_Reset(&ctx) != 0 || Zsha1_Input(&ctx, text, static_cast<size_t>(n)) != 0 ||
        Zsha1_Result(&ctx, digest) != 0 || Zbase16_Encode(digest, sizeof digest, out, &len) != 0) {
        logError("Convert failed.");
        return false;
    }
    out[len] = '\0';
    return true;
}

const char *getIdentity(Cache &c, const Identity &who, bool (*make)(char *))
{
    std::lock_guard<std::mutex> l(c.mu);
    if (c.filled)
        return c.text;
    char id[ZLCS_ID_SIZE];
    if (Zlcs_ReadDict(who, id, sizeof id))
        return fill(c, id);
    if (!make(id)) {
        logError("Get UUID string.");
        return nullptr;
    }
    if (Zlcs_WriteDict(who, id) != 0) {
        logError("Write id.");
        return nullptr;
    }
    return fill(c, id);
}

} // namespace

extern "C" {

void Zlcs_SetDesKey(const uint8_t *pucKey)
{
    std::lock_guard<std::mutex> l(g_keyMu);
    memcpy(g_key, pucKey ? pucKey : kDefaultKey, 8);
}

uint32_t Zlcs_EncryptData(const char *pcId, char *pcOut, uint32_t iSize)
{
    if (!pcId || !pcOut)
        return 1;
    size_t len = strlen(pcId);
    if (len == 0 || len >= 128)
        return 1;
    uint8_t key[8], enc[136];
    currentKey(key);
    uint32_t encLen = sizeof enc;
    if (Zdes_EncData(key, pcId, static_cast<uint32_t>(len), enc, &encLen) != 0)
        return 1;
    uint32_t hexLen = iSize;
    if (iSize == 0 || Zbase16_Encode(enc, encLen, pcOut, &hexLen) != 0 || hexLen >= iSize)
        return 1;
    pcOut[hexLen] = '\0';
    return 0;
}

uint32_t Zlcs_DecryptData(const char *pcDesc, char *pcOut, uint32_t iSize)
{
    if (!pcDesc || !pcOut)
        return 1;
    // Everything Zlcs_EncryptData writes (up to 128 bytes, 256 digits) reads back.
    size_t len = strlen(pcDesc);
    if (len == 0 || len > 256)
        return 1;
    uint8_t enc[128], key[8];
    uint32_t encLen = sizeof enc;
    if (Zbase16_Decode(pcDesc, static_cast<uint32_t>(len), enc, &encLen) != 0)
        return 1;
    currentKey(key);
    char data[128];
    uint32_t dataLen = sizeof data;
    if (Zdes_DecData(key, enc, encLen, data, &dataLen) != 0 || dataLen >= iSize ||
        memchr(data, '\0', dataLen))
        return 1;
    memcpy(pcOut, data, dataLen);
    pcOut[dataLen] = '\0';
    return 0;
}

const char *Zlcs_GetOsUuid(void)
{
    return getIdentity(g_osUuid, kInstallation, Zlcs_GetOsGenUuidX);
}

const char *Zlcs_GetOsDeviceId(void)
{
    return getIdentity(g_osDeviceId, kDevice, Zlcs_GetOsGenUuid);
}

const char *Zlcs_GetDeviceId(void)
{
    std::lock_guard<std::mutex> l(g_deviceId.mu);
    if (g_deviceId.filled)
        return g_deviceId.text;
    const char *id = Zlcs_GetOsUuid();
    if (id && *id)
        return fill(g_deviceId, id);
    char fresh[ZLCS_ID_SIZE];
    if (Zlcs_GetOsGenUuidX(fresh))
        return fill(g_deviceId, fresh);
    return "UNKNOWN_DEVICE";
}

const char *Zlcs_GetDeviceIdX(void)
{
    return Zlcs_GetOsDeviceId();
}

const char *Zlcs_GetAppId(void)
{
    std::lock_guard<std::mutex> l(g_appId.mu);
    if (g_appId.filled)
        return g_appId.text;
    char id[256];
    if (Papp_GetBundleId(id, sizeof id) != 0 || !*id)
        return "UNKNOWN";
    return fill(g_appId, id); // at most 63 bytes kept
}

void Zlcs_ClearCache(void)
{
    for (Cache *c : {&g_deviceId, &g_osUuid, &g_osDeviceId, &g_appId}) {
        std::lock_guard<std::mutex> l(c->mu);
        c->filled = false;
        c->text[0] = '\0';
    }
}

} // extern "C"
