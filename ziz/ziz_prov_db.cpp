// The provisioning database: device-wide settings in provisions.xml, its
// extension parameters and the Ziz_ProvCfg* configuration.
#include "ziz/ziz_prov_db.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "util/xml/xml.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz.h"
#include "ziz/ziz_log.h"
#include "arc/Client/arc.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"
#include "zos/zos_str.h"

namespace {

// Keeps device-wide settings in one record of the client environment and mirrors them in an XML
// file. Ziz_ProvDbInit has to come first, as it creates the buffer the texts live in;
// Ziz_ProvDbLoad then sets defaults, fixes the path and reads the file over them. Setters change
// the record and rewrite the whole file through Ziz_ProvDbFlush, which first backs up the old one.
// Until a path is set flushing does nothing, so changes stay in memory. Extension parameters form
// a list in which names may repeat. The Ziz_ProvCfg* calls work on the separate configuration that
// init and load read.
constexpr uint32_t kProvBufBlock = 256;
constexpr uint32_t kProvDirPerm = 0x557; // owner read, write and search; others read and search

// The position is the index into aiSts for both reading and writing. Ziz_ProvDbFlushBody lists the
// indexes by hand, so a new counter needs a line there as well.
const char *const kStsNames[ZIZ_PROVDB_STS_NUM] = {
    "TotalTransmissionSentByte", "TotalTransmissionRecvByte", "TotalMediaSentByte", "TotalMediaRecvByte",
    "DataTransmissionSentByte",  "DataTransmissionRecvByte",  "DataMediaSentByte",  "DataMediaRecvByte",
    "VoiceCallLen",              "VideoCallLen"};

ST_ZIZ_PROVDB_ENV *provDb() { return Ziz_EnvLocateProvDb(); }

// Accepts a field that is already null and leaves it null, so error paths can call it without
// knowing how far the work got.
void provFree(ST_ZIZ_PROVDB_ENV *db, char **field)
{
    if (*field)
        Zos_CbufFree(db->pstBuf, *field);
    *field = nullptr;
}

// Replaces a text field with a copy (null for a null text).
bool provSetStr(ST_ZIZ_PROVDB_ENV *db, char **field, const char *text, size_t len)
{
    // The copy is made before the old text is freed. A failed allocation thus leaves the field
    // unchanged, and the new text may point into the old one.
    char *copy = nullptr;
    if (text) {
        copy = static_cast<char *>(Zos_CbufAlloc(db->pstBuf, len + 1));
        if (!copy)
            return false;
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    provFree(db, field);
    *field = copy;
    return true;
}

bool provSetStr(ST_ZIZ_PROVDB_ENV *db, char **field, const char *text)
{
    return provSetStr(db, field, text, text ? strlen(text) : 0);
}

std::string provDecoded(const std::string &raw)
{
    // If the XML library yields no decoded text, the raw one is used. The decoded text is the
    // library's allocation, so it is copied and then released with the matching call.
    char *decoded = nullptr;
    Xml_DataChkNormalizedStrX(raw.c_str(), &decoded);
    if (!decoded)
        return raw;
    std::string s = decoded;
    Zos_SysStrFree(decoded);
    return s;
}

// Escaped as the store writes its string fields.
std::string provEscaped(const char *text) { return Msp_Str2Str(&text); }

// A name that can stand as an attribute name in the file.
bool provXmlName(const std::string &name)
{
    // provLine writes attribute names without escaping, so a bad name would make the file
    // unreadable at the next load.
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Bytes from 0x80 up are accepted without decoding, which lets non-ASCII letters through.
        // Digits, '-' and '.' may not come first: "a1" passes, "1a" does not.
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        if (!(start || (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.'))))
            return false;
    }
    return true;
}

// Extension values may hold enciphered secrets: those are never logged.
const char *provShown(const char *value) { return value && strstr(value, "ENC(") ? "***" : (value ? value : ""); }

// Names match without regard to case, and index picks among entries of the same name in list
// order, counted from 0.
ST_ZIZ_PROVDB_EXTN *provExtnFind(ST_ZIZ_PROVDB_ENV *db, const std::string &name, uint32_t index = 0)
{
    for (auto *n = db->stExtnList.pstFirst; n; n = n->pstNext) {
        // The list node's address is taken as the record's address, so stLink must stay the first
        // member of ST_ZIZ_PROVDB_EXTN.
        auto *e = reinterpret_cast<ST_ZIZ_PROVDB_EXTN *>(n);
        // The index is counted down only on a name match. Asked for index 1, the first match
        // lowers it to 0 and the second is returned.
        if (e->pcName && strcasecmp(e->pcName, name.c_str()) == 0 && index-- == 0)
            return e;
    }
    return nullptr;
}

// Adds at the end without looking for an entry of the same name, so file order is kept and
// duplicates are possible.
bool provExtnAppend(ST_ZIZ_PROVDB_ENV *db, const std::string &name, const std::string &value)
{
    // The memory must come cleared: provSetStr frees whatever the field held before, and here that
    // has to be null.
    auto *e = static_cast<ST_ZIZ_PROVDB_EXTN *>(Zos_CbufAllocClrd(db->pstBuf, sizeof(ST_ZIZ_PROVDB_EXTN)));
    if (!e)
        return false;
    if (!provSetStr(db, &e->pcName, name.data(), name.size()) ||
        !provSetStr(db, &e->pcValue, value.data(), value.size())) {
        provFree(db, &e->pcName);
        Zos_CbufFree(db->pstBuf, e);
        return false;
    }
    Zos_DlistInsert(&db->stExtnList, db->stExtnList.pstLast, &e->stLink);
    return true;
}

// Builds the whole document in memory and saves it in one go. Without record or path there is
// nothing to write, and that counts as success.
uint32_t provFlush(ST_ZIZ_PROVDB_ENV *db, bool backup)
{
    if (!db || !db->pcFilePath)
        return 0;
    ST_ZOS_DBUF *buf = nullptr;
    if (Xml_BufMsgAddHdrX(1, &buf) != 0) {
        ZIZ_LOGE("DbFlush add message header.");
        if (buf)
            Zos_DbufDelete(buf);
        return 1;
    }
    // Results are joined with |=, so one failed step is enough to keep the text from being saved.
    uint32_t r = Xml_BufMsgAddElemStart(buf, 0, ZIZ_PROVDB_ROOT);
    r |= Ziz_ProvDbFlushBody(db, buf);
    r |= Xml_BufMsgAddElemEnd(buf, 0, ZIZ_PROVDB_ROOT);
    // Has to come before the save, because it copies the file as it stands on disk. Its result is
    // ignored: a failed backup does not stop the settings from being saved.
    if (backup)
        Ziz_ProvFileBackup(db);
    // A text that did not come out whole never replaces the file.
    if (r == 0)
        r = Msp_FileSave(db->pcFilePath, buf, Ziz_CliCfgGetProvisionUnreadable() ? 1 : 0);
    Zos_DbufDelete(buf);
    if (r != 0)
        ZIZ_LOGE("DbFlush save <%s> failed.", db->pcFilePath);
    return r;
}

// One empty-element line of a section with its attributes.
uint32_t provLine(ST_ZOS_DBUF *buf, uint32_t level, const char *name,
                  std::initializer_list<std::pair<const char *, std::string>> attrs)
{
    // Two spaces for each level. Level 1, "RING" and directory "ring" give two spaces, then <RING
    // directory="ring"/> and a CR LF. Values are escaped here, names are not.
    std::string line(2 * level, ' ');
    line += '<';
    line += name;
    for (const auto &a : attrs) {
        line += ' ';
        line += a.first;
        line += "=\"";
        line += provEscaped(a.second.c_str());
        line += '"';
    }
    line += "/>\r\n";
    return Zos_DbufPstAddMultD(buf, line.data(), uint32_t(line.size()));
}

std::string provNum(unsigned v) { return std::to_string(v); }
std::string provBit(unsigned v) { return v ? "1" : "0"; }
std::string provText(const char *s) { return s ? s : ""; }

// Keeps the low eight bits, so 300 is stored as 44, and writes the file even when the value did
// not change. The result tells only whether there was a record, not whether the save worked.
int provSetU8(uint8_t ST_ZIZ_PROVDB_ENV::*field, int value)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db)
        return 1;
    db->*field = uint8_t(value);
    Ziz_ProvDbFlush();
    return 0;
}

// Without environment the answer is 0, the same as for a switch that is off.
int provGetBit(uint8_t ST_ZIZ_PROVDB_ENV::*field)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    return db && db->*field ? 1 : 0;
}

// The format must have exactly one %s for the text, as it is handed to the log call as it is.
int provSetText(char *ST_ZIZ_PROVDB_ENV::*field, const char *value, const char *logFmt)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db)
        return 1;
    const char *v = value ? value : "";
    ZIZ_LOGD(logFmt, v);
    // An unchanged text returns before the flush and so costs no file write or backup. Null and ""
    // count as equal, so setting "" on an unset field leaves it null.
    if (strcmp(db->*field ? db->*field : "", v) == 0)
        return 0;
    if (!provSetStr(db, &(db->*field), v))
        return 1;
    Ziz_ProvDbFlush();
    return 0;
}

// The fallback stands for a missing record only; with a record, an unset field reads as "".
const char *provGetText(char *ST_ZIZ_PROVDB_ENV::*field, const char *fallback)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db)
        return fallback;
    return db->*field ? db->*field : "";
}

// An attribute's full name and its value with the entity references decoded.
std::string provAttrName(const XML_ATTR *a)
{
    std::string name;
    // Prefix and local name are joined again with ':', so a parameter written as "a:b" is read
    // back under that full name.
    if (a->stName.iPrefixLen) {
        name.assign(reinterpret_cast<const char *>(a->stName.pucPrefix), a->stName.iPrefixLen);
        name += ':';
    }
    name.append(reinterpret_cast<const char *>(a->stName.pucLocal), a->stName.iLocalLen);
    return name;
}

std::string provAttrValue(const XML_ATTR *a)
{
    std::string raw;
    // The parser gives either the raw text or a list of pieces. From the list the source form is
    // rebuilt, for example a hexadecimal reference with text "41" becomes "&#x41;", so both ways
    // end in the same decoding step.
    if (a->bRaw && a->pucRaw) {
        raw.assign(reinterpret_cast<const char *>(a->pucRaw), a->iRawLen);
    } else {
        for (auto *n = XML_LST_FIRST(&a->stValues); n; n = n->pstNext) {
            const auto *it = static_cast<const XML_AV_ITEM *>(n->pData);
            if (it->ucKind == XML_AV_TEXT) {
                raw.append(it->u.stText.pcData, it->u.stText.iLen);
            } else {
                raw += it->u.stRef.ucKind == XML_REF_CHAR ? (it->u.stRef.bHex ? "&#x" : "&#") : "&";
                raw.append(it->u.stRef.stText.pcData, it->u.stRef.stText.iLen);
                raw += ';';
            }
        }
    }
    return provDecoded(raw);
}

// Empty text, a leading sign or a failed conversion gives 0, so a broken number in the file does
// not stop the load. "+7" also gives 0.
uint8_t provU8(const std::string &v)
{
    uint8_t out = 0;
    if (v.empty() || v[0] == '+' || v[0] == '-' || Zos_StrToUc(v.c_str(), 0, &out) != 0)
        out = 0;
    return out;
}

// The same rules as provU8 for 32 bits. It serves the statistics counters and
// Ziz_ProvDbGetExtnParmUint.
uint32_t provU32(const std::string &v)
{
    uint32_t out = 0;
    if (v.empty() || v[0] == '+' || v[0] == '-' || Zos_StrToUint(v.c_str(), 0, &out) != 0)
        out = 0;
    return out;
}

// While a file is read: the record it fills, or none for the check pass.
struct ProvLoad {
    ST_ZIZ_PROVDB_ENV *db;
    bool extnAdded;
};

// Takes every element and reads none, so the check pass tests only whether the document parses.
uint32_t provCheckBody(SAXX_ACT *, const ST_ZOS_USTR *, XML_ATTR_LST *) { return 0; }

uint32_t provParse(const char *path, PFN_SAXXSTART start, ProvLoad *load)
{
    uint8_t *data = nullptr;
    uint32_t size = 0;
    if (Msp_FileLoad(path, &data, &size) != 0)
        return 1;
    // The parser works on the loaded bytes in place, so they are freed only after it returns.
    // Whatever a callback wants to keep it must copy.
    ST_ZOS_SSTR in{reinterpret_cast<char *>(data), size};
    const uint32_t r = SaxX_ParseDataX(&in, start, load, 0, 0, 0);
    Zos_Free(data);
    return r;
}

// Changes the first entry of that name, or adds one if there is none. Further entries of the same
// name stay as they are.
int provExtnSetOrAdd(const char *pcName, const std::string &value)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db || !pcName || !*pcName)
        return 1;
    ZIZ_LOGI("ProvDbSetExtnParm name<%s> val<%s>.", pcName, provShown(value.c_str()));
    ST_ZIZ_PROVDB_EXTN *e = provExtnFind(db, pcName);
    if (!e)
        return Ziz_ProvDbAddExtnParm(pcName, value.c_str());
    // Decoded here because this path bypasses Ziz_ProvDbAddExtnParm, which decodes for itself.
    // Both ways the record holds plain text, and provLine escapes it when writing.
    const std::string decoded = provDecoded(value);
    if (!provSetStr(db, &e->pcValue, decoded.data(), decoded.size()))
        return 1;
    ZIZ_LOGI("ProvDbSetExtnParm instead name<%s>.", pcName);
    Ziz_ProvDbFlush();
    return 0;
}

} // namespace

extern "C" {

// The init count is read before the record is cleared, so the memory must be zeroed before the
// first call. Later calls return 0 and keep the contents.
uint32_t Ziz_ProvDbInit(ST_ZIZ_PROVDB_ENV *pstDb)
{
    if (!pstDb)
        return 1;
    if (pstDb->iInitCount)
        return 0;
    memset(pstDb, 0, sizeof *pstDb);
    pstDb->pstBuf = Zos_CbufCreate(kProvBufBlock);
    if (!pstDb->pstBuf) {
        ZIZ_LOGE("DbtInit alloc buffer.");
        return 1;
    }
    Zos_DlistCreate(&pstDb->stExtnList, ZOS_LIST_UNLIMITED);
    ST_ZIZ_CFG *cfg = Ziz_CfgLocate();
    // Read once, at this point: a missing configuration or a count of 0 or less gives capacity 0,
    // with which Ziz_ProvFileBackup does nothing.
    const int count = cfg ? cfg->iProvBackupCount : 0;
    Msf_BackupFileInit(&pstDb->stBackup, pstDb->pstBuf, count > 0 ? uint32_t(count) : 0);
    pstDb->iInitCount = 1;
    return 0;
}

uint32_t Ziz_ProvDbDestroy(ST_ZIZ_PROVDB_ENV *pstDb)
{
    if (!pstDb || !pstDb->iInitCount)
        return 1;
    // The backup list was set up on the same buffer, so it is taken down while that buffer still
    // exists.
    Msf_BackupFileDestroy(&pstDb->stBackup);
    if (pstDb->pstBuf)
        Zos_CbufDelete(pstDb->pstBuf); // every text and parameter with it
    memset(pstDb, 0, sizeof *pstDb);
    return 0;
}

// Fills in the defaults that hold for whatever the file does not mention. Ziz_ProvDbInit must have
// run, as the texts are allocated from its buffer.
uint32_t Ziz_ProvDbBorn(void)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db)
        return 1;
    // Defaults are set once, so a repeated load does not wipe values read or set earlier.
    if (db->iBornCount)
        return 0;
    db->ucLoginOnPc = 0;
    db->ucManualIp = 1;
    db->ucDftAuthInRealm = 1;
    db->ucDftSubsRegEvnt = 0;
    db->ucGuiShowDbg = 1;
    db->ucMmeDumpDbg = 0;
    db->ucMmeLogLevel = 5;
    db->ucCommitSessSts = 1;
    db->ucArcTcpMode = 0;
    memset(db->aiSts, 0, sizeof db->aiSts);
    provSetStr(db, &db->pcDftRegRealm, ZIZ_PROVDB_DFT_REALM);
    provSetStr(db, &db->pcDftProxyAddr, ZIZ_PROVDB_DFT_PROXY);
    provSetStr(db, &db->pcRingDir, "ring");
    db->iBornCount++;
    return 0;
}

// Finds folder and file, lists the existing backups and reads the file into the record. A null or
// empty folder means the default one.
uint32_t Ziz_ProvDbLoad(const char *pcDir)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db)
        return 1;
    Ziz_ProvDbBorn();
    const char *dir = pcDir && *pcDir ? pcDir : ZIZ_PROVDB_DFT_DIR;
    // A folder that cannot be made is only logged; the load goes on with the path.
    if (!Zfile_IsExistDir(dir) && Zfile_DirMake(dir, kProvDirPerm) != 0)
        ZIZ_LOGE("DbtLoad make folder <%s>.", dir);
    // A file name in the configuration replaces the whole path, not just the last part, so the
    // folder is not put in front of it.
    ST_ZIZ_CFG *cfg = Ziz_CfgLocate();
    const std::string path =
        cfg && cfg->acProvFileName[0] ? std::string(cfg->acProvFileName) : std::string(dir) + "/" + ZIZ_PROVDB_FILE;
    if (!provSetStr(db, &db->pcProfDir, dir) || !provSetStr(db, &db->pcFilePath, path.c_str())) {
        ZIZ_LOGE("DbtLoad copy path.");
        return 1;
    }
    Msf_BackupFileClean(&db->stBackup);
    Msf_LoadBackupFileList(&db->stBackup, dir, ".xml", ZIZ_PROVDB_FILE, ZIZ_PROVDB_ROOT);
    // First start: the defaults are written out as a new file. The path has to be set by now, or
    // the flush would do nothing.
    if (!Zfile_IsExistFile(db->pcFilePath)) {
        Ziz_ProvDbFlush();
        return 0;
    }
    // A file that does not parse to its end changes nothing.
    ProvLoad load{db, false};
    // Two passes are needed because the second writes straight into the record. With one pass, an
    // error halfway through the file would leave some settings replaced and others not.
    if (provParse(db->pcFilePath, provCheckBody, nullptr) != 0 ||
        provParse(db->pcFilePath, Ziz_ProvDbLoadBody, &load) != 0) {
        ZIZ_LOGE("DbtLoad load document fail.");
        return 1;
    }
    // Written back without a backup, since the load is no change worth keeping an old copy for.
    if (load.extnAdded)
        Ziz_ProvDbFlushX();
    return 0;
}

// Called for elements as they start; only those directly below the root are sections. Unknown
// sections and attributes are skipped, so the matching fields keep their values.
uint32_t Ziz_ProvDbLoadBody(SAXX_ACT *pstAct, const ST_ZOS_USTR *pstName, XML_ATTR_LST *pstAttrs)
{
    if (!pstAct || !pstName || SaxX_ActGetChildDeep(pstAct) != 1)
        return 0;
    auto *load = static_cast<ProvLoad *>(pstAct->stRootStep.pUser);
    if (!load || !load->db)
        return 0;
    ST_ZIZ_PROVDB_ENV *db = load->db;
    const std::string section(pstName->pcData, pstName->iLen);
    // The parameters lie one level deeper, so the children of this section are handed to
    // Ziz_ProvDbLoadExtn.
    if (strcasecmp(section.c_str(), "EXTENSION") == 0) {
        SaxX_ActSetElemAction(pstAct, Ziz_ProvDbLoadExtn, nullptr);
        SaxX_ActSetIgnChildsEnd(pstAct, 1);
        SaxX_ActSetIgnChildsData(pstAct, 1);
        return 0;
    }
    auto is = [&section](const char *s) { return strcasecmp(section.c_str(), s) == 0; };
    // Section names are compared without regard to case, attribute names exactly: "general" is
    // accepted for GENERAL, but "Login_On_PC" is ignored.
    for (auto *n = pstAttrs ? XML_LST_FIRST(pstAttrs) : nullptr; n; n = n->pstNext) {
        const auto *a = static_cast<const XML_ATTR *>(n->pData);
        const std::string name = provAttrName(a);
        const std::string v = provAttrValue(a);
        auto text = [&](char **field) { provSetStr(db, field, v.data(), v.size()); };
        if (is("GENERAL")) {
            if (name == "login_on_pc") db->ucLoginOnPc = provU8(v);
            else if (name == "manual_ip") db->ucManualIp = provU8(v);
            else if (name == "cur_prof_user") text(&db->pcCurProfUser);
            else if (name == "temp_dir") text(&db->pcTempDir);
        } else if (is("SERVICE")) {
            if (name == "dft_reg_realm") text(&db->pcDftRegRealm);
            else if (name == "dft_proxy_addr") text(&db->pcDftProxyAddr);
            else if (name == "dft_auth_in_realm") db->ucDftAuthInRealm = provU8(v);
            else if (name == "dft_subs_reg_event") db->ucDftSubsRegEvnt = provU8(v);
        } else if (is("EMERGENCY")) {
            if (name == "realm") text(&db->pcEmgRealm);
            else if (name == "address") text(&db->pcEmgAddr);
        } else if (is("TEST")) {
            if (name == "gui_show_debug") db->ucGuiShowDbg = provU8(v);
            else if (name == "mme_dump_debug") db->ucMmeDumpDbg = provU8(v);
            else if (name == "mme_log_level") db->ucMmeLogLevel = provU8(v);
        } else if (is("RING")) {
            if (name == "directory") text(&db->pcRingDir);
        } else if (is("STATISTICS")) {
            if (name == "CommitSessSts") db->ucCommitSessSts = provU8(v);
            else if (name == "ArcTcpMode") db->ucArcTcpMode = provU8(v);
            else
                for (uint32_t i = 0; i < ZIZ_PROVDB_STS_NUM; ++i)
                    if (name == kStsNames[i])
                        db->aiSts[i] = provU32(v);
        }
    }
    return 0;
}

// Each attribute of a parameter element becomes an entry of its own. One element with a="1" b="2"
// gives two entries, and the next flush writes them as two elements.
uint32_t Ziz_ProvDbLoadExtn(SAXX_ACT *pstAct, const ST_ZOS_USTR *pstName, XML_ATTR_LST *pstAttrs)
{
    if (!pstAct || !pstName || SaxX_ActGetChildDeep(pstAct) != 2)
        return 0;
    auto *load = static_cast<ProvLoad *>(pstAct->stRootStep.pUser);
    // The comparison covers only the element's own length, so "param" would pass it as a prefix;
    // the length test for 9 letters shuts that out. The length is needed because the parser's text
    // is counted rather than measured to a NUL.
    if (!load || !load->db || strncasecmp(pstName->pcData, "parameter", pstName->iLen) != 0 || pstName->iLen != 9)
        return 0;
    for (auto *n = pstAttrs ? XML_LST_FIRST(pstAttrs) : nullptr; n; n = n->pstNext) {
        const auto *a = static_cast<const XML_ATTR *>(n->pData);
        if (provExtnAppend(load->db, provAttrName(a), provAttrValue(a)))
            load->extnAdded = true;
    }
    return 0;
}

// Writes the sections in a fixed order between the root tags that provFlush adds. Attribute names
// must match those in Ziz_ProvDbLoadBody, or a value would be saved and not read back.
uint32_t Ziz_ProvDbFlushBody(ST_ZIZ_PROVDB_ENV *pstDb, ST_ZOS_DBUF *pstBuf)
{
    if (!pstDb || !pstBuf)
        return 1;
    const ST_ZIZ_PROVDB_ENV &d = *pstDb;
    // provNum keeps the stored number, while provBit, used for some switches further down, writes
    // 1 for any non-zero value.
    uint32_t r = provLine(pstBuf, 1, "GENERAL",
                          {{"login_on_pc", provNum(d.ucLoginOnPc)},
                           {"manual_ip", provNum(d.ucManualIp)},
                           {"cur_prof_user", provText(d.pcCurProfUser)},
                           {"temp_dir", provText(d.pcTempDir)}});
    r |= provLine(pstBuf, 1, "SERVICE",
                  {{"dft_reg_realm", provText(d.pcDftRegRealm)},
                   {"dft_proxy_addr", provText(d.pcDftProxyAddr)},
                   {"dft_auth_in_realm", provNum(d.ucDftAuthInRealm)},
                   {"dft_subs_reg_event", provNum(d.ucDftSubsRegEvnt)}});
    r |= provLine(pstBuf, 1, "EMERGENCY", {{"realm", provText(d.pcEmgRealm)}, {"address", provText(d.pcEmgAddr)}});
    r |= provLine(pstBuf, 1, "TEST",
                  {{"gui_show_debug", provBit(d.ucGuiShowDbg)},
                   {"mme_dump_debug", provBit(d.ucMmeDumpDbg)},
                   {"mme_log_level", provNum(d.ucMmeLogLevel)}});
    r |= provLine(pstBuf, 1, "RING", {{"directory", provText(d.pcRingDir)}});
    // The counters are unsigned: they read back as written.
    r |= provLine(pstBuf, 1, "STATISTICS",
                  {{"CommitSessSts", provBit(d.ucCommitSessSts)},
                   {"ArcTcpMode", provBit(d.ucArcTcpMode)},
                   {kStsNames[0], provNum(d.aiSts[0])},
                   {kStsNames[1], provNum(d.aiSts[1])},
                   {kStsNames[2], provNum(d.aiSts[2])},
                   {kStsNames[3], provNum(d.aiSts[3])},
                   {kStsNames[4], provNum(d.aiSts[4])},
                   {kStsNames[5], provNum(d.aiSts[5])},
                   {kStsNames[6], provNum(d.aiSts[6])},
                   {kStsNames[7], provNum(d.aiSts[7])},
                   {kStsNames[8], provNum(d.aiSts[8])},
                   {kStsNames[9], provNum(d.aiSts[9])}});
    // An empty list leaves the EXTENSION element out altogether.
    if (d.stExtnList.iCount)
        r |= Ziz_ProvDbFlushExtn(pstDb, pstBuf);
    return r;
}

uint32_t Ziz_ProvDbFlushExtn(ST_ZIZ_PROVDB_ENV *pstDb, ST_ZOS_DBUF *pstBuf)
{
    if (!pstDb || !pstBuf)
        return 1;
    uint32_t r = Xml_BufMsgAddElemStart(pstBuf, 1, "EXTENSION");
    for (auto *n = pstDb->stExtnList.pstFirst; n; n = n->pstNext) {
        auto *e = reinterpret_cast<ST_ZIZ_PROVDB_EXTN *>(n);
        // Names from the file or checked when set: always attribute names.
        r |= provLine(pstBuf, 2, "parameter", {{e->pcName, provText(e->pcValue)}});
    }
    r |= Xml_BufMsgAddElemEnd(pstBuf, 1, "EXTENSION");
    return r;
}

// Copies the current file to a dated name in the profile folder and adds it to the backup list.
// Returns 0 also when backups are off or there is no file yet.
uint32_t Ziz_ProvFileBackup(ST_ZIZ_PROVDB_ENV *pstDb)
{
    if (!pstDb || pstDb->stBackup.ucCapacity == 0)
        return 0;
    // Nothing to keep before the first write.
    if (!pstDb->pcFilePath || !pstDb->pcProfDir || !Zfile_IsExistFile(pstDb->pcFilePath))
        return 0;
    char name[1200];
    int64_t t = 0;
    if (Msf_BackupFileName(pstDb->pcProfDir, name, sizeof name, &t) != 0)
        return 1;
    if (Zfile_Copy(name, pstDb->pcFilePath) != 0) {
        // Removes what a failed copy may have left, so that a partial file is not taken for a
        // backup. The list is extended only after a good copy.
        Zfile_Remove(name);
        return 1;
    }
    ZIZ_LOGI("ProvFileBackup name:%s", name);
    Msf_AppendBackupFile(&pstDb->stBackup, name, t);
    return 0;
}

// The two differ only in the backup; the X form is used after a load that brought in extension
// parameters.
uint32_t Ziz_ProvDbFlush(void) { return provFlush(provDb(), true); }
uint32_t Ziz_ProvDbFlushX(void) { return provFlush(provDb(), false); }

int Ziz_ProvDbGetLoginOnPC(void) { return provGetBit(&ST_ZIZ_PROVDB_ENV::ucLoginOnPc); }
int Ziz_ProvDbSetLoginOnPC(int bLogin) { return provSetU8(&ST_ZIZ_PROVDB_ENV::ucLoginOnPc, bLogin); }
int Ziz_ProvDbGetManualIp(void) { return provGetBit(&ST_ZIZ_PROVDB_ENV::ucManualIp); }
int Ziz_ProvDbSetManualIp(int bManual) { return provSetU8(&ST_ZIZ_PROVDB_ENV::ucManualIp, bManual); }
int Ziz_ProvDbGetGuiShowDbg(void) { return provGetBit(&ST_ZIZ_PROVDB_ENV::ucGuiShowDbg); }
int Ziz_ProvDbGetMmeDumpDbg(void) { return provGetBit(&ST_ZIZ_PROVDB_ENV::ucMmeDumpDbg); }
int Ziz_ProvDbGetMmeDumpDbgInner(void) { return Ziz_ProvDbGetMmeDumpDbg(); }
int Ziz_ProvDbSetMmeDumpDbg(int bDump) { return provSetU8(&ST_ZIZ_PROVDB_ENV::ucMmeDumpDbg, bDump); }

// Returns the level as a number, so it does not go through provGetBit, which would turn 5 into 1.
int Ziz_ProvDbGetMmeLogLevel(void)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    return db ? db->ucMmeLogLevel : 0;
}

int Ziz_ProvDbGetMmeLogLevelInner(void) { return Ziz_ProvDbGetMmeLogLevel(); }
int Ziz_ProvDbSetMmeLogLevel(int iLevel) { return provSetU8(&ST_ZIZ_PROVDB_ENV::ucMmeLogLevel, iLevel); }
int Ziz_ProvDbSetMmeLogLevelInner(int iLevel) { return Ziz_ProvDbSetMmeLogLevel(iLevel); }
int Ziz_ProvDbGetCommitSessSts(void) { return provGetBit(&ST_ZIZ_PROVDB_ENV::ucCommitSessSts); }
int Ziz_ProvDbSetCommitSessSts(int bCommit) { return provSetU8(&ST_ZIZ_PROVDB_ENV::ucCommitSessSts, bCommit); }
int Ziz_ProvDbGetDftAuthNameInRealm(void) { return provGetBit(&ST_ZIZ_PROVDB_ENV::ucDftAuthInRealm); }
int Ziz_ProvDbGetDftSubRegEvnt(void) { return provGetBit(&ST_ZIZ_PROVDB_ENV::ucDftSubsRegEvnt); }
int Ziz_ProvDbGetArcTcpMode(void) { return provGetBit(&ST_ZIZ_PROVDB_ENV::ucArcTcpMode); }

int Ziz_ProvDbSetArcTcpMode(int bTcp)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db)
        return 1;
    db->ucArcTcpMode = uint8_t(bTcp);
    // Passed to the session at once as well as saved. The switch is folded to 0 or 1 for the
    // session, while the record keeps the low eight bits.
    Arc_AcSetTcpMode(db->ucArcTcpMode ? 1 : 0);
    Ziz_ProvDbFlush();
    return 0;
}

const char *Ziz_ProvDbGetCurProfUser(void) { return provGetText(&ST_ZIZ_PROVDB_ENV::pcCurProfUser, ""); }
int Ziz_ProvDbSetCurProfUser(const char *pcUser)
{
    return provSetText(&ST_ZIZ_PROVDB_ENV::pcCurProfUser, pcUser, "ProvDbSetCurProfUser <%s>.");
}
const char *Ziz_ProvDbGetDftRingDir(void) { return provGetText(&ST_ZIZ_PROVDB_ENV::pcRingDir, "ring"); }
int Ziz_ProvDbSetDftRingDir(const char *pcDir)
{
    return provSetText(&ST_ZIZ_PROVDB_ENV::pcRingDir, pcDir, "ProvDbSetDftRingDir <%s>.");
}
// "temp" is given only without environment. With one, a folder that was never set reads as "",
// since no default is set for it.
const char *Ziz_ProvDbGetTempDir(void) { return provGetText(&ST_ZIZ_PROVDB_ENV::pcTempDir, "temp"); }
int Ziz_ProvDbSetTempDir(const char *pcDir)
{
    return provSetText(&ST_ZIZ_PROVDB_ENV::pcTempDir, pcDir, "ProvDbSetTempDir <%s>.");
}
const char *Ziz_ProvDbGetEmgRealm(void) { return provGetText(&ST_ZIZ_PROVDB_ENV::pcEmgRealm, ""); }
const char *Ziz_ProvDbGetEmgAddr(void) { return provGetText(&ST_ZIZ_PROVDB_ENV::pcEmgAddr, ""); }
const char *Ziz_ProvDbGetDftRegRealm(void) { return provGetText(&ST_ZIZ_PROVDB_ENV::pcDftRegRealm, ""); }
const char *Ziz_ProvDbGetDftProxyAddr(void) { return provGetText(&ST_ZIZ_PROVDB_ENV::pcDftProxyAddr, ""); }

// Gives the first entry of that name. The text belongs to the entry, so setting or removing the
// parameter ends its life; copy it to keep it.
int Ziz_ProvDbGetExtnParm(const char *pcName, const char **ppcValue)
{
    // Set before the checks, so a caller that ignores the result still has a valid empty string.
    if (ppcValue)
        *ppcValue = "";
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db || !pcName || !*pcName || !ppcValue)
        return 1;
    ZIZ_LOGI("ProvDbGetExtnParm name<%s>.", pcName);
    ST_ZIZ_PROVDB_EXTN *e = provExtnFind(db, pcName);
    if (!e)
        return 1;
    *ppcValue = e->pcValue ? e->pcValue : "";
    ZIZ_LOGI("ProvDbGetExtnParm name<%s> got value<%s>.", pcName, provShown(*ppcValue));
    return 0;
}

int Ziz_ProvDbGetExtnParmBool(const char *pcName, int *pbFlag)
{
    if (pbFlag)
        *pbFlag = 0;
    const char *v = nullptr;
    if (!pbFlag || Ziz_ProvDbGetExtnParm(pcName, &v) != 0)
        return 1;
    // Only the first character is tested for digits, so "1" and "10" both mean on, and "0" and
    // "01" both mean off. The words are matched without regard to case.
    if (v[0] == '1' || strcasecmp(v, "true") == 0 || strcasecmp(v, "on") == 0) {
        *pbFlag = 1;
        return 0;
    }
    // Any other text, such as "yes" or an empty value, returns 1 with the flag left at 0, just as
    // for a missing parameter.
    return v[0] == '0' || strcasecmp(v, "false") == 0 || strcasecmp(v, "off") == 0 ? 0 : 1;
}

int Ziz_ProvDbGetExtnParmInt(const char *pcName, int *piValue)
{
    if (piValue)
        *piValue = 0;
    const char *v = nullptr;
    if (!piValue || Ziz_ProvDbGetExtnParm(pcName, &v) != 0)
        return 1;
    int32_t n = 0;
    // A value that is not a number leaves 0 and still returns 0; a result of 1 stands for a
    // missing parameter or bad arguments.
    if (Zos_StrToInt(v, 0, &n) == 0)
        *piValue = n;
    return 0;
}

int Ziz_ProvDbGetExtnParmUint(const char *pcName, unsigned int *piValue)
{
    if (piValue)
        *piValue = 0;
    const char *v = nullptr;
    if (!piValue || Ziz_ProvDbGetExtnParm(pcName, &v) != 0)
        return 1;
    *piValue = provU32(v);
    return 0;
}

// Together with Ziz_ProvDbGetExtnParmCount this walks entries that share a name: indexes run from
// 0 to count - 1, and beyond that the answer is "".
const char *Ziz_ProvDbGetExtnParmX(const char *pcName, unsigned int iIndex)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db || !pcName || !*pcName)
        return "";
    ST_ZIZ_PROVDB_EXTN *e = provExtnFind(db, pcName, iIndex);
    return e && e->pcValue ? e->pcValue : "";
}

unsigned int Ziz_ProvDbGetExtnParmCount(const char *pcName)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db || !pcName || !*pcName)
        return 0;
    unsigned int n = 0;
    // Asks for match 0, 1, 2 and so on until one is missing, each time from the head of the list.
    // With two entries the third search fails and n is 2.
    while (provExtnFind(db, pcName, n))
        ++n;
    return n;
}

// A null value is stored as an empty one and does not remove the parameter; Ziz_ProvDbRmvExtnParm
// does that.
int Ziz_ProvDbSetExtnParm(const char *pcName, const char *pcValue)
{
    return provExtnSetOrAdd(pcName, pcValue ? pcValue : "");
}

int Ziz_ProvDbSetExtnParmBool(const char *pcName, int bFlag) { return provExtnSetOrAdd(pcName, bFlag ? "1" : "0"); }
int Ziz_ProvDbSetExtnParmInt(const char *pcName, int iValue) { return provExtnSetOrAdd(pcName, std::to_string(iValue)); }
int Ziz_ProvDbSetExtnParmUint(const char *pcName, unsigned int iValue)
{
    return provExtnSetOrAdd(pcName, std::to_string(iValue));
}

// Adds another entry even if the name exists; use Ziz_ProvDbSetExtnParm to replace. An empty name
// is ignored and returns 0.
int Ziz_ProvDbAddExtnParm(const char *pcName, const char *pcValue)
{
    if (!pcName || !*pcName)
        return 0;
    return Ziz_ProvDbAddExtnParmN(pcName, unsigned(strlen(pcName)), pcValue,
                                  pcValue ? unsigned(strlen(pcValue)) : 0);
}

int Ziz_ProvDbAddExtnParmN(const char *pcName, unsigned int iNameLen, const char *pcValue, unsigned int iValueLen)
{
    if (!pcName || !iNameLen)
        return 0;
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db)
        return 1;
    // The given lengths are upper limits: reading stops at a NUL that comes sooner. The name is
    // decoded before it is checked, so the check sees the characters that would be written to the
    // file.
    const std::string name = provDecoded(std::string(pcName, strnlen(pcName, iNameLen)));
    const std::string value = pcValue ? provDecoded(std::string(pcValue, strnlen(pcValue, iValueLen))) : "";
    if (!provXmlName(name)) {
        ZIZ_LOGE("ProvDbAddExtnParm invalid name<%s>.", name.c_str());
        return 1;
    }
    if (!provExtnAppend(db, name, value))
        return 1;
    Ziz_ProvDbFlush();
    return 0;
}

int Ziz_ProvDbRmvExtnParm(const char *pcName)
{
    return pcName ? Ziz_ProvDbRmvExtnParmN(pcName, unsigned(strlen(pcName))) : 1;
}

// Removes the first match only; call again for others of the same name. Returns 1 when there is
// none.
int Ziz_ProvDbRmvExtnParmN(const char *pcName, unsigned int iLen)
{
    ST_ZIZ_PROVDB_ENV *db = provDb();
    if (!db || !pcName || !iLen)
        return 1;
    ST_ZIZ_PROVDB_EXTN *e = provExtnFind(db, std::string(pcName, strnlen(pcName, iLen)));
    if (!e)
        return 1;
    // Taken out of the list first, then its texts and last the record are freed, so the list never
    // points at freed memory.
    Zos_DlistRemove(&db->stExtnList, &e->stLink);
    provFree(db, &e->pcName);
    provFree(db, &e->pcValue);
    Zos_CbufFree(db->pstBuf, e);
    Ziz_ProvDbFlush();
    return 0;
}

int Ziz_ProvCfgGetUseDft(void)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    return c && c->bProvUseDft ? 1 : 0;
}

int Ziz_ProvCfgSetUseDft(int bUse)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    if (!c)
        return 1;
    c->bProvUseDft = bUse != 0;
    return 0;
}

const char *Ziz_ProvCfgGetFileName(void)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    return c ? c->acProvFileName : "";
}

// Ziz_ProvDbLoad reads this name, so set it before loading. Null or "" brings back the default
// file in the chosen folder.
int Ziz_ProvCfgSetFileName(const char *pcName)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    const char *name = pcName ? pcName : "";
    // The array must also hold the closing NUL, so a name as long as the array is refused and the
    // old one stays. This check is what lets strcpy fit.
    if (!c || strlen(name) >= sizeof c->acProvFileName)
        return 1;
    strcpy(c->acProvFileName, name);
    return 0;
}

// Ziz_ProvDbInit takes this count over, so set it before then; a later change does not resize a
// list already set up. Zero and negative counts are refused.
int Ziz_ProvCfgSetBackupFileSize(int iCount)
{
    ST_ZIZ_CFG *c = Ziz_CfgLocate();
    if (!c || iCount <= 0)
        return 1;
    c->iProvBackupCount = iCount;
    return 0;
}

} // extern "C"
