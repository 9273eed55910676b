// Base64 on plain bytes, shared by the Stream form and the pass-phrase cipher.
#pragma once

#include <cstddef>
#include <string>

namespace Common::detail {

// One line, "=" padded; url selects "-" and "_" for 62 and 63.
std::string base64Encode(const unsigned char* data, size_t len, bool url);
// Trims bytes <= 0x20 at both ends; both alphabets accepted. False on malformed text.
bool base64Decode(const char* text, size_t len, std::string& out);

} // namespace Common::detail
