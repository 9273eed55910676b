// Core entry points of WexoUtils.
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_utils.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct WexoObjcCoreUtils {
    using Text = std::optional<std::string>;
    using U = wexo::api::WexoUtils;
    std::string (*getSdkInfoDir)() = [] { return U::getSdkInfoDir(); };
    std::string (*getAppVer)() = [] { return U::getAppVer(); };
    bool (*createDirIfNeed)(const std::string &path) = [](const std::string &p) { return U::createDirIfNeed(p); };
    bool (*ignoreBackup)(const std::string &path) = [](const std::string &p) { return U::ignoreBackup(p); };
    std::string (*getPreferredLanguage)() = [] { return U::getPreferredLanguage(); };
    bool (*isFileExist)(const Text &path) = [](const Text &p) { return U::isFileExist(p); };
    int64_t (*getFileSize)(const std::string &path) = [](const std::string &p) { return U::getFileSize(p); };
    Text (*genFilePath)(const std::string &folder, const std::string &suffix) =
        [](const std::string &f, const std::string &s) { return U::genFilePath(f, s); };
    std::string (*formatDate)(std::chrono::system_clock::time_point date, const std::string &pattern,
                              const Text &locale) =
        [](std::chrono::system_clock::time_point d, const std::string &p, const Text &l) {
            return U::formatDate(d, p, l);
        };
    std::string (*base64EncodeString)(const std::string &text) = [](const std::string &t) {
        return U::base64EncodeString(t);
    };
    Text (*base64DecodeString)(const std::string &text) = [](const std::string &t) {
        return U::base64DecodeString(t);
    };
    bool (*isSpeaker)() = [] { return U::isSpeaker(); };
    bool (*isAudioReceiver)(const std::string &portType) = [](const std::string &p) { return U::isAudioReceiver(p); };
    bool (*setSpeaker)(bool on) = [](bool on) { return U::setSpeaker(on); };
    std::string (*getAudioOutputType)() = [] { return U::getAudioOutputType(); };
    int (*orientationToAngle)(int64_t orientation) = [](int64_t o) { return U::orientationToAngle(o); };
    bool (*isAnyHeadsetPortType)() = [] { return U::isAnyHeadsetPortType(); };
};
WEXO_OBJC_CORE_TABLE(Utils)
