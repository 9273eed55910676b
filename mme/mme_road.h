/* What the voice and video adapters' engine roads share: the argument text a
 * recording double is handed for each engine call. */
#ifndef WEXO_MME_MME_ROAD_H
#define WEXO_MME_MME_ROAD_H

#include <sstream>
#include <string>

namespace mme_road {
inline void put(std::ostringstream &o, const char *s)
{
    o << (s ? s : "null");
}
inline void put(std::ostringstream &o, bool b)
{
    o << (b ? 1 : 0);
}
template <class T> void put(std::ostringstream &o, const T &v)
{
    o << v;
}
inline void put(std::ostringstream &o, unsigned char v)
{
    o << static_cast<unsigned>(v);
}
inline void put(std::ostringstream &o, char v)
{
    o << static_cast<int>(v);
}

/* "[a b c]" of a short byte block, for the call's text. */
inline std::string bytes(const unsigned char *p, unsigned n)
{
    std::ostringstream o;
    o << '[';
    for (unsigned i = 0; p && i < n; i++)
        o << (i ? " " : "") << static_cast<unsigned>(p[i]);
    o << ']';
    return o.str();
}

/* "a,b,c" of the call's arguments. */
template <class... A> std::string args(const A &...a)
{
    std::ostringstream o;
    int n = 0;
    ((o << (n++ ? "," : ""), put(o, a)), ...);
    return o.str();
}
} // namespace mme_road

#endif
