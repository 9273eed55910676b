// The peer's path-3 entry in the far end's reports (see far_path_three.h).
#include "tests/support/cloud/media/far_path_three.h"

namespace cloudtest {

namespace {

constexpr unsigned kEntryMaxAgeMs = 10000;

} // namespace

void FarPathThree::noteFromSession(const Mpath::MpathPacket& head, const Common::Stream& data)
{
    if (head._kind != Mpath::KindReport)
        return;
    int n = 0;
    const unsigned char* p = data.getData(n, 0);
    Mpath::ReportEntry e[4];
    if (!p || !Mpath::decodeReport(p, n, e))
        return;
    std::lock_guard<std::mutex> g(_m);
    _entry = e[Mpath::PathP2p];
    _ticks = Common::getCurTicks();
    _have = true;
}

bool FarPathThree::fillForPeer(const Mpath::MpathPacket& head, Common::Stream& data) const
{
    if (head._kind != Mpath::KindReport)
        return false;
    Mpath::ReportEntry entry;
    {
        std::lock_guard<std::mutex> g(_m);
        const unsigned waited = Common::getCurTicks() - _ticks;
        if (!_have || waited > kEntryMaxAgeMs)
            return false;
        entry = _entry;
        // The reporter's estimate of the session's clock, as of now.
        entry.clock = static_cast<uint16_t>(entry.clock + waited);
    }
    int n = 0;
    const unsigned char* p = data.getData(n, 0);
    Mpath::ReportEntry e[4];
    if (!p || !Mpath::decodeReport(p, n, e))
        return false;
    e[Mpath::PathP2p] = entry;
    Common::Stream report;
    Mpath::encodeReport(e, report);
    data = report;
    return true;
}

} // namespace cloudtest
