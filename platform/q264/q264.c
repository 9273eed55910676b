/* libq264: the q264_ calls over Debian's libx264, converting the parameter
 * record at the temporal-layer field. libx264 makes no non-reference P
 * pictures, so the layer count is kept and reported back but does not
 * change the stream. */
#include "platform/q264/q264.h"

#include <stdlib.h>

/* Keeps the calls visible in a build that hides symbols by default, since callers look them up by
   name. */
#define Q264_EXPORT __attribute__((visibility("default")))

/* Pairs the encoder with the layer count, for which x264's own record has no field. */
struct q264_t {
    x264_t* encoder;
    int32_t layers;
};

Q264_EXPORT void q264_picture_init(x264_picture_t* picture)
{
    x264_picture_init(picture);
}

Q264_EXPORT int q264_param_default_preset(void* record, const char* preset, const char* tune)
{
    x264_param_t p;
    int32_t layers = 1;
    int r = x264_param_default_preset(&p, preset, tune);
    /* The caller's record is written on success alone; a failed preset leaves it as it was. */
    if (r == 0)
        q264_pack(record, &p, layers);
    return r;
}

Q264_EXPORT int q264_param_apply_profile(void* record, const char* profile)
{
    x264_param_t p;
    int32_t layers;
    /* The layer count is taken out first and put back unchanged after x264 has worked on its own
       record. */
    q264_unpack(record, &p, &layers);
    int r = x264_param_apply_profile(&p, profile);
    q264_pack(record, &p, layers);
    return r;
}

Q264_EXPORT q264_t* q264_encoder_open(void* record)
{
    x264_param_t p;
    int32_t layers;
    q264_unpack(record, &p, &layers);
    q264_t* e = calloc(1, sizeof(*e));
    if (!e)
        return NULL;
    e->encoder = x264_encoder_open(&p);
    if (!e->encoder) {
        /* Nothing is left for the caller to close when opening fails. */
        free(e);
        return NULL;
    }
    e->layers = layers;
    return e;
}

Q264_EXPORT void q264_encoder_parameters(q264_t* e, void* record)
{
    x264_param_t p;
    /* Fills p with the settings the encoder is using, and the layer count comes from the record
       given at opening. */
    x264_encoder_parameters(e->encoder, &p);
    q264_pack(record, &p, e->layers);
}

Q264_EXPORT int q264_encoder_reconfig(q264_t* e, void* record)
{
    x264_param_t p;
    int32_t layers;
    q264_unpack(record, &p, &layers);
    return x264_encoder_reconfig(e->encoder, &p);
}

Q264_EXPORT int q264_encoder_encode(q264_t* e, x264_nal_t** nals, int* count, x264_picture_t* in,
                                    x264_picture_t* out)
{
    return x264_encoder_encode(e->encoder, nals, count, in, out);
}

#ifndef Q264_WITHOUT_CLOSE
Q264_EXPORT void q264_encoder_close(q264_t* e)
{
    if (!e)
        return;
    /* The inner encoder goes first, as its pointer lives in e. */
    x264_encoder_close(e->encoder);
    free(e);
}
#endif
