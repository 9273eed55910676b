// The stream managers' shared tables (stream_manager.cpp owns them): the
// receive video channels and the screen channels by actor id, each with the
// managers that hold it, and the merged video channels of all managers.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "utils/fenra/fenra.h"

namespace tvmc {

class StreamManager;

struct SharedChannel {
    uint32_t channel = 0;
    std::set<const StreamManager *> holders;
};

struct SharedChannelTable {
    fenra_mutex_t *lock;
    std::map<std::string, SharedChannel> ids;
};

// m_videoStreamdIds, m_screenShareIds and _mergedVideoStreamIds with their locks.
SharedChannelTable &videoStreamTable();
SharedChannelTable &screenShareTable();
struct MergedChannelTable {
    fenra_mutex_t *lock;
    std::set<uint32_t> ids;
};
MergedChannelTable &mergedVideoTable();

// The source name of the engine failure lines.
inline constexpr const char *kStreamManagerSource = "src/client/media/stream_manager";

} // namespace tvmc
