// Shared helpers of the public API tests: the log lines the classes write,
// caught through the engine bridge's place.
#pragma once

#include "public_api/wexo_log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace public_api_test {

class LogCapture : public wexo::api::WexoLogBridge {
public:
    // Installs a fresh capture as the log's bridge; uninstalled by done().
    static std::shared_ptr<LogCapture> install()
    {
        auto c = std::make_shared<LogCapture>();
        wexo::api::WexoLog::setBridge(c);
        return c;
    }
    static void done() { wexo::api::WexoLog::setBridge(nullptr); }

    void log(const wexo::api::WexoLogParam &p) override
    {
        std::lock_guard<std::mutex> l(mu_);
        lines_.push_back(p);
    }
    wexo::api::WexoResult uploadLog(const std::string &memo) override
    {
        std::lock_guard<std::mutex> l(mu_);
        memos_.push_back(memo);
        return wexo::api::WexoResult::init(uploadOk);
    }

    std::vector<wexo::api::WexoLogParam> lines()
    {
        std::lock_guard<std::mutex> l(mu_);
        return lines_;
    }
    std::vector<std::string> memos()
    {
        std::lock_guard<std::mutex> l(mu_);
        return memos_;
    }
    // Lines holding `part`.
    std::vector<std::string> with(const std::string &part)
    {
        std::vector<std::string> out;
        for (auto &p : lines())
            if (p.log.find(part) != std::string::npos)
                out.push_back(p.log);
        return out;
    }
    size_t count(const std::string &part) { return with(part).size(); }
    void clear()
    {
        std::lock_guard<std::mutex> l(mu_);
        lines_.clear();
    }

    bool uploadOk = true;

private:
    std::mutex mu_;
    std::vector<wexo::api::WexoLogParam> lines_;
    std::vector<std::string> memos_;
};

} // namespace public_api_test
