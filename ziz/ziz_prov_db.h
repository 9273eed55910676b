/* The provisioning database: the client's device-wide settings (last
 * profile, temporary and ring folders, service and test switches, the media
 * engine's log level, the cloud client's TCP mode, statistics counters and a
 * free list of named extension parameters), kept in the client environment,
 * loaded from "provisions.xml" in the profiles folder by Ziz_ProvDbLoad and
 * written back, as a whole and through the safe save, after every change,
 * with dated backups of the previous file when the configuration asks for
 * them (Ziz_ProvCfgSetBackupFileSize).
 *
 * The exported settings, extension parameters and Ziz_ProvCfg* calls are in
 * ziz/ziz.h.
 *
 * Threads: no lock; the client's threads (the app's calling thread and the
 * UI task), one at a time. Every setter writes the file synchronously. */
#ifndef WEXO_ZIZ_ZIZ_PROV_DB_H
#define WEXO_ZIZ_ZIZ_PROV_DB_H

#include <stdint.h>

#include "util/xml/xml.h"
#include "ziz/ziz_env.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_PROVDB_FILE "provisions.xml"
#define ZIZ_PROVDB_ROOT "TERMINAL"
#define ZIZ_PROVDB_DFT_DIR "profiles"
#define ZIZ_PROVDB_DFT_REALM "wexo.invalid"
#define ZIZ_PROVDB_DFT_PROXY "192.0.2.12"

struct tagSAXX_ACT;
struct tagZOS_DBUF;

/* Makes the record once (memory buffer, extension list, backup list with
 * the configured count). */
uint32_t Ziz_ProvDbInit(ST_ZIZ_PROVDB_ENV *pstDb);
uint32_t Ziz_ProvDbDestroy(ST_ZIZ_PROVDB_ENV *pstDb);
uint32_t Ziz_ProvDbBorn(void);
/* "profiles" for a null or empty folder, made when missing; the defaults
 * are written when the file is missing. 1 when the file does not parse
 * (the record keeps its values and the file is not rewritten). */
uint32_t Ziz_ProvDbLoad(const char *pcDir);
/* With a backup of the current file first; FlushX without. 0 without a file
 * path yet; 1 when the file could not be written. */
uint32_t Ziz_ProvDbFlush(void);
uint32_t Ziz_ProvDbFlushX(void);
uint32_t Ziz_ProvDbLoadBody(struct tagSAXX_ACT *pstAct, const ST_ZOS_USTR *pstName, XML_ATTR_LST *pstAttrs);
uint32_t Ziz_ProvDbLoadExtn(struct tagSAXX_ACT *pstAct, const ST_ZOS_USTR *pstName, XML_ATTR_LST *pstAttrs);
uint32_t Ziz_ProvDbFlushBody(ST_ZIZ_PROVDB_ENV *pstDb, struct tagZOS_DBUF *pstBuf);
uint32_t Ziz_ProvDbFlushExtn(ST_ZIZ_PROVDB_ENV *pstDb, struct tagZOS_DBUF *pstBuf);
uint32_t Ziz_ProvFileBackup(ST_ZIZ_PROVDB_ENV *pstDb);

/* Used when the client starts the media layer. */
int Ziz_ProvDbGetMmeDumpDbgInner(void);
int Ziz_ProvDbGetMmeLogLevelInner(void);
int Ziz_ProvDbSetMmeLogLevelInner(int iLevel);

#ifdef __cplusplus
}
#endif

#endif
