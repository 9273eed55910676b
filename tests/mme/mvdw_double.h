// The recording engine double of the video adapter's tests: every engine
// call the adapter makes through its road is recorded as "Name(args)";
// names in `fail` answer with their value, getters take their out values
// from `outs` ("<name>#<index>").
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mme/mvdw_engine.h"

namespace wexo::test {
namespace {

class RecordingVie : public MvdwVie {
public:
    RecordingVie() { m_bDouble = true; }
    bool Intercept(const char *name, const std::string &args, int *r) override
    {
        std::lock_guard<std::mutex> g(mu);
        std::string n = name;
        if (n == "LastError") {
            *r = lastError;
            return true;
        }
        calls.push_back(n + "(" + args + ")");
        auto it = fail.find(n);
        if (it != fail.end())
            *r = it->second;
        else if (n == "CreateChannel")
            *r = nextChannel++;
        else
            *r = 0;
        return true;
    }
    bool OutValue(const char *name, int i, double *v) override
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = outs.find(std::string(name) + "#" + std::to_string(i));
        if (it == outs.end())
            return false;
        *v = it->second;
        return true;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> t;
        t.swap(calls);
        return t;
    }
    std::mutex mu;
    std::vector<std::string> calls;
    std::map<std::string, int> fail;
    std::map<std::string, double> outs;
    int lastError = 0;
    int nextChannel = 0;
};

} // namespace
} // namespace wexo::test
