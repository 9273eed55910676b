// The client runtime double of the engine's tests: a table of entry points
// (public_api/ziz_cli_api.h) that records every call as one line
// "Name(arg,...)" and answers with programmable results and texts.
//
// Arguments in the log: integers in decimal, texts in quotes ("null" for a
// null text), function pointers "fn" or "null"; the trust certificate is
// written as its length ("cert[1324]"), a log line as its module and text.
//
// Threads: every entry may be called from any thread; the state has one lock,
// never held while the notification callback runs.
#pragma once

#include "public_api/ziz_cli_api.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::test {

class ZizCliDouble {
public:
    static ZizCliDouble &instance();

    // Installs the double's table in the engine / puts the landed one back.
    void install();
    void uninstall();
    // Forgets the calls, results, texts and the callback.
    void reset();

    std::vector<std::string> take();
    std::vector<std::string> calls();
    // The calls whose line starts with `prefix`.
    std::vector<std::string> calls(const std::string &prefix);
    int count(const std::string &name);

    // Every later call of name answers result (0 by default; Ziz_CliGetState -2).
    void setResult(const std::string &name, int result);
    // The text a getter answers (nullptr: null).
    void setText(const std::string &name, const char *text);

    // The notification callback the engine set, null when none.
    PFN_ZIZCLINOTIFY notify();

    // Used by the table's entries.
    void record(const std::string &line);
    int result(const std::string &name, int dflt = 0);
    const char *text(const std::string &name, const char *dflt);
    void setNotify(PFN_ZIZCLINOTIFY fn);

private:
    std::mutex mu_;
    std::vector<std::string> calls_;
    std::map<std::string, int> results_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> nullTexts_;
    PFN_ZIZCLINOTIFY notify_ = nullptr;
};

} // namespace wexo::test
