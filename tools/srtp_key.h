// An SRTP master key and salt given as 60 hex digits on a tool's command line.
#pragma once

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace wexo::tools {

inline bool parseSrtpKey(const std::string &hex, std::vector<uint8_t> &key)
{
    if (hex.size() != 60)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        std::string pair = hex.substr(i, 2);
        unsigned long v = strtoul(pair.c_str(), &end, 16);
        if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1])) || *end)
            return false;
        key.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace wexo::tools
