// The quality statistics module "ZIZ_KELVRA": one manager (`Pirol::ZizKelvraMgr`) whose timer
// thread ticks every registered statistics object about every 100 ms; the statistics of one
// conference (`Pirol::ZizKelvraConf`), which appends one "KV2.0" record
// (`Pirol::ZizKelvraConfItem`) per interval and uploads the pending ones to the conference
// store's log producer, writes each to the local record file (`Pirol::ZizKelvraLog`) and feeds
// the conference's call-detail record; and the conference hooks that create and end them.
//
// Clocks: intervals run on the monotonic tick count (Common::getCurTicks unless a test sets its
// own source; unsigned 32-bit, compared by wrap-safe differences, so ticks keep going past 49.7
// days); the timer thread waits its 100 ms on the same clock in steps of at least 10 ms, so a
// test clock drives it. Collect times and join costs are wall-clock milliseconds
// (Common::getCurTimeMs).
//
// Threads and locks: the timer thread holds the manager's lock while it ticks and each object's
// lock while it appends or processes; the hooks run on the client's module task and take the
// object's lock, and the manager's for regSts and deleteSts. Order: manager, then object. A
// generation number ends the thread of an earlier Init, so Destroy then Init within one round
// leaves one thread.
//
// Files: "<folder>/ulma_<udid>_<conference id>_<time>.log", 10,000 records each; at most 19 old
// files kept when a new one is opened (oldest by modification time, then name); the folder, when
// we make it, and the files are the owner's only (0700, 0600).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <string>

#include "Common/Common.h"
#include "ziz/ziz_kelvra_cdr.h"

struct tagZJSON;

#define ZIZ_KELVRA_MOD_NAME "ZIZ_KELVRA"
#define ZIZ_KELVRA_VERSION "KV2.0"
#define ZIZ_KELVRA_KIND_CONF 0u
#define ZIZ_KELVRA_KIND_CONF2 1u
#define ZIZ_KELVRA_EVENT_NONE 0
#define ZIZ_KELVRA_EVENT_JOINED 1
#define ZIZ_KELVRA_EVENT_LEFT 2
#define ZIZ_KELVRA_TIMER_MS 100u
#define ZIZ_KELVRA_FILE_LINES 10000u
#define ZIZ_KELVRA_FILE_KEEP 20u

namespace Pirol {

class ZizKelvraItemBase;
class ZizKelvraLog;

// A statistics object: kind (0 conference, 1 conference-2), id and the pending records.
class ZizKelvraBase : public Common::Shared, public Common::RecMutex {
public:
    ZizKelvraBase(uint32_t kind, uint32_t id) : _kind(kind), _id(id) {}
    ~ZizKelvraBase() override {}
    virtual void onTimer(uint32_t now) = 0;
    virtual void statisticsProcess() = 0;
    virtual void appendStatistics() = 0;

    uint32_t kind() const { return _kind; }
    uint32_t id() const { return _id; }
    size_t pendingCount() const;
    // After its last records (the leave): ticks leave it alone until it is unlisted.
    void end();
    bool ended() const;

protected:
    const uint32_t _kind;
    const uint32_t _id;
    bool _ended = false;
    std::deque<Common::Handle<ZizKelvraItemBase>> _items;
};

// Appends and processes at their own intervals (seconds; 0 never), the first time on the first
// tick.
class ZizKelvraRegularBase : public ZizKelvraBase {
public:
    ZizKelvraRegularBase(uint32_t kind, uint32_t id, uint32_t appendInterval, uint32_t processInterval)
        : ZizKelvraBase(kind, id), _appendInterval(appendInterval), _processInterval(processInterval)
    {
    }
    void onTimer(uint32_t now) override;

protected:
    uint32_t _lastAppend = 0;
    uint32_t _appendInterval;
    uint32_t _lastProcess = 0;
    uint32_t _processInterval;
    // Whether the first append and process happened: the times alone cannot tell after a wrap.
    bool _appended = false;
    bool _processed = false;
};

// The statistics of one conference.
class ZizKelvraConf : public ZizKelvraRegularBase {
public:
    // Collects the attributes (getAttriData) and creates the record file's log.
    ZizKelvraConf(uint32_t kind, uint32_t confId, const Common::String &roomId, uint32_t interval);
    ~ZizKelvraConf() override;
    void statisticsProcess() override;
    void appendStatistics() override;

    void getAttriData();
    void setEvent(int32_t code);
    void setAttr(const Common::String &key, const Common::String &value);
    Common::StrStrMap attrs() const;
    Common::Handle<ZizKelvraLog> log() const { return _log; }
    // The call-detail record as it would be uploaded now (compact JSON).
    Common::String cdrText();

private:
    uint32_t _confId;
    int32_t _event = ZIZ_KELVRA_EVENT_NONE;
    Common::String _roomId;
    Common::StrStrMap _attrs;
    ZizConfCdr _cdr;
    Common::Handle<ZizKelvraLog> _log;
};

// One record: its collect time (wall-clock milliseconds).
class ZizKelvraItemBase : public Common::Shared {
public:
    ~ZizKelvraItemBase() override {}
    virtual void getKelvraData() = 0;
    virtual void uploadItemData() = 0;
    int64_t collectTime() const { return _collectTime; }

protected:
    int64_t _collectTime = 0;
};

class ZizKelvraConfItem : public ZizKelvraItemBase {
public:
    ZizKelvraConfItem(uint32_t confId, const Common::StrStrMap &attrs, const std::map<uint32_t, int64_t> &userEvents,
                      const Common::Handle<ZizKelvraLog> &log);
    // The collect time now, "PlonData" (the room client's quality data of the conference) and
    // "ZezData" (the media framework's), each when not empty.
    void getKelvraData() override;
    // The record's text to the log, the record file and the conference store's producer.
    void uploadItemData() override;

    // The record's JSON tree (the caller deletes it), null when none can be made; and its
    // compact text, empty then.
    tagZJSON *getKelvraAttriStatistics() const;
    Common::String recordText() const;
    const Common::StrStrMap &attrs() const { return _attrs; }

private:
    uint32_t _confId;
    Common::StrStrMap _attrs;
    std::map<uint32_t, int64_t> _userEvents;
    Common::Handle<ZizKelvraLog> _log;
};

// The local record file of one conference.
class ZizKelvraLog : virtual public Common::Shared {
public:
    // From the client configuration: its switch and folder ("." when empty).
    ZizKelvraLog(uint32_t confId, const Common::String &udid);
    ZizKelvraLog(bool enabled, uint32_t confId, const Common::String &udid, const Common::String &folder);
    ~ZizKelvraLog() override;

    // Deletes the oldest "ulma*" files until 19 remain when there are 20 or more; 1 when the
    // folder cannot be read.
    int checkFileCount();
    // One record line; 0 when written (or disabled), 1 for an empty text, no file or a failed
    // write.
    int log(const Common::String &text);

    bool enabled() const { return _enabled; }
    bool isOpen() const;
    // The open file's path, empty when none; the lines written to it.
    std::string path() const;
    uint32_t lines() const;

private:
    void openFile();

    bool _enabled;
    uint32_t _confId;
    Common::String _udid;
    Common::String _folder;
    mutable Common::RecMutex _mu;
    FILE *_file = nullptr;
    std::string _path;
    uint32_t _lines = 0;
};

// The process's one manager.
class ZizKelvraMgr : public Common::Shared, public Common::RecMutex {
public:
    static ZizKelvraMgr *Locate();

    void Init();
    void Destroy();
    int regSts(const Common::Handle<ZizKelvraBase> &sts);
    Common::Handle<ZizKelvraBase> findSts(uint32_t kind, uint32_t id);
    void deleteSts(const Common::Handle<ZizKelvraBase> &sts);
    void onTimer();

    bool running() const;
    size_t count() const;
    // Rounds the timer threads have run and the tick of the last one (tests wait on them).
    uint64_t rounds() const { return _rounds.load(); }
    uint32_t lastTick() const { return _lastTick.load(); }
    // The tick source of the rounds and intervals (milliseconds); null for Common::getCurTicks.
    static void setTickSource(int64_t (*source)());
    static uint32_t ticks();

private:
    ZizKelvraMgr() = default;
    static void *timerMain(void *arg);
    // One round of the thread of generation `gen`; false once that generation has ended.
    bool round(uint64_t gen);
    bool current(uint64_t gen) const;

    bool _running = false;
    uint64_t _gen = 0;
    std::atomic<uint64_t> _genNow{0};
    std::atomic<uint64_t> _rounds{0};
    std::atomic<uint32_t> _lastTick{0};
    std::list<Common::Handle<ZizKelvraBase>> _list;
};

} // namespace Pirol

extern "C" {

uint32_t Ziz_KelvraModStart(void);
uint32_t Ziz_KelvraModStop(void);
uint32_t Ziz_KelvraConfModStart(void);
uint32_t Ziz_KelvraConfModStop(void);

void Ziz_KelvraConfOnConfJoinOk(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);
void Ziz_KelvraConfOnConfDidLeave(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);
void Ziz_KelvraConf2OnConfJoinOk(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);
void Ziz_KelvraConf2OnConfDidLeave(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);

} // extern "C"
