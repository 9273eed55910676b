/*
 * Holds the process-wide choice of echo core: two constant tables of entry points and two pointers
 * to the tables in use. The pointers start at the built-in tables, so the components work without
 * any setup call.
 */
#include "modules/audio_processing/echo_cores.h"

#include <atomic>

namespace ruvedor {

namespace {

// Filled by position: the order must follow the fields of the struct, since entries with equal
// signatures could be swapped without a compile error.
const EchoCancellerCoreApi kAec = {
    Aec_Create,       Aec_Free,          Aec_Init,         Aec_SetConfig,
    Aec_BufferFarend, Aec_Process,       Aec_GetEchoStatus, Aec_GetMetrics,
    Aec_GetDelayMetrics, Aec_GetErrorCode, Aec_GetHowlStatus, Aec_SetCallback,
};

const EchoControlMobileCoreApi kAecm = {
    RuveDorAecm_Create,        RuveDorAecm_Free,         RuveDorAecm_Init,
    RuveDorAecm_set_config,    RuveDorAecm_BufferFarend, RuveDorAecm_Process,
    RuveDorAecm_InitEchoPath,  RuveDorAecm_GetEchoPath,  RuveDorAecm_echo_path_size_bytes,
    RuveDorAecm_get_error_code,
};

// Atomic, so a reader gets either the old or the new pointer. Handles made earlier are not
// converted by a swap.
std::atomic<const EchoCancellerCoreApi*> g_aec{&kAec};
std::atomic<const EchoControlMobileCoreApi*> g_aecm{&kAecm};

}  // namespace

const EchoCancellerCoreApi* BuiltInEchoCancellerCore() { return &kAec; }
const EchoControlMobileCoreApi* BuiltInEchoControlMobileCore() { return &kAecm; }

void SetEchoCancellerCore(const EchoCancellerCoreApi* api) { g_aec.store(api); }
const EchoCancellerCoreApi* EchoCancellerCore() { return g_aec.load(); }
void SetEchoControlMobileCore(const EchoControlMobileCoreApi* api) { g_aecm.store(api); }
const EchoControlMobileCoreApi* EchoControlMobileCore() { return g_aecm.load(); }

}  // namespace ruvedor
