// The recording core double of the Objective-C classes' tests: each class's
// table (public_api/objc/wexo_objc_core_*.h) gets a filling of its own in a
// file objc_core_double_<class>.mm here, whose entries record one line
// "name(arg,...)" each and answer with programmable values.
//
// Arguments in the lines: texts quoted as they are (UTF-8), "nil" for a nil
// text; integers in decimal; BOOL as 1 or 0; JSON trees as the core writes
// them. Threads: any; one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wexo::test {

class ObjcCoreDouble {
public:
    static ObjcCoreDouble &instance();

    // Forgets the calls and the programmed answers.
    void reset();
    void record(const std::string &line);
    std::vector<std::string> take();
    std::vector<std::string> calls();

    // The answer of an entry that returns a number (dflt until set).
    void setInt(const std::string &name, int64_t value);
    int64_t intFor(const std::string &name, int64_t dflt = 0);
    // The answer of an entry that returns a text (nil: std::nullopt).
    void setText(const std::string &name, std::optional<std::string> value);
    std::optional<std::string> textFor(const std::string &name, std::optional<std::string> dflt = std::nullopt);

private:
    std::mutex mu_;
    std::vector<std::string> calls_;
    std::map<std::string, int64_t> ints_;
    std::map<std::string, std::optional<std::string>> texts_;
};

// Argument texts of the lines.
std::string q(const std::optional<std::string> &text);
std::string q(const char *text);
std::string q(const std::string &text);

// Installs a table for the scope: Installed guard(setWexoObjcCoreLog, &table).
template <class Table>
class Installed {
public:
    Installed(void (*set)(const Table *), const Table *table) : set_(set) { set_(table); }
    ~Installed() { set_(nullptr); }
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;

private:
    void (*set_)(const Table *);
};

} // namespace wexo::test
