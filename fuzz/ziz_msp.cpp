// The provisioning store's outside inputs: a provisioning file (plain or in the scrambled
// form) loaded into the store, the "ZIZ" component and a component of every field kind,
// then written back; and the two value ciphers on arbitrary texts. The first byte chooses.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Common/Pbe.h"
#include "fuzz/support/ziz_fuzz.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz_prof_db.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"

namespace {

// One member for each kind of value the field tables load. The tables reach members by byte
// offset, so the struct must stay plain data. The three char pointers belong to the record and are
// released in destroy.
struct Every {
    uint32_t iVersion;
    int32_t b;
    int32_t i;
    uint32_t u;
    int64_t l;
    uint64_t ul;
    uint16_t w;
    uint8_t c;
    uint32_t ip;
    char *ip6;
    char *s;
    char *es;
};

#define EOFF(f) static_cast<uint32_t>(offsetof(Every, f))

// Msp_AttachComp gets no row count for either table, so the all-zero row with null names has to
// stay last.
const ST_MSP_FIELD kSys[] = {
    {MSP_KIND_VERSION, "Version", "/text()", EOFF(iVersion)},
    {MSP_KIND_ULONG, "A/B[2]", "UL/text()", EOFF(ul)},
    {0, nullptr, nullptr, 0},
};
// Several members are named twice, once by element text and once by an attribute of H: b is
// reached through both A with B/text() and H with @b. Both ways of reading thus run against the
// same storage.
const ST_MSP_FIELD kUser[] = {
    {1, "A", "B/text()", EOFF(b)},      {2, "A", "I/text()", EOFF(i)},   {3, "A/C", "U/text()", EOFF(u)},
    {4, "A/C", "L/text()", EOFF(l)},    {6, "D[1]", "W/text()", EOFF(w)}, {7, "D[2]", "C/text()", EOFF(c)},
    {8, "E", "IP/text()", EOFF(ip)},    {9, "E", "IP6/text()", EOFF(ip6)}, {10, "F", "/text()", EOFF(s)},
    {11, "G", "ES/text()", EOFF(es)},   {12, "H", "@b", EOFF(b)},         {14, "H", "@u", EOFF(u)},
    {19, "H", "@ip", EOFF(ip)},         {20, "H", "@ip6", EOFF(ip6)},     {21, "H", "@s", EOFF(s)},
    {22, "H", "@es", EOFF(es)},         {0, nullptr, nullptr, 0},
};

uint32_t init(void *) { return 0; }
// Setting a text member to null lets go of its string. A char pointer added to Every needs a line
// here too, or each reload would leak it.
uint32_t destroy(void *d)
{
    auto *e = static_cast<Every *>(d);
    Msp_FieldSetStr(&e->ip6, nullptr);
    Msp_FieldSetStr(&e->s, nullptr);
    Msp_FieldSetStr(&e->es, nullptr);
    return 0;
}
uint32_t born(void *d, uint32_t)
{
    static_cast<Every *>(d)->iVersion = 1;
    return 0;
}
uint32_t loaded(void *) { return 0; }
uint32_t apply(const char *) { return 0; }

std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Common::setFixedPassword(Common::String("271828"));
    g_path = wexo::fuzz::zizFileSetUp("msp") + "/provision-v1.xml";
    if (Ziz_ProfDbAttach() != 0 || Msp_AttachComp("EVERY", init, destroy, born, loaded, apply, kSys, kUser,
                                                  sizeof(Every)) != 0)
        abort();
    Msp_Born(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The cap counts the choosing byte too, so a file holds at most 131071 bytes.
    if (size < 1 || size > 1 << 17)
        return 0;
    const uint8_t how = data[0] % 4;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const uint32_t len = uint32_t(size - 1);
    if (how == 0 || how == 1) {
        if (how == 0) {
            FILE *f = fopen(g_path.c_str(), "wb");
            if (!f)
                abort();
            fwrite(text, 1, len, f);
            fclose(f);
        } else if (len == 0 ||
                   Zfile_UnreadableFileSaveData(g_path.c_str(), ZFILE_CONFUSION_XOR, 1, "271828", text, len) != 0) {
            // Without this return the load below would read whatever file an earlier input left at
            // the same path.
            return 0;
        }
        // The result is ignored because arbitrary bytes may well be refused; whatever state the
        // store is in afterwards must still flush and load.
        Msp_XmlLoad(g_path.c_str());
        // What was loaded must write out again and read back.
        if (Msp_XmlFlush(g_path.c_str()) != 0 || Msp_XmlLoad(g_path.c_str()) != 0)
            abort();
    } else if (how == 2) {
        char *plain = nullptr;
        if (Msp_DecStr(text, len, &plain) == 0) {
            if (!plain)
                abort();
            // Where char is signed, bytes from 0x80 up are negative and fail the first test; where
            // it is unsigned they fail the second.
            for (const char *p = plain; *p; ++p)
                if (*p < 0x20 || *p > 0x7E)
                    abort();
            Zos_SysStrFree(plain);
        }
    } else {
        char out[512];
        // strnlen returns 512 only when no terminator lies within the buffer, so a successful
        // result may have at most 511 characters.
        if (Msp_DecPbeStr(text, len, out, sizeof out) == 0 && strnlen(out, sizeof out) == sizeof out)
            abort();
    }
    return 0;
}
