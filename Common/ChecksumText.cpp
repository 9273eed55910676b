// The String and Stream forms of the checksums and Base64.
#include <string>

#include "Common/Base64Raw.h"
#include "Common/Checksum.h"
#include "Common/Common.h"

namespace Common {

String md5(const String& text)
{
    int len = 0;
    const char* p = text.getData(len, 0);
    char out[33];
    MD5_sign(reinterpret_cast<const unsigned char*>(p), len, out);
    return String(out, 32);
}

String encodeBase64(const Stream& data, int alphabet)
{
    int len = 0;
    const unsigned char* p = data.getData(len, 0);
    std::string s = detail::base64Encode(p, (size_t)len, alphabet == 1);
    return String(s.data(), (int)s.size());
}

bool decodeBase64(const String& text, Stream& out)
{
    int len = 0;
    const char* p = text.getData(len, 0);
    std::string bytes;
    bool ok = detail::base64Decode(p, (size_t)len, bytes);
    out = Stream(reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    return ok;
}

} // namespace Common
