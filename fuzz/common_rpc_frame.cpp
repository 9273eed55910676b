// Decodes arbitrary bytes as request and reply bodies and as error blocks; a decoded request
// must encode back to a body that decodes to the same fields.
#include "Common/CallError.h"
#include "Common/CommonI/CallFraming.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Common::Stream in(data, static_cast<int>(size));
    try {
        Common::RequestBody r = Common::RequestBody::decode(in);
        Common::RequestBody again = Common::RequestBody::decode(r.encode(Common::String()));
        if (again.callId != r.callId || again.params != r.params || again.cmd != r.cmd || again.args != r.args)
            abort();
    } catch (const Common::Exception&) {
    }
    try {
        Common::ReplyBody::decode(in);
    } catch (const Common::Exception&) {
    }
    if (size > 0 && data[0] == 0) {
        Common::CallError e;
        e.readErrors(Common::IputStream::create(in));
        e.logInfo(3);
    }
    return 0;
}
