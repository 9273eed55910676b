/* System time: seconds since the epoch, a monotonic high-resolution stamp,
 * the broken-down local time record and the time patterns by which times
 * are printed and parsed ("YYYY", "YY", "MM", "DD", "hh", "mm", "ss", "fff",
 * "TZN", "TZD", "TZ"; any other character stands for itself). */
#ifndef ZOS_TIME_H
#define ZOS_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_TIME_DEFAULT_PATTERN "YYYY-MM-DDThh:mm:ssTZD"

typedef struct tagZOS_SYS_TIME {
    uint16_t wYear;
    uint8_t ucMonth;   /* 1 to 12 */
    uint8_t ucDay;     /* 1 to 31 */
    uint8_t ucWeekDay; /* 0 = Sunday */
    uint8_t ucHour;
    uint8_t ucMinute;
    uint8_t ucSecond;  /* 0 to 60 */
    uint32_t iMilliSecond;
    int32_t iTimeZone; /* seconds west of UTC: -28800 for UTC+8 */
} ST_ZOS_SYS_TIME;

int64_t Zos_Time(int64_t *pllTime);
/* Monotonic nanoseconds, for measuring intervals and driving ticks. */
int64_t Zos_GetHrTime(void);
uint32_t Zos_SysTime(ST_ZOS_SYS_TIME *pstTime);
uint32_t Zos_Time2SysTime(int64_t llTime, ST_ZOS_SYS_TIME *pstTime);
uint32_t Zos_Time2SysTimeU(int64_t llTime, ST_ZOS_SYS_TIME *pstTime);
uint32_t Zos_SysTime2Time(const ST_ZOS_SYS_TIME *pstTime, int64_t *pllTime);
uint32_t Zos_SysTime2StrX(char *pcBuf, uint32_t iSize, const char *pcPattern,
                          const ST_ZOS_SYS_TIME *pstTime);
/* Per-thread 128-byte buffer; "NA" on failure. */
const char *Zos_SysTime2Str(const char *pcPattern, const ST_ZOS_SYS_TIME *pstTime);
uint32_t Zos_Str2SysTime(const char *pcPattern, const char *pcText, uint32_t iLen,
                         ST_ZOS_SYS_TIME *pstTime);
const char *Zos_TzOffset2Name(int32_t iOffset);
int32_t Zos_TzName2Offset(const char *pcName, uint32_t iLen);
uint32_t Zos_TimeInit(void);
void Zos_TimeDestroy(void);

#ifdef __cplusplus
}
#endif

#endif
