// The notification tests' fixture: the OS layer started, the dispatcher running with the
// client's entries, the app's callback and internal subscribers recording what reached them
// in the order it did.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ziz/ziz_test_env.h"
#include "util/zjson.h"
#include "ziz/ziz_notify.h"
#include "zos/zos_mem.h"

namespace wexo::test {

struct Delivery {
    std::string who; // "app" or a subscriber's name
    std::string name;
    unsigned long cookie;
    std::string text; // "(null)" for no values
};

class Deliveries {
public:
    static Deliveries &instance()
    {
        static Deliveries *d = new Deliveries;
        return *d;
    }
    void add(Delivery d)
    {
        std::lock_guard<std::mutex> l(mu_);
        all_.push_back(std::move(d));
    }
    std::vector<Delivery> get()
    {
        std::lock_guard<std::mutex> l(mu_);
        return all_;
    }
    std::vector<Delivery> of(const std::string &who)
    {
        std::vector<Delivery> out;
        for (auto &d : get())
            if (d.who == who)
                out.push_back(d);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(mu_);
        all_.clear();
    }

private:
    std::mutex mu_;
    std::vector<Delivery> all_;
};

inline int appNotify(const char *name, unsigned long cookie, const char *text)
{
    Deliveries::instance().add({"app", name, cookie, text ? text : "(null)"});
    return 0;
}

// A subscriber records the values it was given as compact text.
inline std::string infoText(ZJSON *info)
{
    if (!info)
        return "(null)";
    char *t = Zjson_PrintSysStr(info, ZJSON_PRINT_COMPACT);
    std::string s = t ? t : "(unprintable)";
    Zos_SysStrFree(t);
    return s;
}

inline void subA(const char *name, unsigned long cookie, ZJSON *info)
{
    Deliveries::instance().add({"subA", name, cookie, infoText(info)});
}

inline void subB(const char *name, unsigned long cookie, ZJSON *info)
{
    Deliveries::instance().add({"subB", name, cookie, infoText(info)});
}

class RsdTest : public ZizTest {
protected:
    void SetUp() override
    {
        ZizTest::SetUp();
        Deliveries::instance().clear();
    }
    void TearDown() override
    {
        ZizTest::TearDown();
        Deliveries::instance().clear();
    }
    // The OS layer and the dispatcher, with the app's callback set.
    void startDispatch()
    {
        startOs();
        ASSERT_EQ(Ziz_CliCbSetNotify(appNotify), 0);
        ASSERT_EQ(Ziz_CliSysStartUserEnbs(), 0u);
    }
    Deliveries &got() { return Deliveries::instance(); }
    // Diagnostics events go to buffer files under the test's folder; nothing is uploaded
    // (a closed loopback port, more events than a test writes before a commit).
    void enableDiag()
    {
        diagDir_ = dir_.file("diag");
        ASSERT_EQ(mkdir(diagDir_.c_str(), 0755), 0);
        Zos_CfgSetDiagEnable(1);
        Zos_CfgSetDiagBufDir(diagDir_.c_str());
        Zos_CfgSetDiagUploadUri("http://127.0.0.1:9/upload");
        Zos_CfgSetDiagMinCommitCount(1000000);
        Zos_CfgLocate()->iDiagEventPerFile = 1000000;
    }
    // The event lines written so far.
    std::vector<std::string> diagLines()
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(diagDir_.c_str())) {
            while (dirent *e = readdir(d)) {
                if (e->d_name[0] == '.')
                    continue;
                std::istringstream in(readFile(diagDir_ + "/" + e->d_name));
                for (std::string line; std::getline(in, line);)
                    if (!line.empty())
                        out.push_back(line);
            }
            closedir(d);
        }
        return out;
    }
    std::string diagDir_;
};

} // namespace wexo::test
