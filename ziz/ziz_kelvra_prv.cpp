// The quality statistics module "ZIZ_KELVRA" (ziz/ziz_kelvra_prv.h).
#include "ziz/ziz_kelvra_prv.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "arc/Client/arc.h"
#include "mme/mme_util.h"
#include "util/zjson.h"
#include "zez/zez.h"
#include "ziz/msp/msp.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_alilog.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_sts.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_prof_db.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mem.h"

namespace Pirol {

namespace {

// Takes over a system string: copies the text, then releases the original, so the caller must not
// use the pointer again. Null becomes an empty text.
std::string take(char *s)
{
    std::string out = s ? s : "";
    Zos_SysStrFree(s);
    return out;
}

// Needed wherever a getter's result may be null, because building a std::string from a null
// pointer is undefined.
const char *orEmpty(const char *s) { return s ? s : ""; }

// A missing key and an empty value look the same to the caller; getKelvraAttriStatistics relies on
// this to write empty members for unknown attributes.
std::string attr(const Common::StrStrMap &m, const char *key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : std::string(it->second.c_str());
}

// Gives 0 for a missing, empty or non-numeric text, and reads leading digits only: "12ab" gives
// 12.
long long attrNum(const Common::StrStrMap &m, const char *key)
{
    const std::string v = attr(m, key);
    return v.empty() ? 0 : strtoll(v.c_str(), nullptr, 10);
}

// Wrap-safe: due when `interval` seconds passed since `last` (or never done yet).
bool due(uint32_t now, uint32_t last, bool done, uint32_t interval)
{
    // An interval of 0 switches the step off entirely, including the first run that the next check
    // would allow.
    if (interval == 0)
        return false;
    if (!done)
        return true;
    // The difference is taken in 32 bits so that it survives the counter's wrap: last = 4294967000
    // and now = 704 give 1000 ms, due for an interval of 1. The product is 64-bit, as 5000000 s
    // would overflow 32 bits in milliseconds.
    return static_cast<uint64_t>(static_cast<uint32_t>(now - last)) >= static_cast<uint64_t>(interval) * 1000u;
}

// A conference property as the property getters give it (both kinds read the same), without
// the app's diagnostic event of the exported getters.
std::string confProp(uint32_t confId, const char *name)
{
    // "ScreenURI" has a getter of its own; every other name goes through the general one. Both
    // results are system strings, which take() releases.
    return take(strcmp(name, "ScreenURI") == 0 ? Ziz_ConfImplGetScreenUri(confId) : Ziz_ConfImplGetInfo(confId, name));
}

bool statsOn() { return Ziz_CliDbGetStsEnableInner() != 0; }
// The conference setting counts only while the general one is on.
bool confStatsOn() { return statsOn() && Ziz_ConfDbGetStsEnableInner() != 0; }

// The media framework's text lives until its next call: one reader at a time copies it.
std::mutex g_zezMu;
std::string zezKelvraData()
{
    // The returned std::string is built before the guard is destroyed, so the copy is finished
    // while the lock is still held.
    std::lock_guard<std::mutex> g(g_zezMu);
    return orEmpty(Zez_GetKelvraData(2, 3, 0));
}

// A member the object refuses (no memory, a name it has) is not leaked.
void add(tagZJSON *o, const char *name, tagZJSON *v)
{
    // A null value is skipped, so a failed creation or an unparsable text leaves the member out.
    // Otherwise v belongs to the object after a successful add, and the caller must not delete it
    // either way.
    if (v && Zjson_ObjectAdd(o, name, v) != 0)
        Zjson_Delete(v);
}
void addStr(tagZJSON *o, const char *name, const std::string &v) { add(o, name, Zjson_CreateString(v.c_str())); }
void addNum(tagZJSON *o, const char *name, long long v) { add(o, name, Zjson_CreateNumberX(v)); }

tagZJSON *parse(const std::string &text)
{
    // Returns null for an empty text, which add() then ignores.
    return text.empty() ? nullptr : Zjson_Parse(nullptr, text.data(), static_cast<uint32_t>(text.size()));
}

} // namespace

// ------------------------------------------------------------------ statistics objects

size_t ZizKelvraBase::pendingCount() const
{
    Common::RecLock l(this);
    return _items.size();
}

void ZizKelvraBase::end()
{
    // The object itself is the lock, and it is recursive: appendStatistics and statisticsProcess
    // take it again below onTimer and onDidLeave.
    Common::RecLock l(this);
    _ended = true;
}

bool ZizKelvraBase::ended() const
{
    Common::RecLock l(this);
    return _ended;
}

void ZizKelvraRegularBase::onTimer(uint32_t now)
{
    Common::RecLock l(this);
    // A tick can still reach an object between end() and its removal from the manager's list; it
    // must add nothing after the final record.
    if (_ended)
        return;
    // Append comes before process, so when both are due the new record is uploaded in the same
    // tick. The first tick runs both at once, because nothing is marked done yet, unless an
    // interval is 0.
    if (due(now, _lastAppend, _appended, _appendInterval)) {
        appendStatistics();
        _lastAppend = now;
        _appended = true;
    }
    // Each step keeps its own time and its own done flag, so the two intervals are independent.
    if (due(now, _lastProcess, _processed, _processInterval)) {
        statisticsProcess();
        _lastProcess = now;
        _processed = true;
    }
}

// One interval serves both append and process, so each round collects a record and sends it.
// _confId and _roomId must be set before the body runs, because getAttriData reads them.
ZizKelvraConf::ZizKelvraConf(uint32_t kind, uint32_t confId, const Common::String &roomId, uint32_t interval)
    : ZizKelvraRegularBase(kind, confId, interval, interval), _confId(confId), _roomId(roomId)
{
    getAttriData();
    _log = new ZizKelvraLog(confId, confProp(confId, "ZizConfUdidKey").c_str());
}

ZizKelvraConf::~ZizKelvraConf() {}

void ZizKelvraConf::getAttriData()
{
    Common::RecLock l(this);
    // Stores a key only when its text is not empty, so an unknown value does not overwrite one
    // already there. The values are system strings that take() frees; the plain getters below
    // return texts that are not freed here.
    auto known = [this](const char *key, char *value) {
        const std::string v = take(value);
        if (!v.empty())
            _attrs[key] = v.c_str();
    };
    known("DomainId", Arc_AcGetDomainId());
    known("AppId", Arc_AcGetAppId());
    // Read once and stored twice, as "AccessType" here and as "ClientType" further down.
    const std::string access = std::to_string(Ziz_CliDbGetAccessType());
    _attrs["AccessType"] = access.c_str();
    _attrs["Platform"] = "4";
    _attrs["PublicIp"] = orEmpty(Ziz_UeDbGetPublicHost());
    _attrs["Version"] = orEmpty(Ziz_GetVersionInner());
    _attrs["OsVersion"] = std::to_string(Mme_GetOsVersion()).c_str();
    _attrs["Service"] = "";
    known("AccountId", Arc_AcGetAid());
    known("SessionId", Arc_AcGetSessId());
    _attrs["Brand"] = orEmpty(Mdm_GetBrand());
    _attrs["Factory"] = orEmpty(Mdm_GetFactory());
    _attrs["CpuVer"] = orEmpty(Mdm_GetCPUType());
    _attrs["NetAccessType"] = "";
    _attrs["ClientType"] = access.c_str();
    _attrs["RoomId"] = _roomId;
    // If the conference has no udid the key is left out, and the record then carries an empty
    // "rroom_id".
    const std::string udid = confProp(_confId, "ZizConfUdidKey");
    if (!udid.empty())
        _attrs["mRoomId"] = udid.c_str();
}

void ZizKelvraConf::setEvent(int32_t code)
{
    Common::RecLock l(this);
    // Holds one pending code: a second event set before the next append replaces the first.
    _event = code;
}

void ZizKelvraConf::setAttr(const Common::String &key, const Common::String &value)
{
    Common::RecLock l(this);
    _attrs[key] = value;
}

Common::StrStrMap ZizKelvraConf::attrs() const
{
    // Returns a copy made under the lock, so the caller can read it while the timer thread goes on
    // changing the original.
    Common::RecLock l(this);
    return _attrs;
}

Common::String ZizKelvraConf::cdrText()
{
    Common::RecLock l(this);
    // Builds the text without submitting it; a null from buildLog becomes an empty string.
    return Common::String(take(_cdr.buildLog()).c_str());
}

void ZizKelvraConf::appendStatistics()
{
    Common::RecLock l(this);
    const int32_t event = _event;
    // A pending event goes into exactly one record: it is moved to the attributes and cleared.
    // _attrs lives on between records, so the other branch has to blank the old text or the event
    // would be repeated.
    if (event > 0) {
        _attrs["Event"] = std::to_string(event).c_str();
        _event = ZIZ_KELVRA_EVENT_NONE;
    } else {
        _attrs["Event"] = "";
    }
    std::map<uint32_t, int64_t> userEvents;
    // The conference may already be gone, for example during a leave. "ThroughZuv" then keeps its
    // last value and the record has no user events.
    if (ZizConfPtr c = ZizConfMgr::Locate().FindConfX(_confId)) {
        _attrs["ThroughZuv"] = c->getThroughZuvState();
        // The query is made at collection; the qualities themselves are read later, when the item
        // builds its text.
        if (Ziz_UeDbGetNetworkQualityEnable())
            c->queryPathQualitys();
        userEvents = c->userEvents();
    }
    Common::Handle<ZizKelvraConfItem> item = new ZizKelvraConfItem(_confId, _attrs, userEvents, _log);
    // Must run before the record is parsed below, since it puts "PlonData" into the item's
    // attributes.
    item->getKelvraData();
    _items.push_back(item.get());
    // Uses the item's attributes, because _attrs does not receive this round's "PlonData". The
    // local copy of the event is needed here, as _event has been reset; only a leave closes the
    // call-detail record.
    _cdr.parse(item->attrs(), event == ZIZ_KELVRA_EVENT_LEFT);
}

void ZizKelvraConf::statisticsProcess()
{
    Common::RecLock l(this);
    // Oldest first. The handle keeps the item alive once it has left the list, and an item is
    // uploaded once, whatever the outcome.
    while (!_items.empty()) {
        Common::Handle<ZizKelvraItemBase> item = _items.front();
        _items.pop_front();
        item->uploadItemData();
    }
    // Sent after the items and even if there were none, as the call-detail record is cumulative.
    _cdr.upload();
}

// ------------------------------------------------------------------ records

ZizKelvraConfItem::ZizKelvraConfItem(uint32_t confId, const Common::StrStrMap &attrs,
                                     const std::map<uint32_t, int64_t> &userEvents,
                                     const Common::Handle<ZizKelvraLog> &log)
    : _confId(confId), _attrs(attrs), _userEvents(userEvents), _log(log)
{
}

void ZizKelvraConfItem::getKelvraData()
{
    _collectTime = Common::getCurTimeMs();
    const std::string plon = take(Ziz_ConfImplGetKelvraData(_confId));
    // An empty text adds no key. The uploaded body then has no "plon", unless the attributes
    // already held one, and the call-detail parse reports the missing data.
    if (!plon.empty())
        _attrs["PlonData"] = plon.c_str();
    const std::string zez = zezKelvraData();
    if (!zez.empty())
        _attrs["ZezData"] = zez.c_str();
}

// Builds a new tree that the caller must delete, or returns null if one of the main objects cannot
// be created. Values come from the attributes captured at append time, except those asked for
// directly here, such as the public host and the path qualities.
tagZJSON *ZizKelvraConfItem::getKelvraAttriStatistics() const
{
    tagZJSON *o = Zjson_CreateObject();
    if (!o)
        return nullptr;
    const Common::StrStrMap &a = _attrs;
    addStr(o, "tkm_kelvra", ZIZ_KELVRA_VERSION);
    addNum(o, "tkm_collect_time", Common::getCurTimeMs());
    addStr(o, "tkm_domain_id", attr(a, "DomainId"));
    addStr(o, "tkm_app_id", attr(a, "AppId"));
    addNum(o, "tkm_access_type", attrNum(a, "AccessType"));
    addNum(o, "tkm_platform", attrNum(a, "Platform"));
    addStr(o, "tkm_ip_addr", orEmpty(Ziz_UeDbGetPublicHost()));
    addStr(o, "tkm_sdk_ver", attr(a, "Version"));
    addStr(o, "tkm_os_ver", attr(a, "OsVersion"));
    addStr(o, "tko_service", "");
    addStr(o, "tko_account_id", attr(a, "AccountId"));
    addStr(o, "tko_session_id", attr(a, "SessionId"));
    addStr(o, "tko_brand", attr(a, "Brand"));
    addStr(o, "tko_factory", attr(a, "Factory"));
    addStr(o, "tko_cpu_ver", attr(a, "CpuVer"));
    addStr(o, "tko_net_type", attr(a, "NetAccessType"));

    tagZJSON *body = Zjson_CreateObject();
    tagZJSON *general = Zjson_CreateObject();
    // Nothing is attached to o yet, so the three objects have to be deleted one by one; once
    // added, they go with their parent.
    if (!body || !general) {
        Zjson_Delete(body);
        Zjson_Delete(general);
        Zjson_Delete(o);
        return nullptr;
    }
    addNum(general, "client_type", attrNum(a, "ClientType"));
    addStr(general, "rroom_id", attr(a, "mRoomId"));
    addStr(general, "m_id", attr(a, "RoomId"));
    addNum(general, "join_cost", attrNum(a, "JoinCost"));
    // Present only in the record that took an event; appendStatistics leaves the text empty in the
    // others.
    if (!attr(a, "Event").empty())
        addNum(general, "event", attrNum(a, "Event"));
    add(body, "general", general);
    // The text is embedded as parsed JSON, not as a string, so the receiver sees a nested value.
    // Text that does not parse drops the member and keeps the rest of the record.
    add(body, "zez", parse(attr(a, "ZezData")));
    if (tagZJSON *plon = parse(attr(a, "PlonData"))) {
        // User events can be placed only inside an object. Any other JSON value is attached
        // unchanged and the events are left out.
        if (!_userEvents.empty() && Zjson_ValueGetType(plon) == ZJSON_OBJECT) {
            tagZJSON *events = Zjson_CreateArray();
            for (const auto &[code, time] : _userEvents) {
                tagZJSON *e = Zjson_CreateObject();
                addNum(e, "event_code", code);
                addNum(e, "timestamp", time);
                // A refused entry did not become part of the array, so it still has to be deleted
                // here.
                if (Zjson_ArrayAdd(events, static_cast<uint32_t>(-1), e) != 0)
                    Zjson_Delete(e);
            }
            // The user events are ours: a member of that name in the room client's text goes.
            if (Zjson_ObjectGet(plon, "ce_user"))
                Zjson_Delete(Zjson_ObjectRmv(plon, "ce_user"));
            // add() deletes a member whose name is already taken, which is why the removal above
            // has to come first.
            add(plon, "ce_user", events);
        }
        add(body, "plon", plon);
    }
    // Unlike the user events, the path qualities are those known when the text is built. If the
    // conference is gone, the list is empty and an empty array is written.
    if (Ziz_UeDbGetNetworkQualityEnable()) {
        tagZJSON *paths = Zjson_CreateArray();
        Common::PathQualityVec list;
        if (ZizConfPtr c = ZizConfMgr::Locate().FindConfX(_confId))
            list = c->getPathQualitys();
        for (const Common::PathQuality &q : list) {
            tagZJSON *p = Zjson_CreateObject();
            addStr(p, "path_name", q._pathName.c_str());
            addNum(p, "rtt_delay", q._delay);
            addNum(p, "send_loss", q._sendLoss);
            addNum(p, "recv_loss", q._recvLoss);
            if (Zjson_ArrayAdd(paths, static_cast<uint32_t>(-1), p) != 0)
                Zjson_Delete(p);
        }
        add(body, "path_qualitys", paths);
    }
    add(o, "body", body);
    return o;
}

Common::String ZizKelvraConfItem::recordText() const
{
    // The tree is temporary: it is printed, deleted, and its text copied into the result. An empty
    // result tells uploadItemData that no record could be made.
    tagZJSON *o = getKelvraAttriStatistics();
    if (!o)
        return Common::String();
    char *text = Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT);
    Zjson_Delete(o);
    return Common::String(take(text).c_str());
}

void ZizKelvraConfItem::uploadItemData()
{
    const Common::String text = recordText();
    if (text.empty()) {
        ZIZ_LOGE("ZizKelvraConfItem::getKelvraAttriStatistics create json.");
        return;
    }
    // The record names the account and the session: debug level only.
    ZIZ_LOGD("uploadItemData <%s>", text.c_str());
    // The file and the log producer are independent: either may be absent, and a failed file write
    // does not hold back the upload.
    if (_log)
        _log->log(text);
    if (ZizAliLogMgr *producer = ZizAliLogMgr::LocateUlmaConf()) {
        Common::StrStrMap contents;
        contents["data"] = text;
        producer->stsUpload(contents);
    }
}

// ------------------------------------------------------------------ record files

ZizKelvraLog::ZizKelvraLog(uint32_t confId, const Common::String &udid)
    : ZizKelvraLog(Ziz_CliCfgGetUlmaLogEnable() != 0, confId, udid, orEmpty(Ziz_CliCfgGetUlmaLogDir()))
{
}

ZizKelvraLog::ZizKelvraLog(bool enabled, uint32_t confId, const Common::String &udid, const Common::String &folder)
    : _enabled(enabled), _confId(confId), _udid(udid), _folder(folder.empty() ? Common::String(".") : folder)
{
    // When disabled, no folder is made and no file opened; log() then returns 0 without doing
    // anything.
    if (!_enabled)
        return;
    // The records name the account: a folder we make is the owner's only.
    mkdir(_folder.c_str(), 0700);
    // Trims before opening, so there is room for the new file within the limit. Its result is not
    // needed: even if the folder cannot be listed, opening the file is still tried.
    checkFileCount();
    openFile();
}

ZizKelvraLog::~ZizKelvraLog()
{
    // _file is null when logging is disabled or the last open failed.
    if (_file)
        fclose(_file);
}

int ZizKelvraLog::checkFileCount()
{
    DIR *d = opendir(_folder.c_str());
    if (!d) {
        ZIZ_LOGE("ZizKelvraLog open dir <%s> faild.", _folder.c_str());
        return 1;
    }
    // Oldest first by modification time, then by name, so files of one time all count.
    std::vector<std::tuple<int64_t, std::string>> files;
    while (dirent *e = readdir(d)) {
        // The prefix is the start of the names openFile makes, so other files in the folder are
        // neither counted nor deleted.
        if (strncmp(e->d_name, "ulma", 4) != 0)
            continue;
        const std::string path = std::string(_folder.c_str()) + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a symbolic link with a matching name is not a regular
        // file here and is left alone.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Seconds and nanoseconds become one 64-bit number, so the tuple sorts by exact time:
        // 1700000000 s gives 1.7e18, well inside the range.
        files.emplace_back(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, e->d_name);
    }
    closedir(d);
    if (files.size() < ZIZ_KELVRA_FILE_KEEP)
        return 0;
    std::sort(files.begin(), files.end());
    // Leaves one place below the limit for the file about to be opened. With a limit of 5 and 7
    // files, i + 4 < 7 holds for 0, 1 and 2: the three oldest go and 4 stay. Adding on the left
    // avoids an unsigned subtraction that could wrap.
    for (size_t i = 0; i + (ZIZ_KELVRA_FILE_KEEP - 1) < files.size(); ++i)
        unlink((std::string(_folder.c_str()) + "/" + std::get<1>(files[i])).c_str());
    return 0;
}

void ZizKelvraLog::openFile()
{
    const Common::String when = Common::getTimeStr("%d_%d_%d_%d:%d:%d", Common::getCurTimeMs());
    // The udid is the room's name, which others choose: a '/' in it would lead the file out of
    // the folder.
    std::string udid = _udid.c_str();
    std::replace(udid.begin(), udid.end(), '/', '_');
    // A udid of "a/b" and conference 7 give "ulma_a_b_7_<time>.log" in the folder. The time has
    // whole seconds, so two opens within one second can produce the same name.
    const std::string path = std::string(_folder.c_str()) + "/ulma_" + udid + "_" + std::to_string(_confId) + "_" +
                             when.c_str() + ".log";
    // Appending keeps the earlier lines if the name already exists. A newly created file is for
    // the owner only, and the descriptor is closed on exec, so started programs do not inherit it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // On success the stream owns the descriptor and fclose closes both; only when fdopen fails
    // must the descriptor be closed separately.
    FILE *f = fd >= 0 ? fdopen(fd, "ab") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        ZIZ_LOGE("ZizKelvraLog open file <%s> faild.", path.c_str());
        return;
    }
    _file = f;
    _path = path;
    // Counts the lines written through this opening of the file, so the limit in log() starts
    // afresh.
    _lines = 0;
}

int ZizKelvraLog::log(const Common::String &text)
{
    // Disabled logging is not an error. The flag is set at construction, so it is read without the
    // lock.
    if (!_enabled)
        return 0;
    // Guards the stream, the path and the line count together, since a change of file replaces all
    // three.
    Common::RecLock l(_mu);
    if (text.empty() || !_file) {
        ZIZ_LOGE("ZizKelvraLog log info is empty or file is not opened.");
        return 1;
    }
    // Checked before writing, so a file gets at most ZIZ_KELVRA_FILE_LINES lines from one opening.
    // The old stream is cleared before reopening: if that fails, _file is null instead of a closed
    // stream, and later calls end at the check above.
    if (_lines >= ZIZ_KELVRA_FILE_LINES) {
        fclose(_file);
        _file = nullptr;
        _path.clear();
        openFile();
        if (!_file)
            return 1;
    }
    const size_t n = static_cast<size_t>(text.size());
    // One record per line. The flush hands each record to the system at once, so it does not wait
    // in the process's buffer, and a failure shows up in this call.
    if (fwrite(text.c_str(), 1, n, _file) != n || fputc('\n', _file) == EOF ||
        fflush(_file) != 0) {
        ZIZ_LOGE("ZizKelvraLog Write.");
        return 1;
    }
    // Counts complete writes only; a failed one returns before this.
    ++_lines;
    return 0;
}

bool ZizKelvraLog::isOpen() const
{
    Common::RecLock l(_mu);
    return _file != nullptr;
}

std::string ZizKelvraLog::path() const
{
    // Copied under the lock, because log() replaces the path when it changes files.
    Common::RecLock l(_mu);
    return _path;
}

uint32_t ZizKelvraLog::lines() const
{
    Common::RecLock l(_mu);
    return _lines;
}

// ------------------------------------------------------------------ manager

namespace {
// Atomic because the timer thread reads it while another thread may set it.
std::atomic<int64_t (*)()> g_tickSource{nullptr};
} // namespace

void ZizKelvraMgr::setTickSource(int64_t (*source)()) { g_tickSource = source; }

uint32_t ZizKelvraMgr::ticks()
{
    // Loaded once, so the pointer tested is the pointer called even if the source is changed in
    // between. A 64-bit source is cut to 32 bits, and the tick comparisons are made to cope with
    // the wrap.
    int64_t (*source)() = g_tickSource.load();
    return source ? static_cast<uint32_t>(source()) : Common::getCurTicks();
}

ZizKelvraMgr *ZizKelvraMgr::Locate()
{
    // The static is initialised once even when several threads arrive together. The extra
    // reference keeps the object from being destroyed, so a timer thread still finishing can go on
    // using it.
    static ZizKelvraMgr *m = [] {
        ZizKelvraMgr *p = new ZizKelvraMgr;
        p->__incRefCnt(); // kept until the process ends
        return p;
    }();
    return m;
}

void ZizKelvraMgr::Init()
{
    Common::RecLock l(this);
    // Both module starts call this, so a second call must not start a second thread.
    if (_running)
        return;
    ZIZ_LOGI("ZizKelvraMgr::Init.");
    _running = true;
    // Each run gets a new number, which is how an old thread learns that it is over. After Init,
    // Destroy and Init again, a thread started with 1 finds 2 and ends, although the manager is
    // running once more.
    const uint64_t gen = ++_gen;
    _genNow = gen;
    // The number travels in the pointer itself, so there is nothing to allocate or free. _genNow
    // is set first because the new thread compares against it.
    if (!Common::createThread(0, &ZizKelvraMgr::timerMain, reinterpret_cast<void *>(static_cast<uintptr_t>(gen)),
                              nullptr)) {
        ZIZ_LOGE("ZizKelvraMgr::Init no thread.");
        // Undone so that a later Init can try again.
        _running = false;
        _genNow = 0;
    }
}

void ZizKelvraMgr::Destroy()
{
    Common::RecLock l(this);
    ZIZ_LOGI("ZizKelvraMgr::Destroy.");
    _running = false;
    // Ends the timer thread without waiting for it: the thread notices the change itself. A tick
    // holds this lock throughout, so none is in progress here, and the list is dropped without a
    // last append or upload.
    _genNow = 0;
    _list.clear();
}

// Takes no lock, so the wait in round() can poll it without holding up joins and leaves.
bool ZizKelvraMgr::current(uint64_t gen) const { return _genNow.load() == gen; }

bool ZizKelvraMgr::running() const
{
    Common::RecLock l(this);
    return _running;
}

size_t ZizKelvraMgr::count() const
{
    Common::RecLock l(this);
    return _list.size();
}

int ZizKelvraMgr::regSts(const Common::Handle<ZizKelvraBase> &sts)
{
    if (!sts)
        return 1;
    Common::RecLock l(this);
    // Duplicates are not checked here; onJoinOk looks the conference up first.
    _list.push_back(sts);
    return 0;
}

Common::Handle<ZizKelvraBase> ZizKelvraMgr::findSts(uint32_t kind, uint32_t id)
{
    Common::RecLock l(this);
    // Both parts are compared, as the same id may occur under either kind of conference. The
    // returned handle keeps the object alive after the lock is released, even if it is removed
    // from the list.
    for (const Common::Handle<ZizKelvraBase> &s : _list)
        if (s->kind() == kind && s->id() == id)
            return s;
    return Common::Handle<ZizKelvraBase>();
}

void ZizKelvraMgr::deleteSts(const Common::Handle<ZizKelvraBase> &sts)
{
    // Locals are destroyed in reverse order, so this must be declared before the lock for the last
    // reference to be dropped outside it.
    Common::Handle<ZizKelvraBase> gone; // released after the lock
    Common::RecLock l(this);
    for (auto it = _list.begin(); it != _list.end(); ++it)
        if (it->get() == sts.get()) {
            // Matches by identity, not by kind and id, so a newer object for the same conference
            // is not removed by mistake. An object that is not listed changes nothing.
            gone = *it;
            _list.erase(it);
            break;
        }
}

void ZizKelvraMgr::onTimer()
{
    Common::RecLock l(this);
    // One reading serves the whole pass, so all objects are judged by the same time. The list
    // cannot change meanwhile, because adding and removing need this lock.
    const uint32_t now = ticks();
    for (const Common::Handle<ZizKelvraBase> &s : _list)
        s->onTimer(now);
    _lastTick = now;
}

bool ZizKelvraMgr::round(uint64_t gen)
{
    {
        Common::RecLock l(this);
        // Checked under the lock that Destroy also takes, so once Destroy has returned no tick of
        // the ended run can begin.
        if (!current(gen))
            return false;
        onTimer();
    }
    _rounds++;
    // 100 ms of the tick clock, in steps a test clock can overtake; an ended generation stops
    // waiting at once.
    const uint32_t start = ticks();
    // The unsigned difference is right across a wrap: from 4294967290 to 94 is 100 ms. The
    // manager's lock is free during this wait.
    while (current(gen) && static_cast<uint32_t>(ticks() - start) < ZIZ_KELVRA_TIMER_MS)
        Common::sleep(10);
    return current(gen);
}

void *ZizKelvraMgr::timerMain(void *arg)
{
    const uint64_t gen = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
    ZizKelvraMgr *m = Locate();
    // Goes on until round() finds that its generation is no longer current; the thread then ends
    // by itself.
    while (m->round(gen)) {
    }
    return nullptr;
}

} // namespace Pirol

// ------------------------------------------------------------------ module and hooks

using Pirol::ZizKelvraConf;
using Pirol::ZizKelvraMgr;

namespace {

struct Hook {
    const char *name;
    PFN_RSDNTFNCB cb;
};
// Start and stop both walk this table, so what is registered is also what is unregistered. An
// error notification is handled as a leave, for either kind.
const Hook kHooks[] = {
    {ZIZ_CONF_NTFN_JOIN_OK, Ziz_KelvraConfOnConfJoinOk},       {ZIZ_CONF_NTFN_DID_LEAVE, Ziz_KelvraConfOnConfDidLeave},
    {ZIZ_CONF_NTFN_ERROR, Ziz_KelvraConfOnConfDidLeave},       {ZIZ_CONF2_NTFN_JOIN_OK, Ziz_KelvraConf2OnConfJoinOk},
    {ZIZ_CONF2_NTFN_DID_LEAVE, Ziz_KelvraConf2OnConfDidLeave}, {ZIZ_CONF2_NTFN_ERROR, Ziz_KelvraConf2OnConfDidLeave},
};

uint32_t confIdOf(tagZJSON *info) { return static_cast<uint32_t>(Zjson_ObjectGetNumber(info, "ZizConfIdKey")); }

void onJoinOk(uint32_t kind, tagZJSON *info)
{
    const uint32_t c = confIdOf(info);
    ZizKelvraMgr *m = ZizKelvraMgr::Locate();
    // A repeated join keeps the existing object with its counters and pending event.
    if (m->findSts(kind, c)) {
        ZIZ_LOGW("KelvraConfOnConfJoinOk same sts<%d>.", static_cast<int>(c));
        return;
    }
    const std::string room = Pirol::confProp(c, "ScreenURI");
    Common::Handle<ZizKelvraConf> sts = new ZizKelvraConf(kind, c, room.c_str(), Msp_GetAlilogUploadInterval());
    // Milliseconds from the start of the join until now. If the conference cannot be found the
    // attribute is left out, and "join_cost" is written as 0.
    if (Pirol::ZizConfPtr conf = Pirol::ZizConfMgr::Locate().FindConfX(c))
        sts->setAttr("JoinCost", std::to_string(Common::getCurTimeMs() - conf->joinStartMs.load()).c_str());
    // Set before it is listed: the timer thread's first tick takes the join's event.
    sts->setEvent(ZIZ_KELVRA_EVENT_JOINED);
    m->regSts(sts.get());
    ZIZ_LOGI("KelvraConfOnConfJoinOk <%d>", static_cast<int>(c));
}

void onDidLeave(uint32_t kind, tagZJSON *info)
{
    const uint32_t c = confIdOf(info);
    ZizKelvraMgr *m = ZizKelvraMgr::Locate();
    // The handle keeps the object alive to the end of this function, after the manager has let go
    // of it.
    Common::Handle<Pirol::ZizKelvraBase> sts = m->findSts(kind, c);
    // Reached when no join was recorded, or when an error and a leave arrive for the same
    // conference: the first removes the object and the second finds nothing.
    if (!sts) {
        ZIZ_LOGW("KelvraConfOnConfDidLeave no conf<%d>.", static_cast<int>(c));
        return;
    }
    {
        // One hold over the three, so a tick between them cannot take the leave's event into a
        // record of its own; released before the manager's lock (manager, then object).
        Common::RecLock l(sts.get());
        // The list holds the base type, and events exist only on the conference type.
        if (ZizKelvraConf *conf = dynamic_cast<ZizKelvraConf *>(sts.get()))
            conf->setEvent(ZIZ_KELVRA_EVENT_LEFT);
        // Called directly, not left to the timer, so the closing record is collected and sent now
        // whatever the intervals say. The order matters: the append creates the record that the
        // process step uploads.
        sts->appendStatistics();
        sts->statisticsProcess();
        sts->end();
    }
    // Needs the manager's lock. Taking it while still holding the object's could deadlock with a
    // tick, which holds the manager's and waits for the object's.
    m->deleteSts(sts);
    ZIZ_LOGI("KelvraConfOnConfDidLeave <%d>", static_cast<int>(c));
}

} // namespace

extern "C" {

uint32_t Ziz_KelvraModStart(void)
{
    // With statistics off no thread is started, and the module still reports success.
    if (Pirol::statsOn()) {
        ZIZ_LOGI("KelvraModStart.");
        ZizKelvraMgr::Locate()->Init();
    }
    return 0;
}

uint32_t Ziz_KelvraModStop(void)
{
    if (Pirol::statsOn()) {
        ZIZ_LOGI("KelvraModStop.");
        ZizKelvraMgr::Locate()->Destroy();
    }
    return 0;
}

uint32_t Ziz_KelvraConfModStart(void)
{
    if (!Pirol::confStatsOn())
        return 0;
    // Comes before the hooks, so the timer is running when the first join arrives; it does nothing
    // if the general module has already started it.
    ZizKelvraMgr::Locate()->Init();
    for (const Hook &h : kHooks)
        Rsd_EnbRegNtfnCb(h.name, h.cb);
    ZIZ_LOGI("KelvraConfModInit.");
    return 0;
}

uint32_t Ziz_KelvraConfModStop(void)
{
    if (!Pirol::confStatsOn())
        return 0;
    ZIZ_LOGI("KelvraConfModDestroy.");
    // Only the notifications stop here. The manager, its thread and the listed objects stay until
    // Ziz_KelvraModStop.
    for (const Hook &h : kHooks)
        Rsd_EnbUnRegNtfnCb(h.name, h.cb);
    return 0;
}

void Ziz_KelvraConfOnConfJoinOk(const char *, unsigned long, tagZJSON *pstInfo)
{
    // The four callbacks differ in the kind they pass on, which keeps the two sorts of conference
    // apart in the manager's list.
    onJoinOk(ZIZ_KELVRA_KIND_CONF, pstInfo);
}
void Ziz_KelvraConfOnConfDidLeave(const char *, unsigned long, tagZJSON *pstInfo)
{
    onDidLeave(ZIZ_KELVRA_KIND_CONF, pstInfo);
}
void Ziz_KelvraConf2OnConfJoinOk(const char *, unsigned long, tagZJSON *pstInfo)
{
    onJoinOk(ZIZ_KELVRA_KIND_CONF2, pstInfo);
}
void Ziz_KelvraConf2OnConfDidLeave(const char *, unsigned long, tagZJSON *pstInfo)
{
    onDidLeave(ZIZ_KELVRA_KIND_CONF2, pstInfo);
}

} // extern "C"
