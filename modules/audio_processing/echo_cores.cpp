#include "modules/audio_processing/echo_cores.h"

#include <atomic>

namespace ruvedor {

namespace {
std::atomic<const EchoCancellerCoreApi*> g_aec{nullptr};
std::atomic<const EchoControlMobileCoreApi*> g_aecm{nullptr};
}  // namespace

void SetEchoCancellerCore(const EchoCancellerCoreApi* api) { g_aec.store(api); }
const EchoCancellerCoreApi* EchoCancellerCore() { return g_aec.load(); }
void SetEchoControlMobileCore(const EchoControlMobileCoreApi* api) { g_aecm.store(api); }
const EchoControlMobileCoreApi* EchoControlMobileCore() { return g_aecm.load(); }

}  // namespace ruvedor
