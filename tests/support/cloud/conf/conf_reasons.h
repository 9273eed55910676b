// The reason texts the service's conference objects fail with, in one table: the conference
// layers map them to their error codes, so a text changed here must change there too.
#pragma once

namespace cloudtest::conf {

struct ConfReason {
    const char* name; // the console's and the tables' word for it
    const char* text; // the reason the failed call carries
};

inline constexpr ConfReason kConfReasons[] = {
    {"room-not-found", "plon-error:room not found"},
    {"conf-not-found", "conf-error:conference not found"},
    {"not-invited", "plon-error:not invited"},
    {"no-relay", "plon-error:relay unavailable"},
    {"bad-argument", "conf-error:invalid parameter"},
    {"sip-refused", "sip-error:invite refused"},
    {"probe-not-found", "bwd-error:probe not found"},
    {"probe-unavailable", "bwd-error:no probe peer available"},
};

// The text of a word of the table; the word itself when the table lacks it (a raw reason).
inline const char* confReason(const char* name)
{
    for (const ConfReason& r : kConfReasons) {
        const char* a = r.name;
        const char* b = name;
        while (*a && *a == *b)
            ++a, ++b;
        if (!*a && !*b)
            return r.text;
    }
    return name;
}

} // namespace cloudtest::conf
