/* What the voice and video adapters' engine roads share: the argument text a
 * recording double is handed for each engine call, the double's hooks and
 * the call macros that ask them. */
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

/* "a,b,c" of the call's arguments. */
template <class... A> std::string args(const A &...a)
{
    std::ostringstream o;
    int n = 0;
    ((o << (n++ ? "," : ""), put(o, a)), ...);
    return o.str();
}
} // namespace mme_road

/* The base of an engine road. A recording double overrides Intercept and
 * OutValue; the call macros ask them only when the road is a double, so the
 * real road never builds the argument text. */
class MmeRoad {
public:
    virtual ~MmeRoad() = default;

    /* A double answers a call here: true and *piResult when it takes the
     * call (the engine is then not called). */
    virtual bool Intercept(const char *pcName, const std::string &args, int *piResult)
    {
        (void)pcName, (void)args, (void)piResult;
        return false;
    }
    /* A double gives a getter's out values here, in the order of the
     * getter's out parameters: true when it sets *pdValue. */
    virtual bool OutValue(const char *pcName, int iIndex, double *pdValue)
    {
        (void)pcName, (void)iIndex, (void)pdValue;
        return false;
    }

    template <class... A> static std::string Args(const A &...a) { return mme_road::args(a...); }

protected:
    template <class... T> void Fill(const char *pcName, T &...v)
    {
        int i = 0;
        (fillOne(pcName, i, v), ...);
    }
    template <class T> void fillOne(const char *pcName, int &i, T &v)
    {
        double d = 0;
        if (OutValue(pcName, i++, &d))
            v = static_cast<T>(d);
    }
    bool Doubled() const { return m_bDouble; }

    bool m_bDouble = false;
};

/* One engine call: the double's answer, else the sub-interface's (-1 without it).
 * The double's path is kept out of line, so that the engine call alone inlines
 * into its caller (the statistics readers make several a call). */
#define MME_ROAD_CALL(iface, Name, params, argv, text)                                                           \
    int Name params                                                                                               \
    {                                                                                                             \
        if (Doubled()) [[unlikely]]                                                                               \
            return [&]() __attribute__((noinline, cold)) {                                                        \
                int r = -1;                                                                                       \
                if (Intercept(#Name, Args text, &r))                                                              \
                    return r;                                                                                     \
                return iface ? iface->Name argv : -1;                                                             \
            }();                                                                                                  \
        return iface ? iface->Name argv : -1;                                                                     \
    }
/* A getter: an intercepted call takes its out values from OutValue. */
#define MME_ROAD_GET(iface, Name, params, argv, text, outs)                                                      \
    int Name params                                                                                               \
    {                                                                                                             \
        if (Doubled()) [[unlikely]]                                                                               \
            return [&]() __attribute__((noinline, cold)) {                                                        \
                int r = -1;                                                                                       \
                if (Intercept(#Name, Args text, &r)) {                                                            \
                    Fill(#Name, MME_ROAD_UNPAREN outs);                                                           \
                    return r;                                                                                     \
                }                                                                                                 \
                return iface ? iface->Name argv : -1;                                                             \
            }();                                                                                                  \
        return iface ? iface->Name argv : -1;                                                                     \
    }
#define MME_ROAD_UNPAREN(...) __VA_ARGS__

#endif
