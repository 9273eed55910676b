/* SDP scanner environment: the SDP character set and token manager, set up
 * at client start-up and removed at shutdown. */
#include <string.h>

#include "util/abnf/abnf.h"
#include "zos/zos_log.h"
#include "zos/zos_osdep.h"

// Builds and tears down the environment record that SDP scanning works from. Sdp_AbnfInit attaches
// the record and a config word, copies the class table into a character set, then adds the token
// strings to a token manager; later code gets at both through Sdp_AbnfEnvLocate. A nonzero
// iUseCount means both tables are complete.
#define SDP_LOG_ERR(...) Zos_LogNameStr("SDP", ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)

namespace {

uint32_t sdpCfgInit(void* pCfg)
{
    *static_cast<uint32_t*>(pCfg) = 0xFFFF;
    return 0;
}

// Null checks and resets let this run on a half-built environment, whichever table failed.
void removeTables(SDP_ABNF_ENV* env)
{
    if (env->pstTknMgr != nullptr) {
        Abnf_TknMgrDelete(env->pstTknMgr);
        env->pstTknMgr = nullptr;
    }
    if (env->pstChrset != nullptr) {
        Abnf_ChrsetDelete(env->pstChrset);
        env->pstChrset = nullptr;
    }
}

} // namespace

extern "C" SDP_ABNF_ENV* Sdp_AbnfEnvLocate(void)
{
    void* env = nullptr;
    if (Zos_SysEnvLocate(SDP_SYS_ID, &env) != 0) {
        return nullptr;
    }
    return static_cast<SDP_ABNF_ENV*>(env);
}

extern "C" uint32_t Sdp_AbnfInit(void)
{
    void* p = nullptr;
    if (Zos_SysEnvLocateNew(SDP_SYS_ID, &p) != 0 && Zos_SysEnvAttach(SDP_SYS_ID, sizeof(SDP_ABNF_ENV), &p) != 0) {
        SDP_LOG_ERR("sdp attach environment.");
        return 1;
    }
    SDP_ABNF_ENV* env = static_cast<SDP_ABNF_ENV*>(p);
    // Repeated calls end here; the count stays at 1, so one Sdp_AbnfDestroy undoes them together.
    if (env->iUseCount != 0) {
        return 0;
    }
    void* cfg = nullptr;
    if (Zos_SysCfgLocate(SDP_SYS_ID, &cfg) != 0 &&
        Zos_SysCfgAttach(SDP_SYS_ID, sizeof(uint32_t), sdpCfgInit, nullptr, &cfg) != 0) {
        SDP_LOG_ERR("sdp attach config.");
        Zos_SysEnvDetach(SDP_SYS_ID);
        return 1;
    }
    *static_cast<uint32_t*>(cfg) = 0xFFFF;

    env->pstChrset = Abnf_ChrsetCreate(1);
    if (env->pstChrset == nullptr || Abnf_ChrsetCopy(env->pstChrset, m_aiSdpChrTbl, 256) != 0) {
        removeTables(env);
        Zos_SysEnvDetach(SDP_SYS_ID);
        return 1;
    }
    // The second 1 makes lookups ignore case; the capacity equals the sum of the group sizes.
    env->pstTknMgr = Abnf_TknMgrCreate(1, 1, SDP_TKN_COUNT);
    if (env->pstTknMgr == nullptr) {
        SDP_LOG_ERR("create token manager fail.");
        removeTables(env);
        Zos_SysEnvDetach(SDP_SYS_ID);
        return 1;
    }
    for (uint16_t g = 0; g < SDP_TKN_GROUPS; ++g) {
        const SDP_TKN_GROUP& grp = m_astSdpTknGroups[g];
        for (uint16_t i = 0; i < grp.iCount; ++i) {
            // g becomes the token type and i its id: "IP6" is added as type 1, id 1.
            const char* t = grp.ppcTkns[i];
            if (Abnf_TknAdd(env->pstTknMgr, g, t, uint32_t(strlen(t)), i) != 0) {
                SDP_LOG_ERR("token manager add token fail.");
                removeTables(env);
                Zos_SysEnvDetach(SDP_SYS_ID);
                return 1;
            }
        }
    }
    env->iUseCount = 1;
    return 0;
}

extern "C" void Sdp_AbnfDestroy(void)
{
    SDP_ABNF_ENV* env = Sdp_AbnfEnvLocate();
    if (env == nullptr) {
        return;
    }
    if (env->iUseCount != 0) {
        removeTables(env);
        env->iUseCount = 0;
    }
    // Detached last, because the record holds the table pointers.
    Zos_SysEnvDetach(SDP_SYS_ID);
}
