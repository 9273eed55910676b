// A servant whose "call.Obj.Test" answers with the stream it was given: the far end of the
// call benchmarks and of the overlay peer tool.
#pragma once

#include "Common/Application.h"

namespace wexo::tools {

class EchoServant : public Common::ObjectServer {
public:
    bool __ex(const Common::Handle<Common::ServerCall>& call, const Common::String& cmd,
              const Common::Handle<Common::IputStream>& in) override
    {
        if (cmd != "call.Obj.Test") return false;
        Common::Stream payload;
        in->read(payload);
        Common::Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
        out->write(payload);
        call->cmdResult(0, out);
        return true;
    }
};

} // namespace wexo::tools
