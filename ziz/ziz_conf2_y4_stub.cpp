// Stand-ins for the statistics getters the Conf2 forwarders call, until their own file lands:
// the own roles word, and no statistics texts. Dropped when the statistics getters arrive.
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_lookup.h"

extern "C" {

unsigned int Ziz_ConfImplGetRoles(ZizConfId iConfId)
{
    ZIZ_CONF_FIND(c, iConfId, "ConfImplGetRoles invalid <%u>.", 0);
    return c->ownRoles.load();
}

char *Ziz_ConfImplGetJsonStats(ZizConfId) { return nullptr; }

char *Ziz_ConfImplGetEventJsonStats(ZizConfId) { return nullptr; }

} // extern "C"
