// Client proxy of the locator service ("Locator" of module "Common"): adapter ids, categories
// and object ids to endpoint texts. Each operation starts with _begin (answers arrive at the
// caller's AgentAsync) and is decoded with the static _end, which throws CallException.
#pragma once

#include "Common/ProxyCall.h"

namespace Common {

class LocatorAgent : public Agent {
public:
    using Agent::Agent;
    LocatorAgent() {}

    void locateAdapter_begin(const Handle<AgentAsync>& __cb, const String& adapterId,
                             const Handle<CallParams>& __params = Handle<CallParams>(),
                             const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool locateAdapter_end(int __rslt, const Handle<IputStream>& __is, StrVec& endpoints, int& mainCount);

    void locateCategory_begin(const Handle<AgentAsync>& __cb, const String& category,
                              const Handle<CallParams>& __params = Handle<CallParams>(),
                              const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool locateCategory_end(int __rslt, const Handle<IputStream>& __is, StrVec& endpoints, StrVec& adapterIds,
                                   int& mainCount);

    void locateObject_begin(const Handle<AgentAsync>& __cb, const String& objectId,
                            const Handle<CallParams>& __params = Handle<CallParams>(),
                            const Handle<Shared>& __userdata = Handle<Shared>()) const;
    static bool locateObject_end(int __rslt, const Handle<IputStream>& __is, StrVec& endpoints, StrVec& adapterIds,
                                 int& mainCount);
};

} // namespace Common
