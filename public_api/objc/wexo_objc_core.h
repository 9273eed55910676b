// The tables of core entry points: each Objective-C class reaches libwexo.so
// only through the table of its own, WexoObjcCore<Class>, a struct of
// function pointers whose defaults (member initialisers) call the landed
// wexo::api functions. A test installs a table of its own (the recording
// double of tests/support/objc_core_double/) and puts the landed one back.
//
// A class adds its table in a header of its own:
//
//   struct WexoObjcCoreLog {
//       int64_t (*uploadLog)(const std::string &memo) =
//           [](const std::string &memo) { return wexo::api::WexoLog::uploadLog(memo); };
//   };
//   WEXO_OBJC_CORE_TABLE(Log)
//
// which declares wexoObjcCoreLog() (the table in use) and
// setWexoObjcCoreLog(table) (null: the landed entries again), and defines
// them in its .mm with WEXO_OBJC_CORE_TABLE_DEFINE(Log).
//
// Threads: the table in use may be read from any thread; a test installs
// one while no call of that class is under way. An installed table must
// outlive its use.
#pragma once

#include <atomic>

namespace wexo::objc {

template <class Table>
class CoreSlot {
public:
    const Table &get() const
    {
        const Table *t = installed_.load(std::memory_order_acquire);
        return t ? *t : landed_;
    }
    void set(const Table *table) { installed_.store(table, std::memory_order_release); }

private:
    const Table landed_{};
    std::atomic<const Table *> installed_{nullptr};
};

} // namespace wexo::objc

#define WEXO_OBJC_CORE_TABLE(Name)                                                                    \
    const WexoObjcCore##Name &wexoObjcCore##Name();                                                  \
    void setWexoObjcCore##Name(const WexoObjcCore##Name *table);

#define WEXO_OBJC_CORE_TABLE_DEFINE(Name)                                                             \
    static ::wexo::objc::CoreSlot<WexoObjcCore##Name> &wexoObjcCoreSlot##Name()                      \
    {                                                                                                \
        static ::wexo::objc::CoreSlot<WexoObjcCore##Name> slot;                                      \
        return slot;                                                                                 \
    }                                                                                                \
    const WexoObjcCore##Name &wexoObjcCore##Name() { return wexoObjcCoreSlot##Name().get(); }        \
    void setWexoObjcCore##Name(const WexoObjcCore##Name *table) { wexoObjcCoreSlot##Name().set(table); }
