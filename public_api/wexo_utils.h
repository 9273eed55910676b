// WexoUtils: folders, files, dates, base64 and the audio route.
//
// Folders live under the SDK's data folder (platform/datadir): the app's
// Documents folder is its "Documents" sub-folder. Dates are formatted with
// Unicode date patterns ("yyyy-MM-dd HH:mm:ss.SSS", "hh", "a", "EEE",
// "MMMM", 'quoted text') in the local time zone; month and day names come
// from the given locale ("en_US", "zh_CN"), English without one. The audio
// route is the shared audio session's (platform/audio). Any thread.
#pragma once

#include "public_api/wexo_api.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace wexo::api {

class WEXO_API WexoUtils {
public:
    // <Documents>/KorvaneCloud, made with the folders above it when missing.
    static std::string getSdkInfoDir();
    static std::string getAppVer();
    // true when the path exists, else whether it could be made (with the folders above it).
    static bool createDirIfNeed(const std::string &path);
    // There is no backup to leave the file out of: true.
    static bool ignoreBackup(const std::string &path);
    static std::string getPreferredLanguage();
    // false for nil; else whether a file or folder is there.
    static bool isFileExist(const std::optional<std::string> &path);
    // Size in bytes, 0 when there is no such file.
    static int64_t getFileSize(const std::string &path);
    // "<folder>/<new UUID>.<suffix>" once the folder exists, else nil.
    static std::optional<std::string> genFilePath(const std::string &folder, const std::string &suffix);
    static std::string formatDate(std::chrono::system_clock::time_point date, const std::string &pattern,
                                  const std::optional<std::string> &locale = std::nullopt);
    // UTF-8 bytes in standard base64 with padding, no line breaks.
    static std::string base64EncodeString(const std::string &text);
    // Decoded as Python's base64.b64decode(text) decodes (characters outside
    // the alphabet skipped, the first complete padding ends the text), then
    // read as UTF-8; nil when either fails.
    static std::optional<std::string> base64DecodeString(const std::string &text);

    static bool isSpeaker();
    static bool isAudioReceiver(const std::string &portType);
    // Routes audio to (true) or from the speaker: the category with options
    // 10 or 14 (Bluetooth playing, or not) and the speaker override, or with
    // options 6 and no override. false when the category is refused, else
    // whether the override was taken.
    static bool setSpeaker(bool on);
    // Port type of the current route's first output, "" without one.
    static std::string getAudioOutputType();
    // Device orientation 2, 3, 4 to 180, 90, 270; anything else to 0.
    static int orientationToAngle(int64_t orientation);
    // The output is wired headphones or a Bluetooth A2DP, LE or hands-free device.
    static bool isAnyHeadsetPortType();
};

} // namespace wexo::api
