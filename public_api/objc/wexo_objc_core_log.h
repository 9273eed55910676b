// Core entry points of WexoLog.
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_log.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct WexoObjcCoreLog {
    // The message is formatted already; a null tag prints as "(null)".
    void (*info)(const char *tag, const std::string &message) = [](const char *tag, const std::string &message) {
        wexo::api::WexoLog::info(tag, "%s", message.c_str());
    };
    void (*error)(const char *tag, const std::string &message) = [](const char *tag, const std::string &message) {
        wexo::api::WexoLog::error(tag, "%s", message.c_str());
    };
    void (*debug)(const char *tag, const std::string &message) = [](const char *tag, const std::string &message) {
        wexo::api::WexoLog::debug(tag, "%s", message.c_str());
    };
    void (*setLogVersion)(std::optional<std::string> version) = [](std::optional<std::string> version) {
        wexo::api::WexoLog::setLogVersion(std::move(version));
    };
    int64_t (*uploadLog)(const std::string &memo) = [](const std::string &memo) {
        return wexo::api::WexoLog::uploadLog(memo);
    };
    std::chrono::system_clock::time_point (*timeValueTODate)(int64_t ms) = [](int64_t ms) {
        return wexo::api::WexoLog::timeValueTODate(ms);
    };
};
WEXO_OBJC_CORE_TABLE(Log)
