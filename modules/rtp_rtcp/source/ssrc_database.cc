#include "modules/rtp_rtcp/source/ssrc_database.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/random.h>

namespace ruvedor {

uint32_t RtpRandomUWord32()
{
    uint32_t value = 0;
    size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    while (got < sizeof(value)) {
        ssize_t n = getrandom(bytes + got, sizeof(value) - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            abort();   // no entropy source: nothing sane to fall back to
    }
    return value;
}

uint16_t RtpRandomSequenceNumber() { return static_cast<uint16_t>(RtpRandomUWord32() & 0x7FFF); }

namespace {
std::mutex g_dbMutex;
SSRCDatabase* g_db = nullptr;
int g_dbCount = 0;
}

SSRCDatabase* SSRCDatabase::GetSSRCDatabase() { return StaticInstance(kAddRef); }

void SSRCDatabase::ReturnSSRCDatabase() { StaticInstance(kRelease); }

SSRCDatabase* SSRCDatabase::StaticInstance(CountOperation countOperation)
{
    std::unique_lock<std::mutex> lock(g_dbMutex);
    switch (countOperation) {
    case kAddRef:
        if (g_dbCount++ == 0) {
            g_db = new SSRCDatabase();
            Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", "SSRCDatabase");
        }
        return g_db;
    case kAddRefNoCreate:
        if (g_dbCount == 0)
            return nullptr;
        ++g_dbCount;
        return g_db;
    case kRelease:
        if (g_db && g_dbCount > 0 && --g_dbCount == 0) {
            SSRCDatabase* old = g_db;
            g_db = nullptr;
            lock.unlock();
            delete old;
            Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", "~SSRCDatabase");
        }
        return g_db;
    }
    return nullptr;
}

SSRCDatabase::SSRCDatabase() : _critSect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")) {}

SSRCDatabase::~SSRCDatabase() { delete _critSect; }

uint32_t SSRCDatabase::CreateSSRC()
{
    CriticalSectionScoped lock(_critSect);
    uint32_t ssrc;
    do {
        ssrc = RtpRandomUWord32();
    } while (ssrc == 0 || ssrc == 0xFFFFFFFF || _ssrcSet.count(ssrc) != 0);
    _ssrcSet.insert(ssrc);
    return ssrc;
}

int32_t SSRCDatabase::RegisterSSRC(uint32_t ssrc)
{
    CriticalSectionScoped lock(_critSect);
    _ssrcSet.insert(ssrc);
    return 0;
}

int32_t SSRCDatabase::ReturnSSRC(uint32_t ssrc)
{
    CriticalSectionScoped lock(_critSect);
    _ssrcSet.erase(ssrc);
    return 0;
}

} // namespace ruvedor
