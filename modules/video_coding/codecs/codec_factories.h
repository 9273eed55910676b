// Installs the factory table of every codec adapter built into the engine,
// so the codec database can create them. Call at start-up, before any codec
// is created (the table is not guarded against concurrent creation).
#pragma once

namespace ruvedor {

void VCMInstallCodecFactories();

} // namespace ruvedor
