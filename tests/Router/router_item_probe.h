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
    // A registered client id (0: none) and a receipt just now (or never).
    static void host(RouterItemI& item, int clientId, bool heard)
    {
        RecLock lock(&item);
        item._clientId = clientId;
        item._lastRecvTicks = heard ? (getCurTicks() | 1u) : 0;
    }
    static void allTime(RouterItemI& item, int cost)
    {
        RecLock lock(&item);
        item._allTimeCost = cost;
    }
    // A main link (a path over a sender of the test's choice).
    static void link(RouterItemI& item, const Handle<RouterPathI>& path)
    {
        RecLock lock(&item);
        item._mainPath = path;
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
