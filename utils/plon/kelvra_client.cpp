// The participant recorder's names, log lines and texts.
#include "utils/plon/kelvra_client.h"

#include "utils/plon/json_text.h"
#include "utils/plon/plon_log.h"

namespace {

const char *const kClientKeyNames[KelvraClientTraits::kKeys] = {
    "cr_v_subs_w", "cr_v_subs_h", "cr_v_smos",   "cr_s_smos",   "su_bw",       "su_br",  "su_loss",
    "su_jitter",   "su_rtt",      "sd_bw",       "sd_br",       "sd_loss",     "sd_jitter", "cc_max_sbwe",
    "cc_min_sbwe", "cc_max_rbwe", "cc_min_rbwe", "cc_mtu",      "cc_asp",      "cc_asp_ratio"};

} // namespace

const char *KelvraClientTraits::KeyName(int iKey, bool)
{
    return kClientKeyNames[iKey];
}

void KelvraClientTraits::Log(uint32_t, uint32_t dwLevel, const char *pcLine)
{
    PLON_LOG(static_cast<int>(dwLevel), "%s", pcLine);
}

void KelvraClientTraits::QuoteText(const std::string &text, std::string &out)
{
    plon::appendJsonText(text, out);
}
