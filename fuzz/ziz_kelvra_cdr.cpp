// Any text as the room client's quality data ("PlonData") of two statistics records, the second
// final: the result is 0 exactly for a JSON object, and the record built afterwards parses back
// with its top-level counters equal to the users' sums.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "util/zjson.h"
#include "ziz/ziz_kelvra_cdr.h"
#include "zos/zos_mem.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizQuietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    ZJSON *in = Zjson_Parse(nullptr, text.data(), static_cast<uint32_t>(text.size()));
    const bool object = in && in->ucType == ZJSON_OBJECT;
    if (in)
        Zjson_Delete(in);

    Pirol::ZizConfCdr cdr;
    const Common::StrStrMap attrs{{"RoomId", "r1"}, {"PlonData", Common::String(text.data(), int(text.size()))}};
    if (cdr.parse(attrs, false) != (object ? 0 : 1) || cdr.parse(attrs, true) != (object ? 0 : 1))
        abort();
    char *built = cdr.buildLog();
    if (!built)
        abort();
    ZJSON *out = Zjson_Parse(nullptr, built, static_cast<uint32_t>(std::char_traits<char>::length(built)));
    Zos_SysStrFree(built);
    if (!out || out->ucType != ZJSON_OBJECT || !Zjson_ObjectGet(out, "end_time"))
        abort();
    uint64_t audio = 0, cls[Pirol::ZizConfCdr::kClasses] = {};
    for (const auto &[id, r] : cdr.users()) {
        audio += r.audio;
        for (int i = 0; i < Pirol::ZizConfCdr::kClasses; ++i)
            cls[i] += uint64_t{r.video[i]} + r.screen[i];
    }
    bool ok = Zjson_ArraySize(Zjson_ObjectGet(out, "logs")) == cdr.users().size() &&
              uint64_t(Zjson_ObjectGetNumber(out, "st_audio")) == audio;
    for (int i = 0; i < Pirol::ZizConfCdr::kClasses; ++i)
        ok = ok && uint64_t(Zjson_ObjectGetNumber(out, Pirol::ZizConfCdr::className(i))) == cls[i];
    Zjson_Delete(out);
    if (!ok)
        abort();
    return 0;
}
