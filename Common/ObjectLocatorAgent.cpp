// Object locator proxy (see ObjectLocatorAgent.h).
#include "Common/ObjectLocatorAgent.h"

namespace Common {

namespace {

// Shared by the request and by locateObject_end, so both ends of the call name the same operation.
const char* const kLocateObject = "locateObject.ObjectLocator.Common";

// Keeps its own copies of the arguments as members, so writeInputs can use them after
// locateObject_begin has returned.
class LocateObjectAsync : public ProxyAsync {
public:
    LocateObjectAsync(const Agent& agent, const String& objectId, bool nextTime, const Handle<AgentAsync>& caller,
                      const Handle<CallParams>& params, const Handle<Shared>& userdata)
        : ProxyAsync(agent, kLocateObject, caller, params, userdata), _objectId(objectId), _nextTime(nextTime)
    {
    }

protected:
    // The write order, object id then flag, is the argument order on the wire and must match what
    // the receiver reads.
    void writeInputs(short, const Handle<OputStream>& out, const Handle<LogContext>& ctx) override
    {
        out->write(_objectId);
        contextValue(ctx, "rpc_in.oid", _objectId);
        out->write(_nextTime);
        contextValue(ctx, "rpc_in.nextTime", _nextTime);
    }

private:
    String _objectId;
    bool _nextTime;
};

} // namespace

void ObjectLocatorAgent::locateObject_begin(const Handle<AgentAsync>& cb, const String& objectId, bool nextTime,
                                            const Handle<CallParams>& params, const Handle<Shared>& userdata) const
{
    Handle<LocateObjectAsync> async = new LocateObjectAsync(*this, objectId, nextTime, cb, params, userdata);
    async->start();
}

bool ObjectLocatorAgent::locateObject_end(int rslt, const Handle<IputStream>& in, String& adapterId)
{
    // Stays false unless the reader below runs; adapterId is likewise passed on only from inside
    // that reader.
    bool result = false;
    proxyEnd(kLocateObject, rslt, in, 0, [&](short) {
        // The return value precedes the output argument in the reply, so these two reads cannot be
        // swapped.
        in->read(result);
        proxyOut(in, "rpc_out.aid", adapterId);
    });
    return result;
}

} // namespace Common
