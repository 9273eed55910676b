/* The client database: the client's own component "ZIZ" of the provisioning
 * store, one record per opened profile with the connection settings pushed
 * into the cloud session at start, the login preferences, the app's
 * extension parameters and up to six trusted certificates. Its persistent
 * fields are the rows of m_astZizProfDbSysTbl and m_astZizProfDbUsrTbl; host
 * maps, root certificate data, MTU size, agent call level, access type,
 * asynchronous DNS and the certificates live in memory only.
 *
 * The exported Ziz_CliDb* calls are in ziz/ziz.h; the resolver settings
 * they offer are the store's own (ziz/msp/msp.h).
 *
 * Threads: as the store, none of its own (the app's calling thread and the
 * UI task, one at a time). */
#ifndef WEXO_ZIZ_ZIZ_PROF_DB_H
#define WEXO_ZIZ_ZIZ_PROF_DB_H

#include <stdint.h>

#include "ziz/msp/msp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_PROF_DB_NAME "ZIZ"
#define ZIZ_PROF_DB_VERSION 5
#define ZIZ_PROF_EXT_NUM 64
#define ZIZ_PROF_CERT_NUM 6
#define ZIZ_PROF_SCRATCH_SIZE 4096

typedef struct tagZIZ_PROF_PAIR {
    char *pcName;
    char *pcValue;
} ST_ZIZ_PROF_PAIR;

typedef struct tagZIZ_PROF_DB {
    int32_t bReady;
    int32_t iVersion;
    int32_t bApplyChange;
    char *pcHttpProxy;
    char *pcAppVersion;
    char *pcHostMaps;
    char *pcRootDerData;
    uint32_t iFirstConnType;
    uint32_t iPathAlgoType;
    int32_t bSts;
    int32_t bAsyncDns;
    int32_t bAlwaysWorkMode;
    int32_t bForceLogin;
    int32_t bAlwaysTryAlive;
    int32_t bTlsOnly;
    int32_t iMtuSize;
    int32_t iAgentCallLevel;
    int32_t iAccessType;
    int32_t bRememberPwd;
    int32_t bAutoLogin;
    int32_t bUseClientProv;
    char *pcAvatar;
    char *pcCountryCode;
    ST_ZIZ_PROF_PAIR astExt[ZIZ_PROF_EXT_NUM];
    ST_ZIZ_PROF_PAIR astCert[ZIZ_PROF_CERT_NUM];
    char acScratch[ZIZ_PROF_SCRATCH_SIZE];
} ST_ZIZ_PROF_DB;

extern const ST_MSP_FIELD m_astZizProfDbSysTbl[];
extern const ST_MSP_FIELD m_astZizProfDbUsrTbl[];

/* 1 when the store refuses (a component "ZIZ" is attached already). */
uint32_t Ziz_ProfDbAttach(void);
uint32_t Ziz_ProfDbDetach(void);
/* Null when the component is not attached. */
ST_ZIZ_PROF_DB *Ziz_ProfDbLocate(void);
uint32_t Ziz_ProfDbInit(void *pData);
uint32_t Ziz_ProfDbBorn(void *pData, uint32_t bForce);
uint32_t Ziz_ProfDbApply(const char *pcName);
uint32_t Ziz_ProfDbDestroy(void *pData);

/* The raw statistics switch; 0 without component. */
int Ziz_CliDbGetStsEnableInner(void);
/* Hands every slot with a name and a certificate to the cloud session; 1
 * without component. */
uint32_t Ziz_ProfApplyTrustCert(void);

#ifdef __cplusplus
}
#endif

#endif
