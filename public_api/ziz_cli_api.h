// The client runtime entry points of ZizEngine and WexoEngine: one table of
// the Ziz_* and Mdm_* functions they call. By default the table holds the
// landed functions; a test installs a table of its own
// (tests/support/ziz_cli_double/) before it makes an engine and puts the
// default back afterwards.
//
// Threads: zizCliApi() may be called from any thread; setZizCliApi only while
// no engine is in use (the table itself is read without a lock).
#pragma once

#include "mme/mme_util.h"
#include "zez/zez.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz.h"
#include "ziz/ziz_acv.h"
#include "ziz/ziz_cli_svc.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_prof_db.h"

// Every entry, in the order of the table.
#define WEXO_ZIZ_CLI_API(X)                                                                              \
    X(Ziz_CliCfgSetLogDir) X(Ziz_CliCfgSetAppVer) X(Ziz_CliCfgSetLogLevel) X(Ziz_CliloadPemslLib)         \
    X(Ziz_CliCfgSetProvisionUnreadable) X(Ziz_CliCfgSetMmeLogFileUnreadable)                              \
    X(Ziz_CliCfgSetLogConfusionEnable) X(Ziz_CliInit) X(Ziz_CliCbSetNotify) X(Ziz_CliDestroy)              \
    X(Ziz_CliOpen) X(Ziz_CliClose) X(Ziz_CliStart) X(Ziz_CliStop) X(Ziz_CliGetState) X(Ziz_CliRefresh)     \
    X(Ziz_CliWakeup) X(Ziz_CliNetworkChanged) X(Ziz_CliGetDevId) X(Ziz_CliApplyDevId)                      \
    X(Ziz_CliApplySessId) X(Ziz_CliSetDevInfo) X(Ziz_CliClrPushParm) X(Ziz_CliLogout) X(Ziz_CliLogin)      \
    X(Ziz_UeDbSetUserName) X(Ziz_UeDbGetUserName) X(Ziz_UeDbSetIdType) X(Ziz_UeDbSetNetwork) X(Ziz_UeDbSetAppKey)               \
    X(Ziz_UeDbSetVersion) X(Ziz_UeDbSetPlatForm) X(Ziz_UeDbSetChannelEnable) X(Ziz_UeDbGetChannelEnable)  \
    X(Ziz_CliDbApplyAll) X(Ziz_ProfSaveProvision) X(Ziz_CliDbSetHttpProxy) X(Ziz_CliDbSetForceLogin)       \
    X(Ziz_CliDbSetTlsOnly) X(Ziz_CliDbSetTrustCert) X(Ziz_CliDbGetStsEnableInner)                         \
    X(Mdm_GetOsName) X(Mdm_GetModel)                                                                      \
    X(Ziz_GetVersion) X(Ziz_GetOstrelVersion) X(Ziz_GetPirolVersion) X(Ziz_GetPlonVersion)                \
    X(Zez_GetVersion)                                                                                     \
    X(Ziz_UserFormUri) X(Ziz_UserGetId) X(Ziz_UeGetProperty) X(Ziz_UeGetUid)                              \
    X(Ziz_AnyLogInfoStr) X(Ziz_AnyLogErrStr) X(Ziz_AnyLogDbgStr) X(Ziz_AcvCommitJ)       \
    X(Ziz_CliCfgGetLogDir) X(Ziz_CliCfgGetAppVer)

namespace wexo::api {

struct ZizCliApi {
#define WEXO_ZIZ_CLI_API_ENTRY(name) decltype(&::name) name = &::name;
    WEXO_ZIZ_CLI_API(WEXO_ZIZ_CLI_API_ENTRY)
#undef WEXO_ZIZ_CLI_API_ENTRY
};

// The table in use.
const ZizCliApi &zizCliApi();
// Installs a table (null: the landed functions again). The table must outlive its use.
void setZizCliApi(const ZizCliApi *api);

} // namespace wexo::api
