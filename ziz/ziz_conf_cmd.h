/* The conference's named commands: a conference id, a command name and its
 * parameters as a JSON text. Ziz_ConfCommand picks the operation by name
 * (exact, case-sensitive; a few rows match a name's beginning) and hands
 * every name it does not know to Ziz_ConfImplCommand: merging, recording,
 * delivery, publishing, the call-data commands and the replay messages
 * (names beginning with "ZizConfCmdReplay"), which go to the conference's
 * replay member (its member with the delivery role) as compact JSON in
 * URL-safe Base64 with padding, told to it through the room client.
 *
 * Results: 0 or 1, or the handler's result. Refusals log under "ZIZ" and
 * record "<name>.Ziz.InvParm" diagnostics events; none sets the last error.
 * The parsed parameters belong to the dispatcher, which deletes them after
 * the call; a handler may detach members it takes over.
 *
 * Threads: the caller's; the replay holds a counted reference to its
 * conference for the call. */
#ifndef WEXO_ZIZ_ZIZ_CONF_CMD_H
#define WEXO_ZIZ_ZIZ_CONF_CMD_H

#include "ziz/ziz_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZJSON;

ZIZ_API int Ziz_ConfCommand(ZizConfId iConfId, const char *pcName, const char *pcParms);
/* The dispatcher of both interfaces: bConf2 records "Ziz_Conf2Command", logs
 * "Conf2Command ..." and leaves the SIP rows to Ziz_ConfImplCommand, as
 * Ziz_Conf2Command does. */
int Ziz_ConfCommandInner(int bConf2, ZizConfId iConfId, const char *pcName, const char *pcParms);
/* pstParms may be null (no parameters). */
ZIZ_API int Ziz_ConfImplCommand(ZizConfId iConfId, const char *pcName, struct tagZJSON *pstParms);
int Ziz_ConfImplReplayCmd(ZizConfId iConfId, const char *pcName, struct tagZJSON *pstParms);
/* The "setLayout" message of a non-empty array of layout entries, or null;
 * the caller deletes it. */
struct tagZJSON *Ziz_ConfImplReplayLayoutCmd(struct tagZJSON *pstParms);

#ifdef __cplusplus
}
#endif

#endif
