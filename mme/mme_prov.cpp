// mme.ini provisioning: the [General] table with its built-in defaults, the
// platform and device sections, typed getters and the audio apply functions.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "mme/mme_internal.h"
#include "mme/mme_util.h"
#include "mme/mvc_prov_calls.h"
#include "mme/mvd.h"
#include "util/zini.h"
#include "zos/zos_log.h"

namespace {

// Rows without the null terminator. It bounds the binary search and the sort, so a new default
// needs this count raised and its row put at its strcmp position.
constexpr int kGeneralCount = 65;

// Built-in defaults in key order; the live table starts as a copy and goes
// back to it whenever the loaded INI object is freed.
const ST_MME_PROV_ITEM kGeneralDefaults[kGeneralCount + 1] = {
    {"audio.aec.delay", "0", "AEC delay in ms, if set as positive number, sde/normal aec will use it"},
    {"audio.aec.enable", "On", "AEC enable selection, available values are On, Off."},
    {"audio.aec.mode", "Adaptive-Sde", "AEC mode selection, available values are Normal, OS,AES, Adaptive-Fde,Adaptive-Sde."},
    {"audio.aes.param", "0", "AES"},
    {"audio.agc.enable", "On", "AGC enable of nearend, available values are On, Off."},
    {"audio.agc.mode", "Fixed", "AGC mode of nearend, available values are Analog, OS, Digital, Fixed."},
    {"audio.agc.target", "3", "Target volume of nearend AGC in -dBov."},
    {"audio.anr.enable", "Off", "ANR enable of nearend selection, available values are On, Off"},
    {"audio.anr.mode", "Low", "ANR mode of nearend selection, available values are Low, Mid, High, VeryHigh"},
    {"audio.asc.mode", "Off", "AEC SelfCancellation mode selection, available values are On, Auto, Off."},
    {"audio.codec", "opus", "Default codec used, available value are PCMU, PCMA, G729, iLBC, AMR"},
    {"audio.nack", "0", "1 to enable NACK, 0 to disable."},
    {"audio.red", "1", "1 to enable RED, 0 to disable."},
    {"audio.rtcp", "1", "1 to enable RTCP in audio stream, 0 to disable."},
    {"audio.rtcp.mux", "1", "1 to enable RTCP multiplexing RTP port, 0 to disable."},
    {"audio.rx_agc.enable", "Off", "AGC enable of farend, available values are On, Off"},
    {"audio.rx_agc.mode", "Fixed", "AGC mode of farend, available values are Fixed, Adaptive."},
    {"audio.rx_agc.target", "3", "Target volume of farend AGC in -dBov."},
    {"audio.rx_anr.enable", "Off", "ANR enable of farend selection, available values are On, Off"},
    {"audio.rx_anr.mode", "Low", "ANR mode of farend selection, available values are Low, Mid, High, VeryHigh"},
    {"audio.spk", "1", "1 for using speaker by default, 0 for otherwise"},
    {"audio.spk.scale", "0", "Speaker volume scaling value in dB, form (-10) to (10), 0 for no scaling."},
    {"audio.sts.mode", "Off", "AEC SingletalkSupp mode selection, available values are On, Auto, Off."},
    {"audio.vad.enable", "Off", "VAD enable selection, available values are On, Off"},
    {"audio.vad.mode", "Normal", "VAD mode selection, available values are Normal, Low, Mid, High"},
    {"nego.recv.br.max", "2000", nullptr},
    {"nego.recv.br.min", "30", nullptr},
    {"nego.recv.fr", "30", nullptr},
    {"nego.recv.height", "480", nullptr},
    {"nego.recv.width", "640", "Following parameters are used be negotiation with peer, including image size, bitrate and frame rate."},
    {"nego.send.br.max", "2000", nullptr},
    {"nego.send.br.min", "30", nullptr},
    {"nego.send.fr", "30", nullptr},
    {"nego.send.size", "2088960", nullptr},
    {"video.ars", "1", "1 to enable auto bitrate selection, 0 to disable. Also, you must set following 4 parameters with minimum and maximum bitrate in bps, minimum and maximum frame rate in fps."},
    {"video.ars.bem", "1", "1 to enable bandwidth efficient mode, 0 to disable."},
    {"video.ars.br.max", "2000000", nullptr},
    {"video.ars.br.min", "0", nullptr},
    {"video.ars.br.ref", "150", nullptr},
    {"video.ars.br.start", "0", nullptr},
    {"video.ars.cpu.ctrl", "0", "1 to enable CPU load control, 0 to disable."},
    {"video.ars.cpu.ctrl.target", "80", "The target CPU consumption in percenage of CPU load control."},
    {"video.ars.fr.ctrl", "1", "1 to enable frame rate control, 0 to disable."},
    {"video.ars.fr.max", "30", nullptr},
    {"video.ars.fr.min", "1", nullptr},
    {"video.ars.mode", "Clear", "Clear to prefer spatial quality, Fluent to prefer temporal quality."},
    {"video.ars.resize", "1", "1 to enable frame size control, 0 to disable."},
    {"video.bright.enhancement", "0", "1 to enable brightness enhancement, 0 to disable."},
    {"video.cam.angle", "0", "Camera rotation angle in degrees, available values are 0, 90, 180, 270."},
    {"video.codec", "H264-SVC", "Default codec used, available value are VP8, H264"},
    {"video.color.enhancement", "0", "1 to enable color enhancement, 0 to disable."},
    {"video.contrast.enhancement", "0", "1 to enable contrast enhancement, 0 to disable."},
    {"video.error.conceal", "0", "1 to enable error conceal, 0 to disable."},
    {"video.fir", "1", "1 to enable full intra rquest mode, 0 to disable."},
    {"video.key.interval", "0", "Keyframe interval in milliseconds."},
    {"video.key.repeat", "0", "Keyframe repeat count at starting."},
    {"video.nack", "1", "1 to enable NACK, 0 to disable."},
    {"video.nack.high.rtt", "300", "high rtt threshold value for hybrid protection when nack and fec are both enabled."},
    {"video.nack.low.rtt", "30", "low rtt threshold value for hybrid protection when nack and fec are both enabled."},
    {"video.red", "1", "1 to enable FEC/RED, 0 to disable."},
    {"video.ref.pic.sel", "1", "1 to enable reference picture selection mode, 0 to disable."},
    {"video.rtcp", "1", "1 to enable RTCP in video stream, 0 to disable."},
    {"video.rtcp.mux", "1", "1 to enable RTCP multiplexing RTP port, 0 to disable."},
    {"video.small_nalu", "1", "1 to enable H264 small nalu mode, 0 to disable."},
    {"video.tmmbr", "1", "1 to enable TMMBR, 0 to disable."},
    {nullptr, nullptr, nullptr},
};

// The table that the getters read. A pcValue points either to a built-in literal or into the
// loaded INI object, so its text lives no longer than that object.
ST_MME_PROV_ITEM m_astMmeProvTblGeneral[kGeneralCount + 1];
// False only until the first copy of the defaults; before that the live table holds null keys.
bool g_tableReady = false;

// Mme_ProvSave writes this as the [iOS] section. It reaches the live table only when Mme_ProvLoad
// reads that section back from the file.
const ST_MME_PROV_ITEM m_astMmeProvTblIos[] = {
    {"audio.aec.mode", "Adaptive-Sde", nullptr},
    {nullptr, nullptr, nullptr},
};

// A device table lists just the keys that differ, and every other key keeps the value of the
// sections applied before. It is walked up to the null key, never searched, so its order is free.
const ST_MME_PROV_ITEM m_astMmeProvTbl_iPod4[] = {
    {"audio.codec", "PCMU", nullptr},       {"nego.recv.width", "288", nullptr},
    {"nego.recv.height", "192", nullptr},   {"nego.recv.fr", "9", nullptr},
    {"nego.send.size", "55000", nullptr},   {"nego.send.fr", "9", nullptr},
    {nullptr, nullptr, nullptr},
};
// An alias, not a copy: a change to the iPod4 rows changes this device too.
const ST_MME_PROV_ITEM *const m_astMmeProvTbl_iPhone4 = m_astMmeProvTbl_iPod4;

const ST_MME_PROV_ITEM m_astMmeProvTbl_iPod5[] = {
    {"nego.recv.width", "352", nullptr},    {"nego.recv.height", "200", nullptr},
    {"nego.recv.fr", "20", nullptr},        {"nego.send.size", "150000", nullptr},
    {"nego.send.fr", "20", nullptr},        {nullptr, nullptr, nullptr},
};

const ST_MME_PROV_ITEM m_astMmeProvTbl_iPhone4s[] = {
    {"audio.aec.mode", "OS", nullptr},      {"nego.recv.width", "312", nullptr},
    {"nego.recv.height", "208", nullptr},   {"nego.recv.fr", "15", nullptr},
    {"nego.send.size", "150000", nullptr},  {"nego.send.fr", "15", nullptr},
    {nullptr, nullptr, nullptr},
};

const ST_MME_PROV_ITEM m_astMmeProvTbl_iPad[] = {
    {"audio.codec", "PCMU", nullptr},       {"nego.recv.width", "320", nullptr},
    {"nego.recv.height", "240", nullptr},   {"nego.recv.fr", "10", nullptr},
    {"nego.send.size", "80000", nullptr},   {"nego.send.fr", "10", nullptr},
    {nullptr, nullptr, nullptr},
};

const ST_MME_PROV_ITEM m_astMmeProvTbl_iPad2[] = {
    {"nego.recv.width", "320", nullptr},    {"nego.recv.height", "240", nullptr},
    {"nego.recv.fr", "15", nullptr},        {"nego.send.size", "200000", nullptr},
    {"nego.send.fr", "15", nullptr},        {nullptr, nullptr, nullptr},
};
// Shares the iPad2 rows, so both change together.
const ST_MME_PROV_ITEM *const m_astMmeProvTbl_iPad3 = m_astMmeProvTbl_iPad2;

const ST_MME_PROV_ITEM m_astMmeProvTbl_iPad7[] = {
    {"audio.aec.mode", "Adaptive-Sde", nullptr},
    {nullptr, nullptr, nullptr},
};

// Ties a device name pattern to its overrides. A nonzero iQualifier would be written into the
// section name as a "--0x" suffix, which sectionApplies reads back as a version condition; all
// rows below have 0.
struct DeviceRow {
    const char *pcPattern;
    uint32_t iQualifier;
    const ST_MME_PROV_ITEM *pstTbl;
};

// Mme_ProvSave takes the first row whose pattern matches and stops, so a narrower pattern has to
// stand before a wider one that covers it.
const DeviceRow m_astMmeProvTblDevice[] = {
    {"iPod4,*", 0, m_astMmeProvTbl_iPod4},     {"iPod5,*", 0, m_astMmeProvTbl_iPod5},
    {"iPhone3,*", 0, m_astMmeProvTbl_iPhone4}, {"iPhone4,*", 0, m_astMmeProvTbl_iPhone4s},
    {"iPad1,*", 0, m_astMmeProvTbl_iPad},      {"iPad2,1", 0, m_astMmeProvTbl_iPad2},
    {"iPad2,2", 0, m_astMmeProvTbl_iPad2},     {"iPad2,3", 0, m_astMmeProvTbl_iPad2},
    {"iPad2,4", 0, m_astMmeProvTbl_iPad2},     {"iPad3,3", 0, m_astMmeProvTbl_iPad3},
    {"iPad3,1", 0, m_astMmeProvTbl_iPad3},     {"iPad3,2", 0, m_astMmeProvTbl_iPad3},
    {"iPad7", 0, m_astMmeProvTbl_iPad7},
};

// One text and its number. A list ends at the null name, not at the value 0, because 0 is a valid
// number in every list.
struct EnumEntry {
    int iValue;
    const char *pcName;
};

// The first row of each list is also the result for a text that the list does not know, so moving
// another row to the top changes that fallback.
const EnumEntry kAecMode[] = {{0, "Normal"}, {1, "OS"}, {2, "AES"}, {3, "Adaptive-Fde"},
                              {4, "Adaptive-Sde"}, {5, "Fraunhofer"}, {0, nullptr}};
const EnumEntry kOffAutoOn[] = {{0, "Off"}, {1, "Auto"}, {2, "On"}, {0, nullptr}};
const EnumEntry kAnrMode[] = {{0, "Low"}, {1, "Mid"}, {2, "High"}, {3, "VeryHigh"}, {0, nullptr}};
const EnumEntry kAgcMode[] = {{0, "Analog"}, {1, "OS"}, {2, "Digital"}, {3, "Fixed"}, {0, nullptr}};
const EnumEntry kRxAgcMode[] = {{0, "Fixed"}, {1, "Adaptive"}, {0, nullptr}};
const EnumEntry kVadMode[] = {{0, "Normal"}, {1, "Low"}, {2, "Mid"}, {3, "High"}, {0, nullptr}};
// Rows are found by a linear search and need not follow their numbers: 12 stands near the end, and
// 29 has no row, so looking up 29 gives null.
const EnumEntry kAudioCodec[] = {
    {0, "PCMU"},     {1, "GSM"},      {2, "G723"},     {3, "PCMA"},     {4, "G722"},
    {5, "AAC"},      {6, "G7221"},    {7, "G726-16"},  {8, "G726-24"},  {9, "G726-32"},
    {10, "G726-40"}, {11, "G728"},    {13, "G729"},    {14, "G729D"},   {15, "G729E"},
    {16, "iLBC"},    {17, "telephone-event"},          {18, "tone"},    {19, "DVI4"},
    {20, "AMR"},     {21, "AMR-WB"},  {22, "EVRC"},    {23, "EVRC0"},   {24, "EVRC1"},
    {25, "EVRCB"},   {26, "EVRCB0"},  {27, "EVRCB1"},  {28, "iSAC"},    {12, "CN"},
    {30, "parityfec"}, {31, "ulpfec"}, {32, "red"},    {0, nullptr}};
// Here too the order is free after the first row: 6 follows 7, and 8 and 9 have no name.
const EnumEntry kVideoCodec[] = {{0, "JPEG"}, {1, "H263"}, {2, "H263-1998"}, {3, "H263-2000"},
                                 {4, "H264"}, {5, "H264-SVC"}, {7, "VP8"}, {6, "H265"},
                                 {10, "red"}, {11, "ulpfec"}, {12, "parityfec"}, {0, nullptr}};
const EnumEntry kArsMode[] = {{0, "Clear"}, {1, "Fluent"}, {0, nullptr}};

// The position in this array is the iType of the key list below and also the type number that
// callers give Mme_ProvGetMapStrX, so new lists belong at the end. kOffAutoOn serves types 1 and
// 2.
const EnumEntry *const m_apstMmeProvEnumMapTbl[] = {kAecMode, kOffAutoOn, kOffAutoOn, kAnrMode,
                                                    kAnrMode, kAgcMode, kRxAgcMode, kVadMode,
                                                    kAudioCodec, kVideoCodec, kArsMode};
constexpr unsigned kEnumTypes = sizeof(m_apstMmeProvEnumMapTbl) / sizeof(m_apstMmeProvEnumMapTbl[0]);

struct EnumKey {
    const char *pcKey;
    unsigned iType;
};

// Which keys hold an enumerated text. A key that is in the general table but not here makes
// Mme_ProvGetValueEnum return -1. Each iType must stay below kEnumTypes, as mapOf uses it as an
// index without a check.
const EnumKey m_astMmeProvEnumMapType[] = {
    {"audio.aec.mode", 0},   {"audio.asc.mode", 1},    {"audio.sts.mode", 2}, {"audio.anr.mode", 3},
    {"audio.rx_anr.mode", 4}, {"audio.agc.mode", 5},   {"audio.rx_agc.mode", 6}, {"audio.vad.mode", 7},
    {"audio.codec", 8},      {"video.codec", 9},       {"video.ars.mode", 10},
};

// The device name, platform and version that section names are tested against. Mme_ProvLoad sets
// all three before it looks at any section.
std::string m_pcMmeProvSectDevice;
std::string m_pcMmeProvSectPlatform = "iOS";
unsigned m_iMmeProvVersion = 0;

// The format must take exactly one string argument; a line with other arguments calls
// Zos_LogNameStr itself, as Mme_ProvLoad does.
void logMme(uint32_t level, const char *fmt, const char *arg)
{
    Zos_LogNameStr("MME", level, MME_LOGID, fmt, arg);
}

// Lets a getter or a save work before any load. Once the flag is set nothing is copied, so values
// taken from a file are not overwritten by a later lookup.
void tableReady()
{
    if (g_tableReady)
        return;
    // The size covers the terminator row as well, which Mme_ProvSaveSect needs to find the end of
    // the live table.
    memcpy(m_astMmeProvTblGeneral, kGeneralDefaults, sizeof(kGeneralDefaults));
    g_tableReady = true;
}

// Binary search over the half-open range [low, high), valid only while the keys are in strcmp
// order. The row returned is the live one, so a caller can replace its value. A null or unknown
// key gives null.
ST_MME_PROV_ITEM *findItem(const char *key)
{
    tableReady();
    if (!key)
        return nullptr;
    int low = 0, high = kGeneralCount;
    while (low < high) {
        // For "video.codec" the first probe is (0 + 65) / 2 = 32, "nego.send.fr"; the key sorts
        // after it, so low becomes 33 and the next probe, (33 + 65) / 2 = 49, is the match.
        int mid = (low + high) / 2;
        const char *k = m_astMmeProvTblGeneral[mid].pcKey;
        if (!k)
            return nullptr;
        int c = strcmp(key, k);
        if (c == 0)
            return &m_astMmeProvTblGeneral[mid];
        if (c < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return nullptr;
}

// The key must not be null, as strcmp reads it; the enum getter calls this only after findItem has
// found the key.
const EnumEntry *mapOf(const char *key)
{
    for (const auto &e : m_astMmeProvEnumMapType)
        if (!strcmp(e.pcKey, key))
            return m_apstMmeProvEnumMapTbl[e.iType];
    return nullptr;
}

// Takes the section's values for every key the table knows.
void applySection(ZINI *ini, uint32_t sect)
{
    uint32_t n = Zini_GetKeyCount(ini, sect);
    for (uint32_t k = 0; k < n; k++) {
        const char *name = Zini_GetKeyName(ini, sect, k);
        // An unknown or null name gives no row, so keys that the table lacks are passed over
        // without a log line.
        ST_MME_PROV_ITEM *it = findItem(name);
        const char *value = Zini_GetKeyStr(ini, sect, k, nullptr);
        // An empty value leaves what an earlier section or the default set. The pointer is stored
        // without a copy, which is why the INI object must stay alive as long as the table uses
        // it.
        if (it && value && *value)
            it->pcValue = value;
    }
}

// Splits a section name into a base name and an optional version condition. The base must match
// the platform or the device, and then the condition must hold for the OS version.
bool sectionApplies(const char *sectName)
{
    std::string name = sectName;
    uint32_t qualifier = 0;
    size_t at = name.find("--0x");
    if (at != std::string::npos) {
        std::string hex = name.substr(at + 4);
        // At most 8 hex digits, so the number fits 32 bits. With any other tail the suffix is not
        // a condition and stays part of the name that is compared.
        bool allHex = !hex.empty() && hex.size() <= 8 &&
                      hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        if (allHex) {
            qualifier = static_cast<uint32_t>(strtoul(hex.c_str(), nullptr, 16));
            // "iOS--0x80000009" leaves the name "iOS" and the qualifier 0x80000009.
            name.resize(at);
        }
    }
    int len = static_cast<int>(name.size());
    // The platform test accepts the platform's name or a beginning of it. On an iPad the platform
    // is "iPad", so a section named "iOS" fails this test.
    bool matches = !strncmp(name.c_str(), m_pcMmeProvSectPlatform.c_str(), name.size()) &&
                   m_pcMmeProvSectPlatform.size() >= name.size();
    // The device test takes the section name as the pattern, with len as its length after the
    // suffix was cut off.
    if (!matches)
        matches = Mme_MatchStr(name.c_str(), len, m_pcMmeProvSectDevice.c_str()) != 0;
    if (!matches)
        return false;
    if (qualifier) {
        // The top bit turns an exact version into a minimum: 0x80000009 accepts version 9 and
        // above, while 0x9 accepts only 9. A qualifier of 0 sets no condition.
        if (qualifier & 0x80000000u)
            return m_iMmeProvVersion >= (qualifier & 0x7FFFFFFFu);
        return m_iMmeProvVersion == qualifier;
    }
    return true;
}

bool containsIpad(const std::string &model)
{
    // Written as i + 4 <= size because size() - 4 would wrap around for a name shorter than four
    // characters; such a name simply gives false.
    for (size_t i = 0; i + 4 <= model.size(); i++)
        if (!strncasecmp(model.c_str() + i, "ipad", 4))
            return true;
    return false;
}

} // namespace

extern "C" {

// The order for qsort, the same strcmp order that findItem relies on. Both keys must be set, so
// the terminator row has to stay out of the sort.
int Mme_ProvItemCmp(const void *pA, const void *pB)
{
    const auto *a = static_cast<const ST_MME_PROV_ITEM *>(pA);
    const auto *b = static_cast<const ST_MME_PROV_ITEM *>(pB);
    return strcmp(a->pcKey, b->pcKey);
}

// Writes one section up to the null key; a null table gives only the heading. The result is 0 in
// every case, and write errors are left on the stream for Mme_ProvSave to test.
int Mme_ProvSaveSect(FILE *pstFile, const char *pcName, unsigned iQualifier, const ST_MME_PROV_ITEM *pstTbl)
{
    // The same suffix that sectionApplies parses: name "iOS" with qualifier 0x80000009 becomes
    // [iOS--0x80000009].
    if (iQualifier)
        fprintf(pstFile, "\r\n[%s--0x%X]\r\n", pcName, iQualifier);
    else
        fprintf(pstFile, "\r\n[%s]\r\n", pcName);
    for (; pstTbl && pstTbl->pcKey; pstTbl++) {
        if (pstTbl->pcComment)
            fprintf(pstFile, "\r\n;%s\r\n", pstTbl->pcComment);
        fprintf(pstFile, "%s=%s\r\n", pstTbl->pcKey, pstTbl->pcValue);
    }
    fputs("\r\n", pstFile);
    return 0;
}

// Replaces the file with the live table, so values loaded or set since the start go out in
// [General]. A null path fails like a file that cannot be opened.
int Mme_ProvSave(const char *pcPath)
{
    tableReady();
    FILE *f = pcPath ? fopen(pcPath, "wb+") : nullptr;
    if (!f) {
        logMme(ZOS_LOG_LEVEL_ERROR, "Open file '%s' failed", pcPath ? pcPath : "");
        return -1;
    }
    fprintf(f, "[%s]\r\n", "Korvane");
    fprintf(f, "\r\n;%s\r\n", "Korvane MME Config Version");
    // Mme_ProvLoad compares this text exactly. If only one of the two places is changed, a freshly
    // written file is refused as well.
    fprintf(f, "%s=%s\r\n", "version", "51");
    Mme_ProvSaveSect(f, "General", 0, m_astMmeProvTblGeneral);
    Mme_ProvSaveSect(f, "iOS", 0, m_astMmeProvTblIos);
    const char *model = Mme_GetDeviceName();
    for (const auto &row : m_astMmeProvTblDevice) {
        if (Mme_MatchStr(row.pcPattern, static_cast<int>(strlen(row.pcPattern)), model)) {
            // The section gets the actual model as its name, not the pattern, so the file carries
            // overrides for the device that wrote it. A model that no row matches gets no device
            // section.
            Mme_ProvSaveSect(f, model, row.iQualifier, row.pstTbl);
            break;
        }
    }
    // The error flag has to be read before fclose ends the stream. fclose then writes out what is
    // still buffered, so its own failure counts too.
    int bad = ferror(f);
    if (fclose(f) != 0 || bad) {
        logMme(ZOS_LOG_LEVEL_ERROR, "Open file '%s' failed", pcPath);
        return -1;
    }
    return 0;
}

// Builds the live table from defaults, then [General], then the matching platform and device
// sections, each overriding the one before. On failure the table keeps the defaults and no INI
// object is stored.
int Mme_ProvLoad(const char *pcPath)
{
    tableReady();
    // Comes before anything is read: the table must not point into the old object, and a file
    // rewritten below has to get the built-in values rather than those of the previous load.
    Mme_ProvFree();
    m_pcMmeProvSectDevice = Mme_GetDeviceName();
    m_iMmeProvVersion = Mme_GetOsVersion();
    m_pcMmeProvSectPlatform = containsIpad(m_pcMmeProvSectDevice) ? "iPad" : "iOS";
    Zos_LogNameStr("MME", ZOS_LOG_LEVEL_INFO, MME_LOGID, "Device name %s %d.", m_pcMmeProvSectDevice.c_str(),
                   static_cast<int>(m_iMmeProvVersion));
    // The terminator row is left out, since its null key would reach strcmp. The defaults are
    // already in order, so this only upholds what findItem needs.
    qsort(m_astMmeProvTblGeneral, kGeneralCount, sizeof(ST_MME_PROV_ITEM), Mme_ProvItemCmp);

    ZINI *ini = nullptr;
    // At most two tries. A file that cannot be read or has another version is rewritten from the
    // defaults and read once more; if the second try fails too, the result is -1.
    for (int attempt = 0;; attempt++) {
        if (pcPath && Zini_Create(pcPath, &ini) == 0 && ini) {
            logMme(ZOS_LOG_LEVEL_INFO, "load section: %s", "Korvane");
            const char *version = Zini_GetStr(ini, "Korvane", "version", "");
            // Any other version, older or newer, causes the rewrite, and values edited in that
            // file are lost with it.
            if (version && !strcmp(version, "51"))
                break;
            Zini_Delete(ini);
            ini = nullptr;
            logMme(ZOS_LOG_LEVEL_WARN, "version of %s' is mismatch!", pcPath);
        }
        // A null path skips the read above and fails here, so it ends in -1 at once.
        if (Mme_ProvSave(pcPath) != 0) {
            logMme(ZOS_LOG_LEVEL_ERROR, "Save file %s failed.", pcPath ? pcPath : "");
            return -1;
        }
        if (attempt >= 1)
            return -1;
    }

    logMme(ZOS_LOG_LEVEL_INFO, "load section: %s", "General");
    uint32_t sects = Zini_GetSectCount(ini);
    // A pass of its own for [General], so that the specific sections override it wherever it
    // stands in the file.
    for (uint32_t s = 0; s < sects; s++) {
        const char *name = Zini_GetSectName(ini, s);
        if (name && !strcmp(name, "General"))
            applySection(ini, s);
    }
    // Applied in file order, so for a key in two matching sections the later one wins.
    // Mme_ProvSave writes the device section after [iOS] for that reason to hold: the device's
    // value stays.
    for (uint32_t s = 0; s < sects; s++) {
        const char *name = Zini_GetSectName(ini, s);
        if (!name || !strcmp(name, "Korvane") || !strcmp(name, "General"))
            continue;
        if (sectionApplies(name))
            applySection(ini, s);
    }
    // From here the environment holds the object that the table's values point into; Mme_ProvFree
    // deletes it and resets the table together.
    Mme_EnvLocate()->pstProv = ini;
    return 0;
}

// Texts obtained earlier from Mme_ProvGetValueStr may point into the deleted object and must not
// be used after this call. Without a loaded object it only restores the defaults.
int Mme_ProvFree(void)
{
    ST_MME_ENV *env = Mme_EnvLocate();
    if (env->pstProv) {
        Zini_Delete(env->pstProv);
        env->pstProv = nullptr;
    }
    // The values pointed into the freed object: back to the built-in texts
    // (kept in key order, which is also the sorted order).
    memcpy(m_astMmeProvTblGeneral, kGeneralDefaults, sizeof(kGeneralDefaults));
    g_tableReady = true;
    return 0;
}

// The text is not copied. It may be used until the next load or free, or until the key is set
// again.
const char *Mme_ProvGetValueStr(const char *pcKey)
{
    const ST_MME_PROV_ITEM *it = findItem(pcKey);
    return it ? it->pcValue : nullptr;
}

// Only the exact texts "1" and "On" count as true; "on" or "true" give 0. An unknown key gives 0
// as well, and only the log line tells the two apart.
int Mme_ProvGetValueBool(const char *pcKey)
{
    const ST_MME_PROV_ITEM *it = findItem(pcKey);
    if (!it) {
        logMme(ZOS_LOG_LEVEL_ERROR, "%s is invalid key", pcKey ? pcKey : "");
        return 0;
    }
    return !strcmp(it->pcValue, "1") || !strcmp(it->pcValue, "On");
}

// Base 0 lets the text choose its notation: "30" and "0x1E" both give 30, while "010" is octal and
// gives 8. Since -1 also reports an error, a stored "-1" looks the same to the caller.
int Mme_ProvGetValueInt(const char *pcKey)
{
    const ST_MME_PROV_ITEM *it = findItem(pcKey);
    if (!it) {
        logMme(ZOS_LOG_LEVEL_ERROR, "%s is invalid key", pcKey ? pcKey : "");
        return -1;
    }
    char *end = nullptr;
    long v = strtol(it->pcValue, &end, 0);
    // strtol stops at once on an empty text with end on the terminator, so that case needs its own
    // test or it would pass as 0. A tail such as in "30ms" is refused.
    if (!*it->pcValue || !end || *end) {
        logMme(ZOS_LOG_LEVEL_ERROR, "%s has invalid value", pcKey);
        return -1;
    }
    return static_cast<int>(v);
}

// Turns the key's text into its number, ignoring case, unlike the boolean getter.
int Mme_ProvGetValueEnum(const char *pcKey)
{
    const ST_MME_PROV_ITEM *it = findItem(pcKey);
    const EnumEntry *map = it ? mapOf(pcKey) : nullptr;
    // Covers both an unknown key and a known one without a list, such as "audio.spk".
    if (!map) {
        logMme(ZOS_LOG_LEVEL_ERROR, "%s is invalid key", pcKey ? pcKey : "");
        return -1;
    }
    for (const EnumEntry *e = map; e->pcName; e++)
        if (!strcasecmp(e->pcName, it->pcValue))
            return e->iValue;
    logMme(ZOS_LOG_LEVEL_WARN, "%s has invalid value", pcKey);
    // An unknown text is no error for the caller: "audio.codec=xyz" logs a warning and gives 0,
    // the number of "PCMU".
    return map[0].iValue;
}

int Mme_ProvSetValueInt(const char *pcKey, int iValue)
{
    ST_MME_PROV_ITEM *it = findItem(pcKey);
    if (!it) {
        logMme(ZOS_LOG_LEVEL_ERROR, "%s is invalid key", pcKey ? pcKey : "");
        return -1;
    }
    ZINI *ini = Mme_EnvLocate()->pstProv;
    // Without a loaded object there is nothing to own the new text, so the table keeps its value
    // and the result is still 0.
    if (!ini)
        return 0;
    // The longest text, "-2147483648", takes 12 bytes with its terminator.
    char text[16];
    int n = snprintf(text, sizeof(text), "%d", iValue);
    ST_ZOS_SSTR value{text, static_cast<uint32_t>(n)};
    if (Zini_PutStr(ini, "General", pcKey, &value) != 0)
        return 0;
    // The table must point to the object's own text, because the local buffer is gone once this
    // function returns.
    const char *stored = Zini_GetStr(ini, "General", pcKey, nullptr);
    if (stored)
        it->pcValue = stored;
    return 0;
}

// The reverse of the enum getter, by list number instead of key: type 1 with value 2 gives "On".
// An unknown type or a number without a row gives null, so the result has to be tested before use.
const char *Mme_ProvGetMapStrX(unsigned iType, int iValue)
{
    if (iType >= kEnumTypes)
        return nullptr;
    for (const EnumEntry *e = m_apstMmeProvEnumMapTbl[iType]; e->pcName; e++)
        if (e->iValue == iValue)
            return e->pcName;
    return nullptr;
}

int Mme_ProvApplyAudio(void)
{
    // The cast loses nothing: the three keys used here have lists whose numbers run from 0 to 5.
    auto mode = [](const char *k) { return static_cast<uint8_t>(Mme_ProvGetValueEnum(k)); };
    // With the defaults this passes mode 4 ("Adaptive-Sde") and enable 1. The results of the calls
    // are not looked at, and this function returns 0 in every case.
    Mvc_DspSetAecMode(mode("audio.aec.mode"));
    Mvc_DspSetAecEnable(Mme_ProvGetValueBool("audio.aec.enable"));
    Mvc_DspSetAgcMode(mode("audio.agc.mode"));
    Mvc_DspSetAgcEnable(Mme_ProvGetValueBool("audio.agc.enable"));
    Mvc_DspSetAnrMode(mode("audio.anr.mode"));
    Mvc_DspSetAnrEnable(Mme_ProvGetValueBool("audio.anr.enable"));
    return 0;
}

// Passes the settings that belong to one stream, while Mme_ProvApplyAudio sets those that take no
// stream id. Keys such as "audio.red" and "audio.rtcp" are not passed on here.
int Mme_ProvApplyAudioStrm(unsigned iStrmId)
{
    auto mode = [](const char *k) { return static_cast<uint8_t>(Mme_ProvGetValueEnum(k)); };
    Mvc_RtcpEnableMux(iStrmId, Mme_ProvGetValueBool("audio.rtcp.mux"));
    Mvc_DspSetVadMode(iStrmId, mode("audio.vad.mode"));
    Mvc_DspSetVadEnable(iStrmId, Mme_ProvGetValueBool("audio.vad.enable"));
    Mvc_DspSetRxAgcMode(iStrmId, mode("audio.rx_agc.mode"));
    Mvc_DspSetRxAgcTgt(iStrmId, static_cast<uint16_t>(Mme_ProvGetValueInt("audio.rx_agc.target")));
    Mvc_DspSetRxAgcEnable(iStrmId, Mme_ProvGetValueBool("audio.rx_agc.enable"));
    Mvc_DspSetRxAnrMode(iStrmId, mode("audio.rx_anr.mode"));
    Mvc_DspSetRxAnrEnable(iStrmId, Mme_ProvGetValueBool("audio.rx_anr.enable"));
    Mvc_TptEnableNack(iStrmId, Mme_ProvGetValueBool("audio.nack"));
    return 0;
}

// Has nothing to apply: the video settings are passed per stream by Mme_ProvApplyVideoStrm.
int Mme_ProvApplyVideo(void)
{
    return 0;
}

// Each key goes to the stream however the calls before it ended: a refused
// value logs and stores its own error. The interval comes before the repeat
// count, so the key-frame timer starts with the stream's interval.
int Mme_ProvApplyVideoStrm(unsigned iStrmId)
{
    auto flag = [](const char *k) { return Mme_ProvGetValueBool(k); };
    auto num = [](const char *k) { return Mme_ProvGetValueInt(k); };
    // Only the keys named below reach the stream. Others in the table, such as "video.ars.br.max"
    // or "video.cam.angle", have no effect through this function.
    Mvd_RtcpEnableMux(iStrmId, flag("video.rtcp.mux"));
    Mvd_ArsSetEnable(iStrmId, flag("video.ars"));
    Mvd_ArsEnableResize(iStrmId, flag("video.ars.resize"));
    Mvd_ArsEnableCpuCtrl(iStrmId, flag("video.ars.cpu.ctrl"));
    Mvd_ArsSetCpuCtrlTgt(iStrmId, static_cast<uint32_t>(num("video.ars.cpu.ctrl.target")));
    Mvd_ArsEnableFrCtrl(iStrmId, flag("video.ars.fr.ctrl"));
    Mvd_ArsEnableBem(iStrmId, flag("video.ars.bem"));
    Mvd_EnhanceColor(iStrmId, flag("video.color.enhancement"));
    Mvd_EnhanceBrightness(iStrmId, flag("video.bright.enhancement"));
    Mvd_EnhanceContrast(iStrmId, flag("video.contrast.enhancement"));
    Mvd_TptEnableNack(iStrmId, flag("video.nack"));
    // The two thresholds go out in one call, low before high; the defaults give 30 and 300.
    int low = num("video.nack.low.rtt");
    int high = num("video.nack.high.rtt");
    Mvd_TptSetNackParam(iStrmId, low, high);
    Mvd_TptEnableFir(iStrmId, flag("video.fir"));
    Mvd_TptEnableTmmbr(iStrmId, flag("video.tmmbr"));
    Mvd_TptEnableRpsi(iStrmId, flag("video.ref.pic.sel"));
    Mvd_TptEnableSmallNalu(iStrmId, flag("video.small_nalu"));
    Mvd_TptSetKeyInterval(iStrmId, static_cast<uint32_t>(num("video.key.interval")));
    Mvd_TptSetKeyRepeat(iStrmId, static_cast<uint32_t>(num("video.key.repeat")));
    Mvd_ConcealError(iStrmId, flag("video.error.conceal"));
    return 0;
}

} // extern "C"
