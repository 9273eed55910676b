// The recording engine double of the video adapter's tests: every engine
// call the adapter makes through its road is recorded as "Name(args)";
// names in `fail` answer with their value, getters take their out values
// from `outs` ("<name>#<index>"). VideoAdapterTest starts the video layer
// with its adapter over the double.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mme/mvcw.h"
#include "mme/mvd.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "zos/zos_task.h"

namespace wexo::test {
namespace {

using Trace = std::vector<std::string>;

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
        else if (n == "CreateChannel" || n == "CreateReceiveChannel")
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
    // The engine's codec list: names in the engine's order.
    int NumberOfCodecs() override { return static_cast<int>(codecs.size()); }
    int GetCodec(unsigned char i, ruvedor::VideoCodec &c) override
    {
        if (i >= codecs.size())
            return -1;
        c = ruvedor::VideoCodec{};
        std::snprintf(c.payloadName, sizeof(c.payloadName), "%s", codecs[i].c_str());
        c.payloadType = static_cast<uint8_t>(96 + i);
        return 0;
    }
    // A codec getter's record ("GetSendCodec"), when the test gave one.
    bool OutCodec(const char *name, int, ruvedor::VideoCodec *c) override
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = codecOuts.find(name);
        if (it == codecOuts.end())
            return false;
        *c = it->second;
        return true;
    }
    Trace take()
    {
        std::lock_guard<std::mutex> g(mu);
        Trace t;
        t.swap(calls);
        return t;
    }
    std::mutex mu;
    std::vector<std::string> calls;
    std::map<std::string, int> fail;
    std::map<std::string, double> outs;
    std::map<std::string, ruvedor::VideoCodec> codecOuts;
    int lastError = 0;
    int nextChannel = 0;
    std::vector<std::string> codecs{"VP8", "H264", "H264-SVC", "red", "ulpfec"};
};

RecordingVie *g_vie = nullptr;

// A voice adapter that only hands out a voice engine handle, for lip sync.
class VoiceHandleAdapter : public MvcwEngine {
public:
    VoiceHandleAdapter() { m_pVoe = reinterpret_cast<ruvedor::VoiceEngine *>(&m_pVoe); }
    // A recording's sound: the codec is named after the type ("rec<type>");
    // type 99 is refused.
    int RecGetCodec(uint8_t ucType, ruvedor::CodecInst *pstCodec, int) override
    {
        if (ucType == 99)
            return -1;
        *pstCodec = ruvedor::CodecInst{};
        std::snprintf(pstCodec->plname, sizeof(pstCodec->plname), "rec%u", unsigned(ucType));
        return 0;
    }
};

// The video layer's environment mutex, which the "MVD" task holds for each
// message: a test that calls the adapter while timers fire takes it too.
struct MvdEnvLock {
    MvdEnvLock() { Zos_MutexLock(&Mvd_EnvLocate()->stMutex); }
    ~MvdEnvLock() { Zos_MutexUnlock(&Mvd_EnvLocate()->stMutex); }
    MvdEnvLock(const MvdEnvLock &) = delete;
    MvdEnvLock &operator=(const MvdEnvLock &) = delete;
};

// The video layer started with its adapter over RecordingVie (g_vie); the
// voice layer's maker gives VoiceHandleAdapter when a test starts it.
class VideoAdapterTest : public MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer([]() -> MvcwEngine * { return new VoiceHandleAdapter(); });
        Mvdw_SetEngineMaker([]() -> MvdwEngine * { return Mvdw_MakeVideoEngine(g_vie = new RecordingVie()); });
        Mvd_CfgLocate()->ucInitCount = 0; // the table is filled again, without a test's filler
        ASSERT_EQ(Mvd_TaskStart(), 0);
        a_ = dynamic_cast<MvdwVideoEngine *>(Mvdw_LocateMgr()->pEngine);
        ASSERT_NE(a_, nullptr);
        vie().take();
    }
    void TearDown() override
    {
        Mvd_TaskStop();
        Mvdw_SetEngineMaker(nullptr);
        stopLayer();
        MmeTest::TearDown();
    }
    static RecordingVie &vie() { return *g_vie; }
    static ST_MVDW_MGR *mgr() { return Mvdw_LocateMgr(); }
    static ST_MVDW_STRM *rec(uint32_t id) { return Mvdw_StrmFromId(id); }
    // Opens an external (EN) stream and forgets the open's calls.
    uint32_t openEN(int defer = 0)
    {
        uint32_t id = 0;
        EXPECT_EQ(a_->OpenEN(sendEN, this, defer, &id), 0);
        vie().take();
        return id;
    }
    static int sendEN(uint32_t, void *, const uint8_t *, int, uint32_t, int) { return 0; }
    static int sendEL(uint32_t, void *, const uint8_t *, int, int, uint32_t) { return 0; }
    bool logHas(const std::string &part) const
    {
        for (const auto &l : log_.lines())
            if (l.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    MvdwVideoEngine *a_ = nullptr;
};

// The video layer over the real video engine.
class RealVideoLayerTest : public MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer(nullptr);
        Mvdw_SetEngineMaker(nullptr);
        Mvd_CfgLocate()->ucInitCount = 0;
        ASSERT_EQ(Mvd_TaskStart(), 0);
        a_ = dynamic_cast<MvdwVideoEngine *>(Mvdw_LocateMgr()->pEngine);
        ASSERT_NE(a_, nullptr);
    }
    void TearDown() override
    {
        Mvd_TaskStop();
        stopLayer();
        MmeTest::TearDown();
    }
    MvdwVideoEngine *a_ = nullptr;
};

} // namespace
} // namespace wexo::test

// A UDP socket on 127.0.0.1 at a port the kernel picks (its address in `sa`),
// with a 4 MiB receive buffer and, when asked, a receive time-out; -1 when
// it cannot be made.
inline int mvdwBindLoopback(sockaddr_in &sa, long rcvTimeoutUs = 0)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(sa);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &n) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    int big = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    if (rcvTimeoutUs > 0) {
        timeval tv{rcvTimeoutUs / 1000000, static_cast<suseconds_t>(rcvTimeoutUs % 1000000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    return fd;
}

// The value of statistics row r (from 1): what follows the label's colon,
// blanks cut.
inline std::string mvdwRowValue(const char *t, unsigned r)
{
    std::string s(t + (r - 1) * MVDW_STAT_ROW, 34);
    s = s.substr(s.find(':') + 1);
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}
