// Any text as the room client's quality data ("PlonData") and, split at the first NUL, as the
// media framework's ("ZezData") of one quality record with user events: the record is always
// built, parses back as an object with its "body", and "plon" is there exactly when the room
// client's text is JSON (with our one "ce_user" when it is an object).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "util/zjson.h"
#include "ziz/ziz_kelvra_prv.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizQuietSetUp();
    return 0;
}

namespace {
bool isJson(const std::string &t, bool *object)
{
    ZJSON *j = t.empty() ? nullptr : Zjson_Parse(nullptr, t.data(), static_cast<uint32_t>(t.size()));
    *object = j && j->ucType == ZJSON_OBJECT;
    Zjson_Delete(j);
    return j != nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string all(reinterpret_cast<const char *>(data), size);
    const size_t nul = all.find('\0');
    const std::string plon = all.substr(0, nul);
    const std::string zez = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    Common::StrStrMap attrs{{"RoomId", "r1"}, {"Event", "1"}};
    if (!plon.empty())
        attrs["PlonData"] = Common::String(plon.data(), int(plon.size()));
    if (!zez.empty())
        attrs["ZezData"] = Common::String(zez.data(), int(zez.size()));
    Common::Handle<Pirol::ZizKelvraConfItem> item =
        new Pirol::ZizKelvraConfItem(1, attrs, {{7, 1767225600000}}, Common::Handle<Pirol::ZizKelvraLog>());
    const Common::String text = item->recordText();
    ZJSON *out = Zjson_Parse(nullptr, text.c_str(), static_cast<uint32_t>(text.size()));
    if (!out || out->ucType != ZJSON_OBJECT)
        abort();
    ZJSON *body = Zjson_ObjectGet(out, "body");
    bool object = false;
    const bool json = isJson(plon, &object);
    ZJSON *p = body ? Zjson_ObjectGet(body, "plon") : nullptr;
    const bool ok = body && Zjson_ObjectGet(body, "general") && (p != nullptr) == json &&
                    (!object || Zjson_ArraySize(Zjson_ObjectGet(p, "ce_user")) == 1);
    Zjson_Delete(out);
    if (!ok)
        abort();
    return 0;
}
