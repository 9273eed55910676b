/* The reservation map of a conference-2 JSON object (ziz/ziz_conf2.h), for
 * the requests' replies and their tests. */
#ifndef WEXO_ZIZ_ZIZ_CONF2_PARSE_H
#define WEXO_ZIZ_ZIZ_CONF2_PARSE_H

#include "Common/Common.h"
#include "ziz/ziz_conf2.h"

struct tagZJSON;
/* All eighteen keys, whatever the object holds (a key already there is
 * overwritten); 0. */
int Ziz_Conf2Parse(Common::StrStrMap &m, struct tagZJSON *pstObj);

#endif
