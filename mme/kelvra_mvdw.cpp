/*
 * Supplies the video side of the shared recorder: event classes, key names, and log and error
 * output that the template calls through its traits. The compact status text is built separately
 * from one snapshot of the keyed values, so producing it neither advances a reader nor clears
 * events.
 */
#include "mme/kelvra_mvdw.h"

#include <cstring>

#include "mme/mme_util.h"

namespace {

// Keys 0-15 as "<dir>_<v|s>_<name>", 16-23 the same for both kinds.
struct MvdwKeyName {
    const char *camera, *screen;
};
// The row index is the key number, so the order must not change: the status text also picks its
// values by these positions.
const MvdwKeyName kMvdwKeyNames[KelvraMvdwTraits::kKeys] = {
    {"cr_v_smos", "cr_s_smos"},         {"cs_v_cap_fps", "cs_s_cap_fps"},   {"cs_v_enc", "cs_s_enc"},
    {"cs_v_w", "cs_s_w"},               {"cs_v_h", "cs_s_h"},               {"cs_v_lvl", "cs_s_lvl"},
    {"cs_v_fps", "cs_s_fps"},           {"cs_v_br", "cs_s_br"},             {"cs_v_enc_time", "cs_s_enc_time"},
    {"cr_v_w", "cr_s_w"},               {"cr_v_h", "cr_s_h"},               {"cr_v_fps", "cr_s_fps"},
    {"cr_v_rend_fps", "cr_s_rend_fps"}, {"cr_v_br", "cr_s_br"},             {"cr_v_dec_time", "cr_s_dec_time"},
    {"cr_v_tmos", "cr_s_tmos"},         {"rt_tx_bwe", "rt_tx_bwe"},         {"rt_tx_loss", "rt_tx_loss"},
    {"rt_tx_rtt", "rt_tx_rtt"},         {"rt_tx_jitter", "rt_tx_jitter"},   {"rt_rx_bwe", "rt_rx_bwe"},
    {"rt_rx_loss", "rt_rx_loss"},       {"rt_rx_rtt", "rt_rx_rtt"},         {"rt_rx_jitter", "rt_rx_jitter"}};

// Encoder types 1-13 to the status text's codec numbers; 5 and 11 have none.
const int kMvdwMiniCodec[13] = {2, 10, 8, 11, 1, 3, 7, 9, 4, 1, 1, 5, 6};

} // namespace

// The result also indexes the recorder's "EWI" letters and log levels, so it must stay within 0-2.
// Code 212 gives 1, is written as "W212" and needs fetch level 1 or higher.
int KelvraMvdwTraits::ClassOf(int iCode)
{
    switch (iCode) {
    case 213:
        return 0;
    case 212:
    case 220:
    case 221:
    case 224:
    case 263:
        return 1;
    default:
        return 2;
    }
}

const char *KelvraMvdwTraits::KeyName(int iKey, bool bScreen)
{
    // No range check here: iKey must be 0-23, which the recorder's callers ensure.
    return bScreen ? kMvdwKeyNames[iKey].screen : kMvdwKeyNames[iKey].camera;
}

void KelvraMvdwTraits::Log(uint32_t dwStrmId, uint32_t dwLevel, const char *pcLine)
{
    MvdLogCollection(MVD_LOG_NAME, dwStrmId, dwLevel, "%s", pcLine);
}

void KelvraMvdwTraits::SetLastError(const char *pcText)
{
    MvdSetLastError(22001, "%s", pcText);
}

const char *KelvraMvdw::GetMiniKelvraData()
{
    KelvraLock lock(&m_stDataMutex);
    const char *ver = Fesko_GetVersion();
    const char *dash = std::strrchr(ver, '-');
    const char *v = dash ? dash + 1 : ver;
    int m[kKeys];
    // One copy keeps the branch choice and the printed numbers consistent while records keep
    // arriving.
    CopyValues(m);
    const int e = m[2];
    // Type 3 gives 8; a type without a codec number appears negated, so 5 gives "C-5".
    const int c = e >= 1 && e <= 13 && e != 5 && e != 11 ? kMvdwMiniCodec[e - 1] : -e;
    const int b = m[7], t = m[15];
    if (b >= 0 && t >= 0)
        std::snprintf(m_acMini, sizeof(m_acMini), "V%sC%dB%dL%dR%dF%dTM%dSM%d", v, c, b, m[21], m[22], m[12], t,
                      m[0]);
    else if (b >= 0)
        std::snprintf(m_acMini, sizeof(m_acMini), "V%sC%dB%dSM%d", v, c, b, m[0]);
    else if (t >= 0)
        std::snprintf(m_acMini, sizeof(m_acMini), "V%sL%dR%dF%dTM%d", v, m[21], m[22], m[12], t);
    else
        std::snprintf(m_acMini, sizeof(m_acMini), "V%s", v);
    return m_acMini;
}
