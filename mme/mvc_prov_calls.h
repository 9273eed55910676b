/* The voice-channel calls the provisioning applies. The voice layer defines
 * them; until it is linked the core's weak stand-ins answer -24002 (layer not
 * started). */
#ifndef WEXO_MME_MVC_PROV_CALLS_H
#define WEXO_MME_MVC_PROV_CALLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int Mvc_DspSetAecMode(uint8_t ucMode);
int Mvc_DspSetAecEnable(int bOn);
int Mvc_DspSetAgcMode(uint8_t ucMode);
int Mvc_DspSetAgcEnable(int bOn);
int Mvc_DspSetAnrMode(uint8_t ucMode);
int Mvc_DspSetAnrEnable(int bOn);
int Mvc_RtcpEnableMux(uint32_t iStrmId, int bOn);
int Mvc_DspSetVadMode(uint32_t iStrmId, uint8_t ucMode);
int Mvc_DspSetVadEnable(uint32_t iStrmId, int bOn);
int Mvc_DspSetRxAgcMode(uint32_t iStrmId, uint8_t ucMode);
int Mvc_DspSetRxAgcTgt(uint32_t iStrmId, uint16_t wTarget);
int Mvc_DspSetRxAgcEnable(uint32_t iStrmId, int bOn);
int Mvc_DspSetRxAnrMode(uint32_t iStrmId, uint8_t ucMode);
int Mvc_DspSetRxAnrEnable(uint32_t iStrmId, int bOn);
int Mvc_TptEnableNack(uint32_t iStrmId, int bOn);

#ifdef __cplusplus
}
#endif

#endif
