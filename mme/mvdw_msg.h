/* The notices the video adapter's engine observers post to the "MVD" task:
 * their message types and the records they carry. Every record starts with
 * the event header (type, length, stream); the poster puts the engine
 * channel (or a capture or file-player id) in the stream word and the task
 * replaces it with the stream id. Words a record does not name are zero.
 *
 * Carriers: a data block is copied by the message; a heap object (malloc)
 * is owned by the task once posted and freed with free() after dispatch;
 * a post that fails frees its object at the poster. */
#ifndef WEXO_MME_MVDW_MSG_H
#define WEXO_MME_MVDW_MSG_H

#include <stddef.h>
#include <stdint.h>

#include "mme/mvd.h"

enum {
    MVDW_MSG_CODEC_ERROR = 0,
    MVDW_MSG_REC_SPLIT = 1,
    MVDW_MSG_CAPTURE_FR = 2,
    MVDW_MSG_CAPTURE_SIZE = 3,
    MVDW_MSG_RECV_CODEC = 4,
    MVDW_MSG_KEY_REQUEST = 5,
    MVDW_MSG_PLAY_BEGIN = 6,
    MVDW_MSG_PLAY_END = 7,
    MVDW_MSG_RECV_RATE = 8,
    MVDW_MSG_SEND_RATE = 9,
    MVDW_MSG_PROTECT_RATE = 10,
    MVDW_MSG_CPU_LOAD = 11,
    MVDW_MSG_SEND_SIZE = 12,
    MVDW_MSG_SVC_LEVEL = 13,
    MVDW_MSG_ROTATION = 14,
    MVDW_MSG_RENDER_FR = 15,
    MVDW_MSG_RENDER_DISCONT = 16,
    MVDW_MSG_SDES_NAME = 18,
    MVDW_MSG_FIRST_PACKET = 19,
    MVDW_MSG_RTP_TIMEOUT = 20,
    MVDW_MSG_RTP_RESTART = 21,
    MVDW_MSG_RTCP_RECEIVED = 22,
    MVDW_MSG_RTCP_TIMEOUT = 23,
    MVDW_MSG_RTCP_APP = 24,
    MVDW_MSG_RTP_EXT_APP = 26,
    MVDW_MSG_FIR_RATE = 27,
    MVDW_MSG_DECODE_DISCONT = 28,
    MVDW_MSG_REC_ERROR = 29,
    MVDW_MSG_REC_END = 30,
    MVDW_MSG_REQUEST_LEVEL = 32,
};

/* The 144-byte statistics record of messages 0, 8-13, 15, 16, 27 and 28;
 * each message fills its own words. */
typedef struct tagMVDW_EVNT_STAT {
    ST_MVD_EVNT stHdr;       /* words 0-2 */
    uint32_t dwValue;        /* 3: frame rate, or the packed layer rates */
    uint32_t dwInFrameRate;  /* 4 */
    uint32_t dwTmmbrKbps;    /* 5 */
    uint32_t dwTotalBitrate; /* 6 */
    uint32_t dwBitrate;      /* 7 */
    uint32_t dwFecBitrate;   /* 8 */
    uint32_t dwProtection;   /* 9 */
    uint32_t dwNackBitrate;  /* 10 */
    uint32_t dwLoad1;        /* 11 */
    uint32_t dwLoad2;        /* 12 */
    uint32_t dwWidth;        /* 13 */
    uint32_t dwHeight;       /* 14 */
    uint32_t dwAvgQp;        /* 15 */
    uint32_t dwRealQp;       /* 16 */
    uint32_t dwSliCount;     /* 17 */
    uint32_t dwKeyFrames;    /* 18 */
    uint32_t dwTargetBr;     /* 19 */
    uint32_t dwRsv20;
    uint32_t dwFirFlag;       /* 21 */
    uint32_t dwCount1;        /* 22 */
    uint32_t dwCount2;        /* 23 */
    uint32_t dwDiscontRate;   /* 24 */
    uint8_t aucLevels[4];     /* bytes 100-103 */
    uint8_t ucByte104;        /* the level count, or codec error detail */
    uint8_t aucRsv105[7];
    double dPsnr;             /* words 28-29 */
    uint32_t dwEncWidth;      /* 30 */
    uint32_t dwEncHeight;     /* 31 */
    uint32_t dwEncodeTime;    /* 32 */
    uint32_t dwDecodeTime;    /* 33 */
    uint32_t dwErrorValue;    /* 34 */
    uint32_t dwErrorClass;    /* 35 */
} ST_MVDW_EVNT_STAT;

/* Messages 5 and 19-23: the header alone (12 bytes). */

/* Messages 2 and 3 (32 bytes). */
typedef struct tagMVDW_EVNT_CAPTURE {
    ST_MVD_EVNT stHdr; /* message 2: frame rate in the stream word */
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwRsv;
    int64_t llCaptureId; /* words 6-7; the task swaps in the name pointer */
} ST_MVDW_EVNT_CAPTURE;

/* Message 4 (200 bytes). A payload name outside the codec table travels in
 * acName and the pointer is null: the task points it at its copy. */
typedef struct tagMVDW_EVNT_CODEC {
    ST_MVD_EVNT stHdr;
    uint32_t dwRsv3;
    uint32_t dwPayload;     /* 4 */
    uint32_t dwRsv5;
    const char *pcName;     /* 6-7 */
    uint32_t dwStartBitrate; /* 8, bit/s */
    uint32_t dwMaxFrameRate; /* 9 */
    uint32_t dwWidth;        /* 10 */
    uint32_t dwHeight;       /* 11 */
    char acName[32];         /* bytes 48-79 */
    uint8_t aucRsv[120];
} ST_MVDW_EVNT_CODEC;

/* Message 26 (28 bytes): RTP extension application data. */
#define MVDW_EXT_APP_MAX 10
typedef struct tagMVDW_EVNT_EXT_APP {
    ST_MVD_EVNT stHdr;
    uint8_t ucSubType;
    uint8_t ucLen; /* bytes carried, at most 10 */
    uint8_t aucData[MVDW_EXT_APP_MAX];
    uint32_t dwFlag;
} ST_MVDW_EVNT_EXT_APP;

/* Message 14 (28 bytes). */
typedef struct tagMVDW_EVNT_ROTATION {
    ST_MVD_EVNT stHdr;
    int32_t iValue1;
    int32_t iValue2;
    uint32_t dwQuarterTurns;
    uint32_t dwFlag;
} ST_MVDW_EVNT_ROTATION;

/* Message 18 (268 bytes): the name is not terminated. */
typedef struct tagMVDW_EVNT_SDES {
    ST_MVD_EVNT stHdr;
    uint8_t ucLen;
    uint8_t aucName[255];
} ST_MVDW_EVNT_SDES;

/* Message 24, heap object: this head, then the data. Words 0-1 are set by
 * the task. */
typedef struct tagMVDW_EVNT_RTCP_APP {
    ST_MVD_EVNT stHdr;
    uint8_t ucSubType;
    uint8_t ucRsv;
    uint16_t wLen;
    uint32_t dwName;
    uint32_t dwRsv;
    const uint8_t *pucData; /* null when wLen is 0 */
} ST_MVDW_EVNT_RTCP_APP;

/* Messages 6, 7, 29 and 30, heap objects: the name follows the head (at
 * byte 24 for message 6, 32 for the others). */
typedef struct tagMVDW_EVNT_FILE {
    ST_MVD_EVNT stHdr;
    int32_t iStatus; /* 7: the reason; 29, 30: the status */
    const char *pcName;
    int32_t iValue1;
    int32_t iValue2;
} ST_MVDW_EVNT_FILE;

/* Message 1, heap object: the three text pointers take the stream word's
 * place (words 2-7); the texts follow from byte 32. */
typedef struct tagMVDW_EVNT_SPLIT {
    uint32_t dwType;
    uint32_t dwLen;
    const char *apcText[3];
} ST_MVDW_EVNT_SPLIT;

/* Items of the application's layout callback (32 bytes). */
typedef struct tagMVD_LAYOUT_ITEM {
    int32_t iSrcId;
    int32_t iX, iY, iWidth, iHeight;
    int32_t iRsv;
    const char *pcName;
} ST_MVD_LAYOUT_ITEM;

/* Items of message 32 and the level-request callback (16 bytes); a request
 * of more is refused. */
#define MVDW_LEVEL_ITEM_MAX 1024
typedef struct tagMVD_LEVEL_ITEM {
    int32_t iSrcId;
    int32_t iLevel;
    const char *pcName;
} ST_MVD_LEVEL_ITEM;

static_assert(sizeof(ST_MVDW_EVNT_STAT) == 144 && offsetof(ST_MVDW_EVNT_STAT, aucLevels) == 100 &&
              offsetof(ST_MVDW_EVNT_STAT, dPsnr) == 112 && offsetof(ST_MVDW_EVNT_STAT, dwErrorClass) == 140);
static_assert(sizeof(ST_MVDW_EVNT_CAPTURE) == 32 && offsetof(ST_MVDW_EVNT_CAPTURE, llCaptureId) == 24);
static_assert(sizeof(ST_MVDW_EVNT_CODEC) == 200 && offsetof(ST_MVDW_EVNT_CODEC, pcName) == 24 &&
              offsetof(ST_MVDW_EVNT_CODEC, acName) == 48);
static_assert(sizeof(ST_MVDW_EVNT_EXT_APP) == 28 && offsetof(ST_MVDW_EVNT_EXT_APP, dwFlag) == 24);
static_assert(sizeof(ST_MVDW_EVNT_ROTATION) == 28 && sizeof(ST_MVDW_EVNT_SDES) == 268);
static_assert(sizeof(ST_MVDW_EVNT_RTCP_APP) == 32 && offsetof(ST_MVDW_EVNT_RTCP_APP, wLen) == 14 &&
              offsetof(ST_MVDW_EVNT_RTCP_APP, pucData) == 24);
static_assert(sizeof(ST_MVDW_EVNT_FILE) == 32 && offsetof(ST_MVDW_EVNT_FILE, pcName) == 16);
static_assert(sizeof(ST_MVDW_EVNT_SPLIT) == 32 && offsetof(ST_MVDW_EVNT_SPLIT, apcText) == 8);
static_assert(sizeof(ST_MVD_LAYOUT_ITEM) == 32 && offsetof(ST_MVD_LAYOUT_ITEM, pcName) == 24);
static_assert(sizeof(ST_MVD_LEVEL_ITEM) == 16);

/* Event 25, from the statistics timer: a direction's network quality level
 * changed (direction 1 sending, 2 receiving; level 0 to 5). */
#define MVDW_EVNT_NETW_QUALITY 25
typedef struct tagMVDW_EVNT_QUALITY {
    ST_MVD_EVNT stHdr;
    uint32_t dwDirection;
    uint32_t dwLevel;
} ST_MVDW_EVNT_QUALITY;
static_assert(sizeof(ST_MVDW_EVNT_QUALITY) == 20 && offsetof(ST_MVDW_EVNT_QUALITY, dwLevel) == 16);

#endif
