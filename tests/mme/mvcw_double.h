// The recording engine double of the voice adapter's tests and their
// fixture: a started voice layer whose adapter runs over the double.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "zos/zos_task.h"

namespace wexo::test {
namespace {

using Trace = std::vector<std::string>;

// Records each engine call with its arguments; the names in `fail` answer
// with their value. The engine's codec list is fixed (no AAC).
class RecordingVoe : public MvcwVoe {
public:
    RecordingVoe() : MvcwVoe(NoEngine{}) { m_bDouble = true; }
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
    int NumOfCodecs() override { return static_cast<int>(codecs().size() + extra.size()); }
    int GetCodec(int i, ruvedor::CodecInst &ci) override
    {
        if (i < 0 || i >= NumOfCodecs())
            return -1;
        size_t k = static_cast<size_t>(i);
        ci = k < codecs().size() ? codecs()[k] : extra[k - codecs().size()];
        return 0;
    }
    static const std::vector<ruvedor::CodecInst> &codecs()
    {
        static const std::vector<ruvedor::CodecInst> list = [] {
            auto c = [](int pt, const char *n, int f, int pac, int rate) {
                ruvedor::CodecInst ci{};
                ci.pltype = pt;
                std::snprintf(ci.plname, sizeof(ci.plname), "%s", n);
                ci.plfreq = f;
                ci.pacsize = pac;
                ci.channels = 1;
                ci.rate = rate;
                return ci;
            };
            return std::vector<ruvedor::CodecInst>{
                c(0, "PCMU", 8000, 160, 64000),      c(8, "PCMA", 8000, 160, 64000),
                c(18, "G729AB", 8000, 160, 8000),    c(9, "G722", 16000, 320, 64000),
                c(120, "opus", 16000, 320, 32000),   c(103, "AMR", 8000, 160, 12200),
                c(104, "AMR-WB", 16000, 320, 23850), c(102, "ILBC", 8000, 240, 13300),
                c(106, "telephone-event", 8000, 0, 0), c(127, "red", 8000, 0, 0),
                c(13, "CN", 16000, 480, 0)};
        }();
        return list;
    }
    Trace take()
    {
        std::lock_guard<std::mutex> g(mu);
        Trace t;
        t.swap(calls);
        return t;
    }
    std::mutex mu;
    Trace calls;
    std::map<std::string, int> fail;
    // Out values of getters: "<name>#<index>".
    std::map<std::string, double> outs;
    std::vector<ruvedor::CodecInst> extra;
    int lastError = 0;
    int nextChannel = 1;
};

RecordingVoe *g_voe = nullptr;

// The voice environment mutex, which the "MVC" task holds for each message:
// a test that calls the adapter directly while timers fire takes it too.
struct EnvLock {
    EnvLock() { Zos_MutexLock(&Mvc_EnvLocate()->stMutex); }
    ~EnvLock() { Zos_MutexUnlock(&Mvc_EnvLocate()->stMutex); }
    EnvLock(const EnvLock &) = delete;
    EnvLock &operator=(const EnvLock &) = delete;
};

class AdapterTest : public MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer([]() -> MvcwEngine * { return Mvcw_MakeVoiceEngine(g_voe = new RecordingVoe()); });
        ASSERT_EQ(Mvc_TaskStart(), 0);
        a_ = dynamic_cast<MvcwVoiceEngine *>(Mvc_CfgLocate()->pstAdpEnv->pEngine);
        ASSERT_NE(a_, nullptr);
        voe().take();
    }
    void TearDown() override
    {
        stopLayer();
        MmeTest::TearDown();
    }
    static RecordingVoe &voe() { return *g_voe; }
    // Opens an external (EN) stream and forgets the open's calls.
    uint32_t openEN(int suspend = 0)
    {
        uint32_t id = 0;
        EXPECT_EQ(a_->Open(sendEN, this, suspend, &id), 0);
        voe().take();
        return id;
    }
    ST_MVCW_STRM *rec(uint32_t id) { return Mvcw_StrmFromId(id); }
    static int sendEN(uint32_t id, void *cookie, const uint8_t *, int len, uint32_t attr, int one)
    {
        auto *t = static_cast<AdapterTest *>(cookie);
        t->sent.push_back("EN " + std::to_string(id) + " " + std::to_string(len) + " " + std::to_string(attr) + " " +
                          std::to_string(one));
        return t->refuse ? 23000 : 0;
    }
    static std::string lastMsg()
    {
        char code[MME_LASTERR_CODE_LEN] = {}, msg[MME_LASTERR_MSG_LEN] = {};
        Mme_GetLastError(code, msg);
        return std::string(code) + " " + msg;
    }
    bool logHas(const std::string &part) const
    {
        for (const auto &l : log_.lines())
            if (l.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    MvcwVoiceEngine *a_ = nullptr;
    std::vector<std::string> sent;
    bool refuse = false;
};

} // namespace
} // namespace wexo::test
