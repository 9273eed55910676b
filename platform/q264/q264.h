/* The q264_ interface: libx264's encoder calls under the q264_ prefix, whose
 * parameter record is x264_param_t with one more 32-bit field, the number of
 * temporal layers, directly after b_intra_refresh (ahead of i_bframe). The
 * field takes 8 bytes (4 of padding) so that every later field keeps its
 * alignment. Pictures and NAL units are x264's own records.
 *
 * The library is libq264.framework/libq264 under the engine's shared-library
 * folder, loaded at run time; the caller resolves the eight calls by name. */
#ifndef WEXO_Q264_H
#define WEXO_Q264_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <x264.h>

#define Q264_LAYERS_OFFSET (offsetof(x264_param_t, b_intra_refresh) + sizeof(int))
#define Q264_LAYERS_SPAN 8
#define Q264_PARAM_BYTES (sizeof(x264_param_t) + Q264_LAYERS_SPAN)

typedef struct q264_t q264_t;

/* The record as bytes (Q264_PARAM_BYTES of them) from x264's record and the layer count. */
static inline void q264_pack(unsigned char* record, const x264_param_t* p, int32_t layers)
{
    memcpy(record, p, Q264_LAYERS_OFFSET);
    memset(record + Q264_LAYERS_OFFSET, 0, Q264_LAYERS_SPAN);
    memcpy(record + Q264_LAYERS_OFFSET, &layers, sizeof(layers));
    memcpy(record + Q264_LAYERS_OFFSET + Q264_LAYERS_SPAN, (const unsigned char*)p + Q264_LAYERS_OFFSET,
           sizeof(x264_param_t) - Q264_LAYERS_OFFSET);
}

/* x264's record and the layer count from the bytes. */
static inline void q264_unpack(const unsigned char* record, x264_param_t* p, int32_t* layers)
{
    memcpy(p, record, Q264_LAYERS_OFFSET);
    memcpy(layers, record + Q264_LAYERS_OFFSET, sizeof(*layers));
    memcpy((unsigned char*)p + Q264_LAYERS_OFFSET, record + Q264_LAYERS_OFFSET + Q264_LAYERS_SPAN,
           sizeof(x264_param_t) - Q264_LAYERS_OFFSET);
}

/* The eight calls, in the order the encoder looks them up. */
typedef void (*q264_picture_init_t)(x264_picture_t* picture);
typedef int (*q264_param_default_preset_t)(void* record, const char* preset, const char* tune);
typedef int (*q264_param_apply_profile_t)(void* record, const char* profile);
typedef q264_t* (*q264_encoder_open_t)(void* record);
typedef void (*q264_encoder_parameters_t)(q264_t* encoder, void* record);
typedef int (*q264_encoder_reconfig_t)(q264_t* encoder, void* record);
typedef int (*q264_encoder_encode_t)(q264_t* encoder, x264_nal_t** nals, int* count, x264_picture_t* in,
                                     x264_picture_t* out);
typedef void (*q264_encoder_close_t)(q264_t* encoder);

#endif
