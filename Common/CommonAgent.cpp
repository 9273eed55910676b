// Locator proxy (see CommonAgent.h).
#include "Common/CommonAgent.h"

namespace Common {

namespace {

// The one input of each Locator operation: a text recorded under its "rpc_in." key.
class LocatorAsync : public ProxyAsync {
public:
    LocatorAsync(const Agent& agent, const char* cmd, const char* key, const String& value,
                 const Handle<AgentAsync>& caller, const Handle<CallParams>& params, const Handle<Shared>& userdata)
        : ProxyAsync(agent, cmd, caller, params, userdata), _key(key), _value(value)
    {
    }

protected:
    void writeInputs(short, const Handle<OputStream>& out, const Handle<LogContext>& ctx) override
    {
        out->write(_value);
        contextValue(ctx, _key, _value);
    }

private:
    const char* _key;
    String _value;
};

void begin(const Agent& agent, const char* cmd, const char* key, const String& value, const Handle<AgentAsync>& cb,
           const Handle<CallParams>& params, const Handle<Shared>& userdata)
{
    Handle<LocatorAsync> async = new LocatorAsync(agent, cmd, key, value, cb, params, userdata);
    async->start();
}

// Category and object answers: result, endpoints, adapter ids, main count.
bool endWithAdapters(const char* cmd, int rslt, const Handle<IputStream>& in, StrVec& endpoints, StrVec& adapterIds,
                     int& mainCount)
{
    bool result = false;
    proxyEnd(cmd, rslt, in, 0, [&](short) {
        in->read(result);
        proxyOut(in, "rpc_out.eps", endpoints);
        proxyOut(in, "rpc_out.aids", adapterIds);
        proxyOut(in, "rpc_out.mainCount", mainCount);
    });
    return result;
}

} // namespace

void LocatorAgent::locateAdapter_begin(const Handle<AgentAsync>& cb, const String& adapterId,
                                       const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, "locateAdapter.Locator.Common", "rpc_in.aid", adapterId, cb, params, userdata);
}

bool LocatorAgent::locateAdapter_end(int rslt, const Handle<IputStream>& in, StrVec& endpoints, int& mainCount)
{
    bool result = false;
    proxyEnd("locateAdapter.Locator.Common", rslt, in, 0, [&](short) {
        in->read(result);
        proxyOut(in, "rpc_out.eps", endpoints);
        proxyOut(in, "rpc_out.mainCount", mainCount);
    });
    return result;
}

void LocatorAgent::locateCategory_begin(const Handle<AgentAsync>& cb, const String& category,
                                        const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, "locateCategory.Locator.Common", "rpc_in.cat", category, cb, params, userdata);
}

bool LocatorAgent::locateCategory_end(int rslt, const Handle<IputStream>& in, StrVec& endpoints, StrVec& adapterIds,
                                      int& mainCount)
{
    return endWithAdapters("locateCategory.Locator.Common", rslt, in, endpoints, adapterIds, mainCount);
}

void LocatorAgent::locateObject_begin(const Handle<AgentAsync>& cb, const String& objectId,
                                      const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    begin(*this, "locateObject.Locator.Common", "rpc_in.oid", objectId, cb, params, userdata);
}

bool LocatorAgent::locateObject_end(int rslt, const Handle<IputStream>& in, StrVec& endpoints, StrVec& adapterIds,
                                    int& mainCount)
{
    return endWithAdapters("locateObject.Locator.Common", rslt, in, endpoints, adapterIds, mainCount);
}

} // namespace Common
