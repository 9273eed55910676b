// What the far end tells a session of its peer-to-peer path. The far end is the multipath
// partner of each session on paths 0 to 2 only; path 3 runs between the two sessions, so its
// own reports have no entry for it, and each one, arriving after the peer's, would leave the
// session's path 3 without statistics (and without a score). As a pairing server would, it
// keeps the path-3 entry of the latest report a session sent it and puts it into the reports
// it sends to that session's peer, its clock moved on by the time the entry waited.
#pragma once

#include <mutex>

#include "arc/Client/Mpath/MpathI.h"

namespace cloudtest {

class FarPathThree {
public:
    // A packet from this side's session (head already read off data): keeps a report's entry.
    void noteFromSession(const Mpath::MpathPacket& head, const Common::Stream& data);
    // A report about to go to the peer's session: its path-3 entry becomes the one kept here, if
    // one came within the last 10 s (true). Other packets are left alone.
    bool fillForPeer(const Mpath::MpathPacket& head, Common::Stream& data) const;

private:
    mutable std::mutex _m;
    Mpath::ReportEntry _entry;
    unsigned _ticks = 0;
    bool _have = false;
};

} // namespace cloudtest
