// The user defaults of an app group, shared by the app and its extensions:
// a small key-value file in the group's owner-only folder under the SDK's
// data folder (<data>/appgroups/<group id>/defaults). Every read and write
// takes an flock on the folder's lock file, and a write replaces the file
// with rename(), so processes never see half a file.
//
// Keys are letters, digits and '_' (at most 64); values are integers or texts
// without line breaks (at most 1024 bytes); the file is read up to 64 KiB.
// Threads and processes: any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wexo::platform {

class AppGroupDefaults {
public:
    // A group id is letters, digits, '.', '-' and '_', at most 200 characters;
    // any other gives an invalid suite whose reads are empty and writes fail.
    explicit AppGroupDefaults(const std::string &groupId);

    bool valid() const { return !dir_.empty(); }
    // The group's folder ("" when invalid).
    const std::string &dir() const { return dir_; }

    bool setInteger(const std::string &key, int64_t value);
    bool setString(const std::string &key, const std::string &value);
    bool remove(const std::string &key);
    // 0 when missing or not a number.
    int64_t integerForKey(const std::string &key) const;
    std::optional<std::string> stringForKey(const std::string &key) const;

private:
    bool update(const std::string &key, const std::string *value);
    std::string dir_;
};

} // namespace wexo::platform
