// Internal: the Base64 decode table and group decoder shared by the one-shot and
// streaming decoders.
#pragma once

#include <stdint.h>

namespace zbase64 {

enum { kMarkNone = 0, kMarkStd = 1, kMarkUrl = 2 };

// Decodes one 4-character group into 3 bytes and applies the one-alphabet rule
// against *piMark; false for a bad character or a second alphabet.
bool decodeGroup(const char *pcGroup, int *piMark, uint8_t aucOut[3]);

} // namespace zbase64
