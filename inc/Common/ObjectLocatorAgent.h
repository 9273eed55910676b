// Client proxy of the object locator ("ObjectLocator" of module "Common"): the adapter that
// serves an object id; the next-time flag asks for another adapter than the last one.
#pragma once

#include "Common/ProxyCall.h"

namespace Common {

class ObjectLocatorAgent : public Agent {
public:
    using Agent::Agent;
    ObjectLocatorAgent() {}

    void locateObject_begin(const Handle<AgentAsync>& __cb, const String& objectId, bool nextTime,
                            const Handle<CallParams>& __params = Handle<CallParams>(),
                            const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool locateObject_end(int __rslt, const Handle<IputStream>& __is, String& adapterId);
};

} // namespace Common
