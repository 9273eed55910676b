// A conference URI as the conference log lines show it: the value of each "password=" as "***".
#pragma once

#include <string>

namespace Pirol {

inline std::string Ziz_ConfMaskedUri(const char *uri)
{
    std::string s = uri ? uri : "";
    for (size_t at = s.find("password="); at != std::string::npos; at = s.find("password=", at + 1)) {
        const size_t from = at + 9, to = s.find('&', from);
        s.replace(from, (to == std::string::npos ? s.size() : to) - from, "***");
    }
    return s;
}

} // namespace Pirol
