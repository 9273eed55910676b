// The media transport's settings: 31 text values with built-in defaults and
// a comment each, kept in the settings file plon_config.ini (records of a
// comment line, "key=value" and an empty line, in the keys' byte order).
// A file counts only when its first "version" pair reads as 4; a file of
// another version is rewritten with the current table. Values change only by
// reading a file; numbers are stored printed ("%d", "%.3f") and converted on
// each lookup.
//
// Every call may come from any thread: the table is guarded by its own
// recursive lock.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "utils/fenra/fenra.h"

namespace plon {

class PLONConfig {
public:
    // The file's name, and its version.
    static constexpr const char *kFileName = "plon_config.ini";
    static constexpr int kVersion = 4;

    // The 31 defaults with their comments.
    PLONConfig();
    ~PLONConfig();
    PLONConfig(const PLONConfig &) = delete;
    PLONConfig &operator=(const PLONConfig &) = delete;

    // Reads the file (null: plon_config.ini here): 0 read; -1 missing with
    // create off (nothing written); otherwise the result of SaveConfigToFile,
    // which a missing file with create on and a file of another version get.
    int GetConfigFromFile(const char *path, bool create);
    // Writes the table: 0, or -1 when the file cannot be opened for writing.
    int SaveConfigToFile(const char *path);
    // The version test on an open file, which it leaves at its start.
    bool ValidFile(FILE *file);
    // One line of the file: 0 with key and value for a pair, -1 for a line
    // skipped (key and value then unchanged). A line is at most 1023 bytes
    // (the rest reads as the next line); ';' and '[' start comments.
    int GetKeyAndValue(FILE *file, std::string &key, std::string &value);
    // 0 with the value; -1 when the key is absent (value unchanged).
    int GetConfigValue(const char *key, std::string &value);
    // The value read as atoi reads it (0.016 gives 0), out-of-range numbers
    // held at the int's bounds; -1 when absent (number unchanged).
    int GetConfigValue(const char *key, int &number);
    // Every key and value in the file's order.
    std::vector<std::pair<std::string, std::string>> Values();
    // Sets or removes one key in memory (the file is not written).
    void SetConfigValue(const char *key, const std::string &value);
    bool RemoveConfigValue(const char *key);

private:
    enum class Line { kPair, kSkipped, kEnd };
    Line readLine(FILE *file, std::string &key, std::string &value, bool report);
    // The first "version" pair's value; false when the file has none.
    bool versionOf(FILE *file, std::string &version);

    fenra_mutex_t *lock_;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> comments_;   // with their leading ';'
};

// The process's settings (media_profile.cpp), read through MediaProfile::GetConfigValue.
extern PLONConfig _plonConfig;

} // namespace plon
