// Gives router items a registered address, a link cost and overflow without a router, for the
// tests, fuzz targets and benchmarks that feed an item or a remote item directly.
#pragma once

#include "Router/RouterItemI.h"

namespace Common {

struct RouterItemProbe {
    static void set(RouterItemI& item, int routerId, int linkCost)
    {
        RecLock lock(&item);
        item._routerId = routerId;
        item._clientId = 100001;
        item._state = ItemState_Connected;
        item._linkCost = linkCost;
    }
    static void allTime(RouterItemI& item, int cost)
    {
        RecLock lock(&item);
        item._allTimeCost = cost;
    }
    static void overflow(RouterItemI& item, int level, int value)
    {
        RecLock lock(&item);
        item._levelOverflow.setOverflow(level, value);
        item._levelCost[level] = item._levelOverflow.getOverflowCost(level);
        item.__noteOverflow();
    }
};

} // namespace Common
