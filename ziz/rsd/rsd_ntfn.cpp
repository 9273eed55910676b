// Building notifications: name, cookie and JSON values.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "util/zjson.h"
#include "ziz/rsd/rsd_log.h"
#include "zos/zos_mem.h"

namespace {

// Builds a notification as one allocation carrying its name, with a JSON tree that is created when
// the first member is added. The typed adders make a value node and pass it through a shared
// helper to the general add function, which decides whether the notification takes it. A magic
// number set at creation and cleared at deletion is checked before the setters, the adders and the
// deletion touch anything else. Functions that change a notification return 0 on success and 1 on
// refusal.
bool ntfnValid(const ST_RSD_NTFN *n) { return n && n->wMagic == RSD_NTFN_MAGIC; }

// Adds a value made by a typed adder; the value goes when the addition fails.
uint32_t addMade(ST_RSD_NTFN *n, const char *name, ZJSON *value, const char *createFail, const char *addFail)
{
    if (!value) {
        RSD_LOGE("%s", createFail);
        return 1;
    }
    // A refused value still belongs to this side, and the typed adder's caller never sees the
    // node, so it has to be deleted here.
    if (Rsd_NtfnAddParm(n, name, value) != 0) {
        RSD_LOGE("%s", addFail);
        Zjson_Delete(value);
        return 1;
    }
    return 0;
}

} // namespace

extern "C" {

ST_RSD_NTFN *Rsd_NtfnCreate(const char *pcName)
{
    const char *name = pcName ? pcName : "";
    const size_t len = strlen(name);
    // The name is stored behind the fixed fields: "abc" needs the offset of acName plus 4 bytes.
    // Cleared memory gives cookie 0 and no values.
    auto *n = static_cast<ST_RSD_NTFN *>(Zos_MallocClrd(offsetof(ST_RSD_NTFN, acName) + len + 1));
    if (!n) {
        RSD_LOGE("NtfnCreate alloc.");
        return nullptr;
    }
    n->wMagic = RSD_NTFN_MAGIC;
    memcpy(n->acName, name, len + 1);
    return n;
}

void Rsd_NtfnDelete(ST_RSD_NTFN *pstNtfn)
{
    if (!pstNtfn)
        return;
    if (pstNtfn->wMagic != RSD_NTFN_MAGIC) {
        RSD_LOGE("NtfnDelete invalid magic.");
        return;
    }
    // The magic is wiped before the memory is released, and the values go with the notification.
    pstNtfn->wMagic = 0;
    Zjson_Delete(pstNtfn->pstInfo);
    Zos_Free(pstNtfn);
}

uint32_t Rsd_NtfnSetCookie(ST_RSD_NTFN *pstNtfn, unsigned long ulCookie)
{
    if (!ntfnValid(pstNtfn)) {
        RSD_LOGE("NtfnSetCookie invalid magic.");
        return 1;
    }
    pstNtfn->ulCookie = ulCookie;
    return 0;
}

uint32_t Rsd_NtfnSetInfo(ST_RSD_NTFN *pstNtfn, ZJSON *pstInfo)
{
    if (!ntfnValid(pstNtfn)) {
        RSD_LOGE("NtfnSetInfo invalid magic.");
        return 1;
    }
    // Setting the tree it already holds must not delete it. A null pstInfo leaves the notification
    // without values.
    if (pstNtfn->pstInfo != pstInfo)
        Zjson_Delete(pstNtfn->pstInfo);
    pstNtfn->pstInfo = pstInfo;
    return 0;
}

uint32_t Rsd_NtfnAddParm(ST_RSD_NTFN *pstNtfn, const char *pcName, ZJSON *pstValue)
{
    if (!ntfnValid(pstNtfn)) {
        RSD_LOGE("NtfnAddParm invalid magic.");
        return 1;
    }
    if (!pcName || !*pcName || !pstValue) {
        RSD_LOGE("NtfnAddParm add %s.", pcName ? pcName : "");
        return 1;
    }
    if (!pstNtfn->pstInfo) {
        pstNtfn->pstInfo = Zjson_CreateObject();
        if (!pstNtfn->pstInfo) {
            RSD_LOGE("NtfnAddParm create object.");
            return 1;
        }
    }
    // Members need an object: a notification whose values were set to an array refuses them, and
    // the caller keeps pstValue.
    if (Zjson_ValueGetType(pstNtfn->pstInfo) != ZJSON_OBJECT) {
        RSD_LOGE("NtfnAddParm add %s.", pcName);
        return 1;
    }
    // Removing first keeps names unique: adding "a" as 1 and then as 2 leaves a single "a" with 2.
    Zjson_Delete(Zjson_ObjectRmv(pstNtfn->pstInfo, pcName));
    if (Zjson_ObjectAdd(pstNtfn->pstInfo, pcName, pstValue) != 0) {
        RSD_LOGE("NtfnAddParm add %s.", pcName);
        return 1;
    }
    return 0;
}

uint32_t Rsd_NtfnAddBool(ST_RSD_NTFN *pstNtfn, const char *pcName, int bValue)
{
    return addMade(pstNtfn, pcName, Zjson_CreateBool(bValue != 0), "NtfnAddBool create boolean.",
                   "NtfnAddBool add boolean.");
}

// With a 64-bit unsigned long, 9223372036854775807 is still an integer node and
// 9223372036854775808 becomes a double.
uint32_t Rsd_NtfnAddNum(ST_RSD_NTFN *pstNtfn, const char *pcName, unsigned long ulValue)
{
    // A JSON integer node holds 63 bits: larger values keep their size as a
    // double instead of turning negative.
    ZJSON *v = ulValue <= static_cast<unsigned long>(INT64_MAX)
                   ? Zjson_CreateNumberX(static_cast<int64_t>(ulValue))
                   : Zjson_CreateNumber(1, static_cast<double>(ulValue));
    return addMade(pstNtfn, pcName, v, "NtfnAddNumber create number.", "NtfnAddNumber add number.");
}

uint32_t Rsd_NtfnAddStr(ST_RSD_NTFN *pstNtfn, const char *pcName, const char *pcValue)
{
    return addMade(pstNtfn, pcName, Zjson_CreateString(pcValue ? pcValue : ""), "NtfnAddString create string.",
                   "NtfnAddString add string.");
}

uint32_t Rsd_NtfnAddStrX(ST_RSD_NTFN *pstNtfn, const char *pcName, const char *pcValue, uint32_t iLen)
{
    // A null text becomes an empty string with length 0, so iLen is never applied to the one-byte
    // literal.
    return addMade(pstNtfn, pcName, Zjson_CreateStringX(pcValue ? pcValue : "", pcValue ? iLen : 0),
                   "NtfnAddString create string.", "NtfnAddString add string.");
}

} // extern "C"
