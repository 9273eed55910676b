// The account layer's readers of outside text, by the first byte: a user URI (Ziz_UserParseUri:
// a parse agrees with the validator, its parts are within the text and a bracket form formed
// again parses to the same parts), a list of user URIs (Ziz_UeParseUserUrls), an authorization
// code (Ziz_UeReadAuthCode) and the two JSON texts of Ziz_UeCreate2 (split at the first NUL).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "zos/zos_mem.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizFileSetUp("user");
    return 0;
}

namespace {

void uri(const std::string &text)
{
    UserUriParts *p = nullptr;
    const int r = Ziz_UserParseUri(text.c_str(), &p);
    if ((r == 0) != (Ziz_UserIsValidUri(text.c_str()) == 1))
        abort();
    if (r != 0)
        return;
    const size_t n = strlen(text.c_str());
    if (strlen(p->type) > n || strlen(p->id) > n || strlen(p->realm) > n)
        abort();
    if (*p->realm) {
        const std::string again = std::string("[") + p->type + ":" + p->id + "@" + p->realm + "]";
        UserUriParts *q = Ziz_UserParseUriX(again.c_str());
        if (!q || strcmp(q->type, p->type) != 0 || strcmp(q->id, p->id) != 0 || strcmp(q->realm, p->realm) != 0)
            abort();
        Zos_Free(q);
    }
    Zos_Free(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: uri(text); break;
    case 1: {
        User::Relations rels;
        if (Ziz_UeParseUserUrls(rels, text.c_str()) == 0 && rels.empty())
            abort();
        break;
    }
    case 2: {
        std::string id;
        uint32_t begin = 0, end = 0;
        Ziz_UeReadAuthCode(text.c_str(), id, begin, end);
        break;
    }
    default: {
        const size_t nul = text.find('\0');
        const std::string rels = text.substr(0, nul), props = nul == std::string::npos ? "" : text.substr(nul + 1);
        User::Relations set;
        std::string type, id;
        Common::StrStrMap map;
        int bad = 0;
        if (Ziz_UeParseCreate2(rels.c_str(), props.c_str(), set, type, id, map, &bad) == 0 && !rels.empty() &&
            set.empty() && !type.empty())
            abort();
        break;
    }
    }
    return 0;
}
