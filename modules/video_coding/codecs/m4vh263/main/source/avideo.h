/* The AVideo_ layer: MPEG-4 Part 2 and H.263 encoding and decoding behind a
 * small C interface, here over libavcodec's MPEG-4 and H.263 codecs. Handles
 * are opaque; results are 0 for success. Pictures are packed I420 (Y, then U
 * and V of a quarter of the luma size each). No global state: one thread
 * per handle. */
#ifndef WEXO_AVIDEO_H
#define WEXO_AVIDEO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t encWidth;
    int32_t encHeight;
    int32_t encFrameRate;
    int32_t encBitRate;      /* bit/s */
    int32_t iFrameInterval;
    int32_t iFrameRequest;   /* 1: the next picture is an I picture */
    int32_t rateControl;     /* 1: constant rate; other values: variable */
} AVideoEncParam;

typedef struct {
    uint8_t* buffer;         /* packed I420 of width x height */
    uint32_t size;           /* bytes in buffer */
    int32_t width, height;
    int32_t pitchWidth, pitchHeight;
    int32_t chromaInterleave; /* 0: U plane then V plane */
} AVideoEncInput;

typedef struct {
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t length;         /* set by the call */
    int32_t pictureType;     /* 0 I picture, 1 P picture */
} AVideoEncOutput;

typedef struct {
    const uint8_t* data;
    uint32_t length;
} AVideoDecInput;

typedef struct {
    uint8_t* buffer;         /* packed I420 of width x height */
    int32_t width, height;
} AVideoDecPicture;

void* AVideo_M4vH263Encoder_Init(const AVideoEncParam* param, int mpeg4);
void* AVideo_H263Encoder_Init(const AVideoEncParam* param);
/* -1 null handle, -2 null input or output, -3 codec failure, -4 output too small. */
int AVideo_MPEG4Encoder_Encode(void* handle, const AVideoEncInput* input, AVideoEncOutput* output);
int AVideo_H263Encoder_Encode(void* handle, const AVideoEncInput* input, AVideoEncOutput* output);
int AVideo_MPEG4Encoder_SetParam(void* handle, const AVideoEncParam* param);
int AVideo_H263Encoder_SetParam(void* handle, const AVideoEncParam* param);
int AVideo_MPEG4Encoder_Deinit(void* handle);

/* mode 0: H.263 short header, 1: MPEG-4. */
void* AVideo_MPEG4Decoder_Init(int maxWidth, int maxHeight);
void* AVideo_H263Decoder_Init(int maxWidth, int maxHeight);
/* -1 null handle, -2 null input or output, -4 codec init failure, -5 bitstream
 * mode mismatch, -6 picture header failure (or a picture above the maximum
 * size), -7 picture body failure. */
int AVideo_MPEG4Decoder_Decode(void* handle, const AVideoDecInput* input, AVideoDecPicture** picture);
int AVideo_H263Decoder_Decode(void* handle, const AVideoDecInput* input, AVideoDecPicture** picture);
int AVideo_MPEG4Decoder_Deinit(void* handle);
int AVideo_H263Decoder_Deinit(void* handle);

#ifdef __cplusplus
}
#endif

#endif
