/* Media framework C API (Zez_*): logging and last error, threads and locks,
 * callback registries and frame/sample pipelines, device status and JSON
 * device events, picture conversion and snapshots, Kelvra quality events,
 * codec registry, and the device-control functions (zez/ios).
 *
 * Results: 0 or a negative code; the code's positive form becomes the calling
 * thread's last error (Zez_GetLastError). Frame and sample entries may be
 * called on any thread; registry changes wait for deliveries in flight. */
#ifndef WEXO_ZEZ_H
#define WEXO_ZEZ_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps the symbol exported even when the library is built with hidden visibility as the default. */
#define ZEZ_API __attribute__((visibility("default")))

/* Error codes. */
#define ZEZ_ERR_INVALID_ARG        (-10001)
/* Functions return the negative value, while the last error holds the positive one: -10003 is read
   back as 10003. */
#define ZEZ_ERR_NOT_SUPPORTED      (-10003)
#define ZEZ_ERR_NO_MEMORY          (-10004)
#define ZEZ_ERR_INVALID_JSON       (-10005)
#define ZEZ_ERR_KELVRA_FULL        (-10100)
#define ZEZ_ERR_KELVRA_NO_KEY      (-10103)
#define ZEZ_ERR_AUDIO_NOT_INIT     (-11001)
#define ZEZ_ERR_VIDEO_NOT_INIT     (-12000)
#define ZEZ_ERR_UNKNOWN_DEVICE     (-12002)
#define ZEZ_ERR_NULL_CAPTURE       (-12006)
#define ZEZ_ERR_CODEC_REGISTERED   (-12008)
#define ZEZ_ERR_BITMAP_FORMAT      (-12009)
#define ZEZ_ERR_PIXEL_FORMAT       (-12010)
#define ZEZ_ERR_CONVERSION         (-12011)
#define ZEZ_ERR_FOV                (-12012)
#define ZEZ_ERR_NO_RENDER          (-12025)
#define ZEZ_ERR_NO_RENDER_MAP      (-12029)
#define ZEZ_ERR_SNAPSHOT_BUSY      (-12037)
#define ZEZ_ERR_SCREEN_OS          (-12303)
#define ZEZ_ERR_AR_NOT_INIT        (-12306)
#define ZEZ_ERR_NO_ATTITUDE        (-12310)

/* ---- logging, last error, version (levels 0 debug .. 3 error) ---- */
typedef int (*ZezLogCallback)(int iLevel, const char *pcText);
/* The attribute makes the compiler check the values against the format. Text that comes from
   elsewhere belongs behind a "%s" or in Zez_Log, because a percent sign in pcFmt is read as a
   conversion. */
ZEZ_API int Zez_LogDebug(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
ZEZ_API int Zez_LogInfo(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
ZEZ_API int Zez_LogWarn(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
ZEZ_API int Zez_LogError(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* For wrappers that have their own variable arguments, as VTCodec_Log does. The caller starts and
   ends ap and must not read from it again after the call. */
ZEZ_API int Zez_LogV(int iLevel, const char *pcFmt, va_list ap);
ZEZ_API int Zez_Log(int iLevel, const char *pcText);
/* The callback has no user pointer, so it has to find its state by itself. Zez_LogGetCallback lets
   a caller remember the present one before replacing it. */
ZEZ_API int Zez_LogSetCallback(ZezLogCallback pfn);
ZEZ_API ZezLogCallback Zez_LogGetCallback(void);
ZEZ_API void Zez_LogSetLevel(int iLevel);
ZEZ_API void Zez_SetLastError(int iCode, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
/* Code buffer of 16 bytes, message buffer of 2048; either may be null. Reading clears. */
ZEZ_API int Zez_GetLastError(char *pcCode, char *pcMsg);
ZEZ_API const char *Zez_GetVersion(void);
ZEZ_API int Zez_GetApiLevel(void);
ZEZ_API const char *Zez_GetLibPath(void);
ZEZ_API void Zez_OnIntialize(void);
ZEZ_API void Zez_OnTerminate(void);

/* ---- threads and locks ---- */
ZEZ_API int Zez_StartThread(void *(*pfnRun)(void *), void *pArg);
ZEZ_API int Zez_SleepThread(int iMs);
/* Read-write locks. A handle that was never made or was deleted, a second
 * take of a lock the thread holds for writing (or for reading, to write), an
 * unlock of a lock the thread does not hold and the delete of a held lock
 * are refused with -10001 and the last error. */
ZEZ_API void *Zez_LockNew(void);
/* bShared nonzero takes the lock for reading, 0 for writing; Zez_Unlock takes the same flag. */
ZEZ_API int Zez_Lock(void *pLock, int bShared);
ZEZ_API int Zez_Unlock(void *pLock, int bShared);
ZEZ_API int Zez_LockDelete(void *pLock);

/* ---- Kelvra quality events ---- */
typedef void (*ZezKelvraEventCallback)(void *pKey, unsigned iCode, const char *pcExtend, int iLen);
ZEZ_API int Zez_KelvraIntialize(void);
ZEZ_API int Zez_KelvraTerminate(void);
/* ids[0] -1/-2: number event (values[1] code, values[2] extend info for -2);
 * else (id, value) pairs of single values 5 and 6. */
ZEZ_API int Zez_KelvraRecord(const int *piIds, const int *piValues, int iCount, int bDedup);
/* ids[0] -2: text event (texts[1] the code in decimal, texts[2] the text). */
ZEZ_API int Zez_KelvraRecordText(const int *piIds, const char *const *ppcValues, int iCount, int bDedup);
ZEZ_API int Zez_KelvraRecordEvent(int bEnable, int bHasExtend, int iCode, int iExtend, int bDedup);
ZEZ_API int Zez_KelvraRecordByDeviceId(const int *piIds, const int *piValues, int iCount, const char *pcDeviceId);
ZEZ_API int Zez_KelvraRegister(void);
ZEZ_API int Zez_KelvraDeregister(int iId);
/* Flags: bit 0 values, bit 1 events. The text stays valid until the next call. */
ZEZ_API const char *Zez_GetKelvraData(int iMaxSeverity, int iFlags, int iId);
/* pKey identifies the receiver; the two subscription calls below name it by the same key. */
ZEZ_API int Zez_KelvraSetCallback(void *pKey, ZezKelvraEventCallback pfn, int bAllErrors, int bAllWarnings);
ZEZ_API int Zez_KelvraSubscribeEvent(void *pKey, int iCode);
ZEZ_API int Zez_KelvraUnsubscribeEvent(void *pKey, int iCode);

/* ---- callback registries and pipelines ---- */
typedef enum {
    EN_ZEZ_STUB_CAPTURE = 0,
    EN_ZEZ_STUB_AUDIO_OUTPUT = 1,
    EN_ZEZ_STUB_AUDIO_INPUT = 2,
    EN_ZEZ_STUB_RENDER = 3,
    EN_ZEZ_STUB_SENSOR = 4,
    /* Not a kind but their number. A new kind takes the value 5 and moves this to 6; the existing
       values should stay as they are, since they are part of the interface. */
    EN_ZEZ_STUB_COUNT = 5
} EN_ZEZ_STUB_TYPE;

/* Flag bits of ZezVideoCaptureEncoder. */
#define ZEZ_ENCODER_FLAG_LAST_NAL (1ull << 16)
/* Test single bits with a mask, not by comparing the whole field: a last unit of a key frame can
   carry both flags, 0x1010000. */
#define ZEZ_ENCODER_FLAG_KEY      (1ull << 24)

typedef struct {
    void *pvCodec;
    uint32_t iReserved;
    uint32_t iLength; /* data length in bytes */
    uint64_t iFlags;
    uint16_t iExtra;
} ZezVideoCaptureEncoder;

typedef struct {
    /* Tells which of the readings below are filled: 0x13 means gravity, acceleration and
       brightness together. Look at the bit before using a value, as 0 is also a possible reading. */
    uint32_t types; /* bit 0 gravity, bit 1 acceleration, bit 4 brightness */
    uint32_t timeStampMs;
    float gravity[3];
    float acceleration[3];
    float rotationRate[3];
    float pitch, roll, yaw;
    float brightness;
} ZezSensorData;

/* Width and height are passed by pointer and the picture is writable, so a callback can alter
   them, unlike the padding, which it only gets to know. */
typedef void (*ZezVideoCaptureCallback)(void *pUser, const char *pcId, int iFace, int iRotation, int iAngle,
                                        int *piWidth, int *piHeight, int iPadWidth, int iPadHeight,
                                        unsigned char *pcPicture, ZezVideoCaptureEncoder *pEncoder);
typedef int (*ZezVideoRenderCallback)(void *pUser, const char *pcId, int iSourceType, int iAngle, int iMirror,
                                      int *piWidth, int *piHeight, unsigned char *pcPicture, unsigned long iTimestamp);
typedef void (*ZezAudioInputCallback)(void *pUser, const char *pcId, int iRate, int iChannels,
                                      unsigned char *pcSamples, int iLen, int *piLevel, int iPlayDelay,
                                      int iRecDelay, int iClockDrift);
typedef int (*ZezAudioOutputCallback)(void *pUser, const char *pcId, int iRate, int iChannels,
                                      unsigned char *pcBuf, int iLen);
typedef void (*ZezSensorCallback)(void *pUser, const ZezSensorData *pData);
/* Works on 16-bit samples in place and has no user pointer. */
typedef int (*ZezAudioOutputFilter)(const char *pcId, int iRate, int iChannels, short *psBuf, int iLen);

/* Removal takes only pUser, so that pointer is the registration's identity; two registrations of
   one kind need different pointers. Since removal waits for deliveries in flight, the object
   behind pUser can be freed afterwards. For the same reason, do not call it while holding a lock
   that the callback also takes. */
ZEZ_API int Zez_VideoCaptureAddCallback(void *pUser, ZezVideoCaptureCallback pfn);
ZEZ_API int Zez_VideoCaptureRemoveCallback(void *pUser);
ZEZ_API int Zez_AudioOutputAddCallback(void *pUser, ZezAudioOutputCallback pfn);
ZEZ_API int Zez_AudioOutputRemoveCallback(void *pUser);
ZEZ_API int Zez_AudioInputAddCallback(void *pUser, ZezAudioInputCallback pfn);
ZEZ_API int Zez_AudioInputRemoveCallback(void *pUser);
ZEZ_API int Zez_VideoRenderAddCallback(void *pUser, ZezVideoRenderCallback pfn);
ZEZ_API int Zez_VideoRenderAddCallbackAtTop(void *pUser, ZezVideoRenderCallback pfn);
ZEZ_API int Zez_VideoRenderRemoveCallback(void *pUser);
ZEZ_API int Zez_SensorAddCallback(void *pUser, ZezSensorCallback pfn);
ZEZ_API int Zez_SensorRemoveCallback(void *pUser);

/* Entry for captured pictures, for instance from the synthetic camera's own thread. Compared with
   the callback, it lacks pUser and the padding size, which are added on the way. */
ZEZ_API void Zez_OnVideoCapture(const char *pcId, int iFace, int iRotation, int iAngle, int *piWidth, int *piHeight,
                                unsigned char *pcPicture, ZezVideoCaptureEncoder *pEncoder);
/* Annex B means that each unit follows a start code, 00 00 01 or 00 00 00 01. Units from the
   hardware encoder table have none and do not fit here as they are. */
ZEZ_API void Zez_OnH264AnnexBCapture(const char *pcId, int iFace, int iRotation, int iAngle, int *piWidth,
                                     int *piHeight, unsigned char *pcStream, ZezVideoCaptureEncoder *pEncoder);
ZEZ_API void Zez_OnVideoRender(const char *pcId, int iSourceType, int iAngle, int iMirror, int *piWidth,
                               int *piHeight, unsigned char *pcPicture, unsigned long iTimestamp);
ZEZ_API void Zez_SetPaddingSize(int iWidth, int iHeight);
ZEZ_API void Zez_OnSensorData(const ZezSensorData *pData);
ZEZ_API int Zez_SensorDataGetAttitude(const ZezSensorData *pData, float *pfTilt, float *pfSecond, float *pfRotation);
ZEZ_API int Zez_VideoCaptureListenRotation(int iMask, int iAngle);
ZEZ_API int Zez_VideoRenderListenRotation(int iMask, int iAngle);
ZEZ_API void Zez_OnDeviceRotation(int iOrientation);
ZEZ_API int Zez_VideoScreenOrientation(int iOrientation);
ZEZ_API int Zez_VideoCaptureOrientation(void);
ZEZ_API int Zez_VideoRenderOrientation(void);
ZEZ_API int Zez_DeviceOrientation(void);

ZEZ_API int Zez_OnAudioInput(const char *pcId, int iRate, int iChannels, unsigned char *pcSamples, int iLen,
                             int *piLevel, int iPlayDelay, int iRecDelay, int iClockDrift);
ZEZ_API int Zez_OnAudioOutput(const char *pcId, int iRate, int iChannels, unsigned char *pcBuf, int iLen);
ZEZ_API void Zez_AudioOutputSetFilter(ZezAudioOutputFilter pfn);
ZEZ_API int Zez_AudioInputSetAIDenoise(int iMode);
ZEZ_API int Zez_AudioloopbackStart(void *pUser);
ZEZ_API int Zez_AudioloopbackStop(void *pUser);
ZEZ_API int Zez_AudioLoopBackSetWeight(double dWeight);
ZEZ_API double Zez_AudioLoopBackGetWeight(void);

/* ---- device status and JSON device events ---- */
typedef int (*ZezEventListener)(int iCode, const char *pcJson, int iLen);
ZEZ_API int Zez_AudioSetListener(ZezEventListener pfn);
ZEZ_API int Zez_VideoSetListener(ZezEventListener pfn);
ZEZ_API const char *Zez_GetEventName(int iCode);
ZEZ_API int Zez_AudioInputRequestStart(const char *pcId, int iRate, int iChannels, int iAec, int iAgc);
ZEZ_API int Zez_AudioInputRequestStop(const char *pcId);
ZEZ_API int Zez_AudioOutputRequestStart(const char *pcId, int iRate, int iChannels);
ZEZ_API int Zez_AudioOutputRequestStop(const char *pcId);
ZEZ_API int Zez_VideoCaptureRequestStart(const char *pcId, int iWidth, int iHeight, int iFps);
ZEZ_API int Zez_VideoCaptureRequestChange(const char *pcId, int iWidth, int iHeight, int iFps);
ZEZ_API int Zez_VideoCaptureRequestStop(const char *pcId);
ZEZ_API int Zez_VideoRenderRequestAdd(const char *pcId, int iSourceType, int iWidth, int iHeight);
ZEZ_API int Zez_AudioInputStateChanged(const char *pcId, int iState);
ZEZ_API int Zez_AudioOutputStateChanged(const char *pcId, int iState);
ZEZ_API int Zez_VideoCaptureStateChanged(const char *pcId, int iState);
ZEZ_API int Zez_OnVideoCaptureStatus(const char *pcId, int iExposure, int iBrightness, int iBacklight);
/* iWindow is as wide as a pointer, so a window handle fits without being cut on 64-bit systems. */
ZEZ_API int Zez_OnVideoRenderDidReceived(const char *pcId, intptr_t iWindow, int iWidth, int iHeight, int iAngle);
ZEZ_API int Zez_OnVideoRenderDidStarted(const char *pcId, intptr_t iWindow, int iWidth, int iHeight, int iAngle);
ZEZ_API int Zez_OnVideoRenderDidResized(const char *pcId, intptr_t iWindow, int iWidth, int iHeight, int iAngle);
ZEZ_API int Zez_OnVideoRenderRequestRemove(const char *pcId, intptr_t iWindow);
ZEZ_API int Zez_OnVideoRenderDidMatch(const char *pcId, intptr_t iWindow, int iMatching);
ZEZ_API int Zez_BeautyInitError(const char *pcText);
ZEZ_API int Zez_VideoOnPermissionGranted(const char *pcText);
ZEZ_API int Zez_OnVideoErrorOccurred(int iNumber, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
/* Takes finished strings, where the function above formats its text printf-style. */
ZEZ_API int Zez_OnVideoErrorOccurred2(int iNumber, const char *pcType, const char *pcDetail);
ZEZ_API int Zez_OnAudioErrorOccurred(int iNumber, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
ZEZ_API void Zez_OnVideoCaptureDidStop(const char *pcId);
ZEZ_API void Zez_OnAudioOutputDidStop(const char *pcId);
ZEZ_API void Zez_OnAudioInputDidStop(const char *pcId);

/* ---- picture conversion (formats 1..15; 16 RGBA for bitmaps) ---- */
enum {
    /* The numbers are part of the interface and must not change: the hardware coders pass a bare
       14 for NV12. */
    ZEZ_FMT_I420 = 1, ZEZ_FMT_YV12 = 2, ZEZ_FMT_RGB24 = 3, ZEZ_FMT_ABGR = 4, ZEZ_FMT_ARGB = 5,
    ZEZ_FMT_ARGB4444 = 6, ZEZ_FMT_RGB565 = 7, ZEZ_FMT_ARGB1555 = 8, ZEZ_FMT_YUY2 = 9, ZEZ_FMT_YV12B = 10,
    ZEZ_FMT_UYVY = 11, ZEZ_FMT_MJPG = 12, ZEZ_FMT_NV21 = 13, ZEZ_FMT_NV12 = 14, ZEZ_FMT_BGRA = 15,
    ZEZ_FMT_RGBA = 16
};

/* Carries no buffer length, so pcData has to cover the whole picture, for example 460800 bytes at
   640x480. */
typedef struct {
    unsigned char *pcData;
    int iWidth;
    int iHeight;
    int iAngle;
} ZezI420Image;

typedef struct {
    int iYaw, iPitch, iRoll, iFov;
    int iOutWidth, iOutHeight;
    int iUnused;
    /* Room for 515 characters and the terminator; longer ids do not fit. */
    char acRenderId[516];
} ZezEtrParam;

/* Returns 0 on success. piWidth and piHeight go in and out: the hardware decoder sets them to the
   source size and afterwards reads the resulting size from them. The function is not told how
   large pcDst is, so the caller must size it beforehand. */
ZEZ_API int Zez_ConvertToI420(unsigned char *pcDst, int iFormat, const unsigned char *pcSrc, int iSrcSize,
                              int iSrcWidth, int iSrcHeight, int iCropX, int iCropY, int *piWidth, int *piHeight,
                              int iRotation);
/* Neither buffer's length is passed; pcDst must hold an I420 picture of the target size. */
ZEZ_API int Zez_ScaleI420(const unsigned char *pcSrc, int iSrcWidth, int iSrcHeight, unsigned char *pcDst,
                          int iDstWidth, int iDstHeight);
/* Format 12 (JPEG) writes at most iDstStride bytes when iDstStride > 0, else width*height*3/2. */
ZEZ_API int Zez_ImageFromI420(unsigned char *pcDst, int iFormat, int iDstStride, const unsigned char *pcSrc,
                              int iWidth, int iHeight);
/* There is no stride, so the output is packed. For format 14 the hardware encoder relies on luma
   rows of iWidth bytes followed directly by the interleaved chroma, and it takes a negative result
   as failure. */
ZEZ_API int Zez_ConvertFromI420(unsigned char *pcDst, int iFormat, const unsigned char *pcSrc, int iWidth, int iHeight);
ZEZ_API int Zez_ImageFromYV12(unsigned char *pcDst, int iFormat, int iDstStride, const unsigned char *pcSrc,
                              int iWidth, int iHeight);
/* YV12 differs from I420 only in its chroma order, V before U; using the wrong variant swaps the
   colours. */
ZEZ_API int Zez_ConvertFromYV12(unsigned char *pcDst, int iFormat, const unsigned char *pcSrc, int iWidth, int iHeight);
ZEZ_API int Zez_MirrorI420UpDown(const unsigned char *pcSrc, unsigned char *pcDst, int iWidth, int iHeight);
/* iStride counts bytes per row and may exceed the pixels: 100 RGBA pixels need 400 bytes, and rows
   can be padded beyond that. */
ZEZ_API int Zez_BitmapFromI420(unsigned char *pcBitmap, int iStride, int iBmpWidth, int iBmpHeight, int iFormat,
                               ZezI420Image *pImage, int iX, int iY, int iAlign);
ZEZ_API int Zez_BitmapToI420(unsigned char *pcBitmap, int iStride, int iBmpWidth, int iBmpHeight, int iFormat,
                             ZezI420Image *pImage, int iX, int iY, int iAlign);
ZEZ_API int Zez_ResetEtrParam(ZezEtrParam *pParam, const char *pcRenderId);
ZEZ_API int Zez_ParseETRJson(const char *pcJson, ZezEtrParam *pParam);
ZEZ_API int Zez_ConvertETR(void);
/* %d, %ld, %f, %s (a width as in "%63s" bounds the copy; bare %s copies at most 255). */
ZEZ_API int Zez_ScanfJson(const char *pcJson, const char *pcFmt, ...);

/* ---- codec registry ---- */
typedef struct ZezCodec ZezCodec;
/* A plain int whose meaning belongs to the codec class; the hardware coders' values are listed in
   zez/ios/zez_vt_codec.h. */
typedef int ZezCodecKey;
/* iTag is the value given to doit for the frame, and bLast marks its final piece. Copy the data if
   it is needed later: the hardware coders pass pointers into buffers that are reused or released
   after the call. They also call it from the session's thread, not from the thread that called
   doit. */
typedef void (*ZezCodecOutput)(void *pUser, const unsigned char *pcData, unsigned iLen, uintptr_t iTag, int bLast);
/* One table serves many handles: create makes one, reset configures it, doit feeds it and destroy
   ends it. Handles are untyped, so each must go back only to the table that made it; the hardware
   tables cast it without a check. */
typedef struct {
    /* Returns null if the name is not supported. The hardware tables read the codec type from
       pcName, so pass the full name under which the class was found. */
    void *(*create)(const char *pcName, ZezCodecOutput pfnOutput, void *pUser);
    /* For the hardware decoder, bLast nonzero ends a picture and starts the decoding; earlier
       units are only collected. */
    int (*doit)(void *pHandle, const unsigned char *pcData, unsigned iLen, unsigned iValue, uintptr_t iTag, int bLast);
    /* A null pConfig ends the session in the hardware coders and keeps the handle usable for a
       later reset. */
    int (*reset)(void *pHandle, const ZezCodec *pConfig);
    int (*set)(void *pHandle, ZezCodecKey iKey, const void *pValue, int iSize);
    /* The hardware coders write a 32-bit integer without looking at iSize, so pValue needs room
       for four bytes. */
    int (*get)(void *pHandle, ZezCodecKey iKey, void *pValue, int iSize);
    int (*destroy)(void *pHandle);
} ZezCodecClass;

/* The same table may stand under several names, as the hardware coders do for H.264 and H.265.
   Their tables have static storage and so stay valid after registration. */
ZEZ_API int Zez_CodecRegister(const char *pcName, const ZezCodecClass *pClass);
ZEZ_API const ZezCodecClass *Zez_CodecGetClass(const char *pcName);
ZEZ_API int Zez_CodecGetList(const char **ppcNames, int *piCount);

#ifdef __cplusplus
}
#endif

#endif
