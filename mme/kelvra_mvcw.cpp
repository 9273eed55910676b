/*
 * Supplies the mvcw key names by index and passes log lines and error texts to the MVC functions.
 */
#include "mme/kelvra_mvcw.h"

#include "mme/mvcw.h"

namespace {

const char *const kMvcwKeyNames[KelvraMvcwTraits::kKeys] = {
    "cs_a_br",     "cs_a_enc",    "cs_a_sampl",   "cr_a_mos",   "cr_a_br",         "rt_tx_loss", "rt_tx_rtt",
    "rt_tx_jitter", "rt_rx_loss", "rt_rx_rtt",    "rt_rx_jitter", "cc_agc",        "cc_agc_tgt", "cc_agc_gain",
    "cc_aec",      "cc_asc",      "cc_sts",       "cc_tx_anr",  "cc_tx_anr_mode",  "cc_rx_anr",  "cc_rx_anr_mode"};

} // namespace

const char *KelvraMvcwTraits::KeyName(int iKey, bool)
{
    // iKey must be 0 to kKeys - 1; 11 gives cc_agc.
    return kMvcwKeyNames[iKey];
}

void KelvraMvcwTraits::Log(uint32_t dwStrmId, uint32_t dwLevel, const char *pcLine)
{
    // The fixed "%s" keeps percent signs in pcLine from being read as conversions.
    MvcLogCollection(MVC_LOG_NAME, dwStrmId, dwLevel, "%s", pcLine);
}

void KelvraMvcwTraits::SetLastError(const char *pcText)
{
    MvcSetLastError(24001, "%s", pcText);
}
