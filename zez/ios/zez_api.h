/* Device-control functions of the media framework: each calls the platform
 * device facade, writes one call line "%d=%s(...)", sets the last error on a
 * negative result and records quality events where noted. Any thread. While
 * the devices are initialised, JSON device events become app notifications
 * (names below) posted on the main queue. */
#ifndef WEXO_ZEZ_IOS_API_H
#define WEXO_ZEZ_IOS_API_H

#include "zez/zez.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Notification names and keys. */
ZEZ_API extern const char *const ZezAudioDeviceVoice;
ZEZ_API extern const char *const ZezAudioError;
ZEZ_API extern const char *const ZezVideoError;
ZEZ_API extern const char *const ZezVideoScreen;
ZEZ_API extern const char *const ZezRender;
ZEZ_API extern const char *const ZezVideoRenderDidReceive;
ZEZ_API extern const char *const ZezVideoRenderDidStart;
ZEZ_API extern const char *const ZezVideoErrorOccurred;
ZEZ_API extern const char *const ZezAudioErrorOccurred;
ZEZ_API extern const char *const ZezAudioInterrupted;
ZEZ_API extern const char *const ZezAudioDidResume;
ZEZ_API extern const char *const ZezAudioSessionMode;
ZEZ_API extern const char *const ZezAudioInputVolume;
ZEZ_API extern const char *const ZezAudioOutputVolume;

/* Notification name of an event code, or null when the event posts nothing. */
ZEZ_API const char *Zez_EventNotificationName(int iCode);

typedef struct {
    int iWidth, iHeight, iFps;
} ZezCaptureCaps;

ZEZ_API int Zez_AudioInitialize(void *pOpaque);
ZEZ_API int Zez_AudioTerminate(void);
ZEZ_API int Zez_VideoInitialize(void *pOpaque);
ZEZ_API int Zez_VideoTerminate(void);
ZEZ_API int Zez_AudioSetup(void);
ZEZ_API int Zez_AudioInit(void);
ZEZ_API int Zez_AudioDispose(void);
ZEZ_API int Zez_AudioUnitStart(void);
ZEZ_API int Zez_AudioUnitStop(void);
ZEZ_API int Zez_AudioSessionSetMode(uint32_t iMode);
ZEZ_API int Zez_AudioInputGetCount(void);
ZEZ_API int Zez_AudioOutputGetCount(void);
/* Name buffers hold 512 bytes each. */
ZEZ_API int Zez_AudioInputGetName(int iIndex, char *pcId, char *pcName);
ZEZ_API int Zez_AudioOutputGetName(int iIndex, char *pcId, char *pcName);
ZEZ_API int Zez_AudioInputStart(const char *pcId, int iRate, int iChannels, int iAec, int iAgc);
ZEZ_API int Zez_AudioInputStop(const char *pcId);
ZEZ_API int Zez_AudioInputStopAll(void);
ZEZ_API int Zez_AudioOutputStart(const char *pcId, int iRate, int iChannels);
ZEZ_API int Zez_AudioOutputStop(const char *pcId);
ZEZ_API int Zez_AudioOutputStopAll(void);
ZEZ_API int Zez_CameraGetCount(void);
ZEZ_API int Zez_WindowGetCount(void);
ZEZ_API int Zez_DesktopGetCount(void);
ZEZ_API int Zez_CameraGetName(int iIndex, char *pcId, char *pcName);
ZEZ_API int Zez_DesktopGetName(int iIndex, char *pcId, char *pcName);
ZEZ_API int Zez_WindowGetName(int iIndex, char *pcId, char *pcName);
ZEZ_API int Zez_VideoCaptureGetOrient(const char *pcId, int *piFace, int *piAngle);
ZEZ_API int Zez_VideoCaptureStart(const char *pcId, int iWidth, int iHeight, int iFps);
ZEZ_API int Zez_DesktopCaptureStart(const char *pcId, int iFps, int iTop, int iBottom, int iLeft, int iRight);
ZEZ_API int Zez_VideoCaptureStop(const char *pcId);
ZEZ_API int Zez_VideoCaptureStopAll(void);
ZEZ_API int Zez_VideoCaptureGetCapability(const char *pcId, ZezCaptureCaps *pCaps, int *piCount);
ZEZ_API int Zez_VideoSnapshot(const char *pcRenderId, int iWidth, int iHeight, const char *pcFile);
ZEZ_API int Zez_VideoCaptureFace(const char *pcId, int iFace);
ZEZ_API int Zez_VideoCaptureRotate(const char *pcId, int iAngle);
ZEZ_API int Zez_DesktopCaptureExcludeWindow(const char *pcId, const void *pWindows, int iCount);
ZEZ_API int Zez_VideoCaptureEffect(int iType, const char *pcJson);
ZEZ_API int Zez_VideoCaptureHandleFocusMetering(const char *pcRenderId, void *pView, float fX, float fY);
ZEZ_API int Zez_VideoCaptureHandleFocusWithLensPosition(const char *pcId, float fPos);
ZEZ_API int Zez_VideoCaptureHasFlash(const char *pcId);
ZEZ_API int Zez_VideoCaptureSetFlash(const char *pcId, int bOn);
ZEZ_API int Zez_VideoCaptureGetMinMaxExposureCompensation(const char *pcId, int *piMin, int *piMax);
ZEZ_API int Zez_VideoCaptureSetExposureCompensation(const char *pcId, float fBias);
ZEZ_API int Zez_VideoCaptureGetMinMaxZoom(const char *pcId, float *pfMin, float *pfMax, float *pfThreshold);
ZEZ_API int Zez_VideoCaptureSetZoom(const char *pcId, float fZoom);
ZEZ_API int Zez_VideoRenderStart(void *pView, int iType);
ZEZ_API int Zez_VideoRenderStop(void *pView);
ZEZ_API int Zez_VideoRenderRemoveAll(void *pView);
ZEZ_API int Zez_VideoRenderAdd(void *pView, const char *pcRenderId, int iZOrder, int iFullMode);
ZEZ_API int Zez_VideoRenderReplace(void *pView, const char *pcRenderId, const char *pcReplacer);
ZEZ_API int Zez_VideoRenderRemove(void *pView, const char *pcRenderId);
ZEZ_API int Zez_VideoRenderMove(void *pView, const char *pcRenderId, float fLeft, float fTop, float fRight, float fBottom);
ZEZ_API int Zez_VideoRenderMirror(void *pView, const char *pcRenderId, int iMirror);
ZEZ_API int Zez_VideoRenderFreeze(void *pView, const char *pcRenderId, int bEnable);
ZEZ_API int Zez_VideoRenderMatch(void *pView, const char *pcRenderId, int iMatch, const char *pcJson);
ZEZ_API int Zez_VideoRenderEffect(void *pView, const char *pcRenderId, int iEffect, const char *pcJson);
ZEZ_API int Zez_VideoRenderRotate(void *pView, int iOrient);
ZEZ_API int Zez_SensorInitialize(void *pOpaque);
ZEZ_API int Zez_SensorTerminate(void);
ZEZ_API int Zez_SensorStop(void);
ZEZ_API int Zez_SensorGetTypes(uint32_t *piTypes);
ZEZ_API int Zez_SensorStart(uint32_t iTypes, uint32_t iMode);
ZEZ_API int Zez_ARInit(void);
ZEZ_API int Zez_ARTerm(void);
ZEZ_API int Zez_ARCaptureStop(void);
ZEZ_API int Zez_ARCaptureStart(void *p);
ZEZ_API int Zez_ARSetBackgroundImage2(void *p);
ZEZ_API int Zez_ARSetBackgroundImage(const char *pcImage, int iWidth, int iHeight);
ZEZ_API int Zez_ScreenAppExStart(const char *pcId, int iFps, const char *pcGroup, const char *pcExtension);
ZEZ_API int Zez_ScreenAppExStart2(const char *pcId, int iFps, const char *pcGroup, const char *pcExtension,
                                  int bCaptureAudio);
ZEZ_API int Zez_ScreenAppExStop(void);
ZEZ_API int Zez_BeautyStrength(int iStrength, int iHue, int iSat, int iSmooth, int iFilter, int iWhiten, int iRed);
ZEZ_API int Zez_BeautyFilterSelect(int iFilter);
ZEZ_API int Zez_BeautyEffect(const char *pcCaptureId, int iType, const char *pcJson, int iWidth, int iHeight);

#ifdef __cplusplus
}
#endif

#endif
