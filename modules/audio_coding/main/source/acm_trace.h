// Trace lines of the audio coding module: its trace module and the id of the
// object writing them (`uniqueId_` of codec objects, `id_` of the module).
#pragma once

#include "system_wrappers/interface/trace.h"

#define ACM_CODEC_TRACE(level, ...) ::ruvedor::Trace::Add(level, ::ruvedor::kTraceAudioCoding, uniqueId_, __VA_ARGS__)
