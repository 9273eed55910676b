// WexoLog: the logging entry of every public class and the log upload.
//
// A line "WexoLog<Level>-<log version>:<tag> <message>" becomes a WexoLogParam
// (type 0 info, 1 error, 2 debug) and goes to the engine bridge, which writes
// it into the client's log under the module name "WexoSDK". Until the bridge
// is installed (the engine bridge installs itself once initialised) lines are
// dropped and uploads fail. The log version prints as "(null)" until set.
// Any thread; the bridge and the version are read under a lock of their own.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_result.h"

#include <stdarg.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wexo::api {

struct WEXO_API WexoLogParam {
    int64_t type = 0; // 0 info, 1 error, 2 debug
    std::string log;  // the complete line
};

// What the engine bridge offers the log: the client's log and its upload.
class WEXO_API WexoLogBridge {
public:
    virtual ~WexoLogBridge() = default;
    virtual void log(const WexoLogParam &param) = 0;
    virtual WexoResult uploadLog(const std::string &memo) = 0;
};

class WEXO_API WexoLog {
public:
    // A null tag prints as "(null)".
    static void info(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    static void error(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    static void debug(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The version text every line carries (nil: "(null)").
    static void setLogVersion(std::optional<std::string> version);
    // 0 when the bridge uploaded the log, else 7.
    static int64_t uploadLog(const std::string &memo);
    // The time `ms` milliseconds after 1970-01-01 00:00 UTC, cut to whole seconds (toward zero).
    static std::chrono::system_clock::time_point timeValueTODate(int64_t ms);

    // Installs the engine bridge (null: lines dropped, uploads fail).
    static void setBridge(std::shared_ptr<WexoLogBridge> bridge);

    // One line on the app's console (stderr here), as the system's own console log takes it.
    static void console(const char *format, ...) __attribute__((format(printf, 1, 2)));

    // The line of a message at a level ("Info", "Error", "Debug") with the log version and tag.
    static std::string formatLine(const char *level, const char *tag, const char *format, va_list ap)
        __attribute__((format(printf, 3, 0)));
};

} // namespace wexo::api
