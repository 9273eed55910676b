/* Short-text decompression of the media server's report texts: bytes below
 * 0x80 pass (0x00 escapes the next byte), and bytes led by the bit patterns
 * 10, 110 and 1110 unpack 1, 2 or 4 bytes into 2, 4 or 8 characters of a
 * fixed model (a leading character, then successors of each previous one).
 * Pure function; any thread. */
#ifndef WEXO_UTILS_PLON_SHOCO_H
#define WEXO_UTILS_PLON_SHOCO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decompresses in[0, len) into out[0, bufsize): the characters written,
 * NUL-terminated when there is room (not counted). bufsize + 1: the output
 * did not fit; bufsize + 2: the input ends inside a pack or after an escape,
 * or holds what no compressor with this model makes (a first byte of 0xF0
 * or above, a successor the model lacks). Never writes past bufsize bytes. */
size_t shoco_decompress(const char *in, size_t len, char *out, size_t bufsize);

#ifdef __cplusplus
}
#endif

#endif
