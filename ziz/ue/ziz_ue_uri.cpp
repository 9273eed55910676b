// User URIs: validators, the parse and the forms (ziz/ue/ziz_ue_uri.h). The parse makes one
// allocation and scans the text a few times; nothing else here allocates but the returned strings.
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_uri_impl.h"

#include <stdio.h>
#include <string.h>

#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mem.h"

namespace {

const char *const kTypeNames[ZIZ_USER_TYPE_LAST + 1] = {
    nullptr,    "phone", "email",  "username", "uid", "facebook", "twitter", "snapchat", "instagram",
    "weibo",    "wechat", "qq",    "app",      "google", "huawei", "alipay", "ephone"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-' || c == '.' ||
           c == '_';
}

bool validUid(const char *s, size_t n)
{
    if (!s || n < 3)
        return false;
    size_t i = 0;
    while (i < n && isDigit(s[i]))
        ++i;
    if (i == 0 || i >= n || s[i] != '_')
        return false;
    ++i;
    if (i >= n || s[i] < '1' || s[i] > '9')
        return false;
    for (++i; i < n; ++i)
        if (!isDigit(s[i]))
            return false;
    return true;
}

bool validPhone(const char *s, size_t n)
{
    if (!s || n < 3 || !(s[0] == '+' || isDigit(s[0])))
        return false;
    for (size_t i = 1; i < n; ++i)
        if (!isDigit(s[i]))
            return false;
    return true;
}

bool validEmail(const char *s, size_t n)
{
    if (!s || n < 3)
        return false;
    const char *at = static_cast<const char *>(memchr(s, '@', n));
    if (!at)
        return false;
    const size_t rest = n - size_t(at - s) - 1;
    return !memchr(at + 1, '@', rest) && memchr(at + 1, '.', rest);
}

bool hasDot(const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (s[i] == '.')
            return true;
    return false;
}

bool validUserName(const char *s, size_t n)
{
    if (!s || n < 1 || n > 64 || s[0] == '-' || s[0] == '.')
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!isNameChar(s[i]))
            return false;
    return true;
}

bool same(const char *s, size_t n, const char *name) { return strlen(name) == n && memcmp(s, name, n) == 0; }

// The three parts of a URI as spans of the text.
struct Span {
    const char *p = "";
    size_t n = 0;
};
struct Parts {
    Span type, id, realm;
    bool bracket = false; // the three lie together in the text, ':' and '@' between them
};

bool split(const char *uri, Parts &out)
{
    if (!uri)
        return false;
    const size_t len = strlen(uri);
    if (validUid(uri, len)) {
        out.type = {"uid", 3};
        out.id = {uri, len};
        out.realm = {};
        out.bracket = false;
        return true;
    }
    if (len < 9 || uri[0] != '[' || uri[len - 1] != ']')
        return false;
    const char *body = uri + 1;
    const size_t bodyLen = len - 2;
    const char *colon = static_cast<const char *>(memchr(body, ':', bodyLen));
    if (!colon)
        return false;
    const Span type{body, size_t(colon - body)};
    const char *idStart = colon + 1;
    const char *end = uri + len - 1;
    const char *at = static_cast<const char *>(memrchr(idStart, '@', size_t(end - idStart)));
    if (!at) {
        const Span id{idStart, size_t(end - idStart)};
        if (!same(type.p, type.n, "uid") || !validUid(id.p, id.n))
            return false;
        out = {type, id, {}, true};
        return true;
    }
    const Span id{idStart, size_t(at - idStart)};
    const Span realm{at + 1, size_t(end - at - 1)};
    if (realm.n == 0 || !hasDot(realm.p, realm.n))
        return false;
    if (same(type.p, type.n, "phone") ? !validPhone(id.p, id.n)
        : same(type.p, type.n, "email") ? !validEmail(id.p, id.n)
        : same(type.p, type.n, "username") ? !validUserName(id.p, id.n)
                                           : false)
        return false;
    out = {type, id, realm, true};
    return true;
}

int typeNumber(const char *p, size_t n)
{
    for (int t = 1; t <= ZIZ_USER_TYPE_LAST; ++t)
        if (same(p, n, kTypeNames[t]))
            return t;
    return ZIZ_USER_TYPE_OTHER;
}

// A garbage-listed copy; "" for an empty text (the system allocator makes none).
const char *gabCopy(const char *p, size_t n)
{
    if (n == 0)
        return "";
    char *s = Zos_SysStrNAlloc(p, n);
    if (s)
        Ziz_GabAddSysStr(s);
    return s;
}

const char *formUri(const char *type, const char *id, const char *realm, const char *who)
{
    char *s = Zos_SysStrFAlloc("[%s:%s@%s]", type, id, realm);
    if (!s) {
        ZIZ_LOGE("%s allocate string.", who);
        return nullptr;
    }
    Ziz_GabAddSysStr(s);
    return s;
}

} // namespace

extern "C" {

int Ziz_UserIsValidUidInternal(const char *pcText, unsigned int iLen) { return validUid(pcText, iLen) ? 1 : 0; }
int Ziz_UserIsValidUidInner(const char *pcText) { return pcText && validUid(pcText, strlen(pcText)) ? 1 : 0; }
int Ziz_UserIsValidUid(const char *pcText) { return Ziz_UserIsValidUidInner(pcText); }
int Ziz_UserIsValidPhone(const char *pcText, unsigned int iLen) { return validPhone(pcText, iLen) ? 1 : 0; }
int Ziz_UserIsValidEmail(const char *pcText, unsigned int iLen) { return validEmail(pcText, iLen) ? 1 : 0; }
int Ziz_UserIsValidUserName(const char *pcText, unsigned int iLen) { return validUserName(pcText, iLen) ? 1 : 0; }

int Ziz_UserIsValidUriInner(const char *pcUri)
{
    Parts p;
    return split(pcUri, p) ? 1 : 0;
}
int Ziz_UserIsValidUri(const char *pcUri) { return Ziz_UserIsValidUriInner(pcUri); }

int Ziz_UserParseUri(const char *pcUri, UserUriParts **ppstParts)
{
    Parts p;
    if (!split(pcUri, p))
        return 1;
    if (!ppstParts)
        return 0;
    const size_t size = sizeof(UserUriParts) + p.type.n + p.id.n + p.realm.n + 3;
    auto *parts = static_cast<UserUriParts *>(Zos_Malloc(size));
    if (!parts)
        return 1;
    char *q = reinterpret_cast<char *>(parts + 1);
    if (p.bracket) {
        // The bracket form: type, ':', id ('@', realm) lie together in the text; one copy, and
        // the separators become terminators.
        const size_t body = p.type.n + 1 + p.id.n + (p.realm.n ? 1 + p.realm.n : 0);
        memcpy(q, p.type.p, body);
        parts->type = q;
        parts->id = q + p.type.n + 1;
        parts->realm = parts->id + p.id.n + 1;
        q[p.type.n] = '\0';
        parts->id[p.id.n] = '\0';
        parts->realm[p.realm.n] = '\0';
    } else {
        char **slots[3] = {&parts->type, &parts->id, &parts->realm};
        const Span spans[3] = {p.type, p.id, p.realm};
        for (int i = 0; i < 3; ++i) {
            *slots[i] = q;
            memcpy(q, spans[i].p, spans[i].n);
            q[spans[i].n] = '\0';
            q += spans[i].n + 1;
        }
    }
    ZIZ_LOGD("UserParseUri <%s>:%d <%s>:%d <%s>:%d.", parts->type, int(p.type.n), parts->id, int(p.id.n),
             parts->realm, int(p.realm.n));
    *ppstParts = parts;
    return 0;
}

UserUriParts *Ziz_UserParseUriX(const char *pcUri)
{
    UserUriParts *parts = nullptr;
    return Ziz_UserParseUri(pcUri, &parts) == 0 ? parts : nullptr;
}

const char *Ziz_UserGetIdInner(const char *pcUri)
{
    Parts p;
    return split(pcUri, p) ? gabCopy(p.id.p, p.id.n) : nullptr;
}
const char *Ziz_UserGetId(const char *pcUri) { return Ziz_UserGetIdInner(pcUri); }

const char *Ziz_UserGetRealm(const char *pcUri)
{
    Parts p;
    return split(pcUri, p) ? gabCopy(p.realm.p, p.realm.n) : nullptr;
}

int Ziz_UserGetIdType(const char *pcUri)
{
    Parts p;
    return split(pcUri, p) ? typeNumber(p.type.p, p.type.n) : -1;
}

const char *Ziz_UserGetIdTypeX(const char *pcUri)
{
    Parts p;
    if (!split(pcUri, p))
        return nullptr;
    const int t = typeNumber(p.type.p, p.type.n);
    return t <= ZIZ_USER_TYPE_LAST ? kTypeNames[t] : nullptr;
}

int Ziz_UserTypeS2t(const char *pcType) { return pcType ? typeNumber(pcType, strlen(pcType)) : ZIZ_USER_TYPE_OTHER; }

const char *Ziz_UserTypeT2s(int iType)
{
    if (iType >= 1 && iType <= ZIZ_USER_TYPE_LAST)
        return kTypeNames[iType];
    if (iType != ZIZ_USER_TYPE_OTHER || Ziz_UeDbGetIdType() != ZIZ_USER_TYPE_OTHER)
        return nullptr;
    const char *name = Ziz_UeDbGetIdTypeX();
    return name && *name ? gabCopy(name, strlen(name)) : nullptr;
}

const char *Ziz_UserFormUri(int iType, const char *pcId)
{
    if (!pcId || !*pcId) {
        ZIZ_LOGE("UserFormUri no ID.");
        return nullptr;
    }
    const unsigned n = unsigned(strlen(pcId));
    const char *type = nullptr;
    // Types 1 to 4 hold the id to their rule.
    static bool (*const kRules[])(const char *, size_t) = {nullptr, validPhone, validEmail, validUserName, validUid};
    if (iType >= ZIZ_USER_TYPE_PHONE && iType <= ZIZ_USER_TYPE_UID && !kRules[iType](pcId, n)) {
        ZIZ_LOGE("UserFormUri inv %s<%s>.", kTypeNames[iType], pcId);
        return nullptr;
    }
    switch (iType) {
    case ZIZ_USER_TYPE_UID:
        return pcId;
    case ZIZ_USER_TYPE_OTHER:
        type = Ziz_UserTypeT2s(iType);
        if (!type) {
            ZIZ_LOGE("UserFormUri Udid without set user defined ID before.");
            return nullptr;
        }
        break;
    default:
        if (iType < 1 || iType > ZIZ_USER_TYPE_LAST) {
            ZIZ_LOGE("UserFormUri invalid type %d.", iType);
            return nullptr;
        }
        break;
    }
    if (!type)
        type = kTypeNames[iType];
    const char *realm = Ziz_UeDbGetRealm();
    if (!realm || !*realm) {
        ZIZ_LOGE("UserFormUri no realm.");
        return nullptr;
    }
    const char *uri = formUri(type, pcId, realm, "UserFormUri");
    if (uri)
        ZIZ_LOGD("UserFormUri %d<%s> <%s>.", iType, pcId, uri);
    return uri;
}

const char *Ziz_UserFormUriXInner(const char *pcType, const char *pcId)
{
    if (!pcId || !*pcId) {
        ZIZ_LOGE("UserFormUriX no ID.");
        return nullptr;
    }
    if (pcType && strcmp(pcType, "username") == 0 && !validUserName(pcId, strlen(pcId))) {
        ZIZ_LOGE("UserFormUriX inv username<%s>.", pcId);
        return nullptr;
    }
    if (!pcType || !*pcType) {
        ZIZ_LOGE("UserFormUriX no type.");
        return nullptr;
    }
    const char *realm = Ziz_UeDbGetRealm();
    if (!realm || !*realm) {
        ZIZ_LOGE("UserFormUriX no realm.");
        return nullptr;
    }
    const char *uri = formUri(pcType, pcId, realm, "UserFormUriX");
    if (uri)
        ZIZ_LOGD("UserFormUriX <%s> <%s> : <%s>.", pcType, pcId, uri);
    return uri;
}

const char *Ziz_UserFormUriX(const char *pcType, const char *pcId) { return Ziz_UserFormUriXInner(pcType, pcId); }

} // extern "C"
