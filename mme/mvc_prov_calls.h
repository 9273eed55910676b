/* The voice-channel calls the provisioning applies: declared with the voice
 * channels' C interface. */
#ifndef WEXO_MME_MVC_PROV_CALLS_H
#define WEXO_MME_MVC_PROV_CALLS_H

#include "mme/mvc.h"

#endif
