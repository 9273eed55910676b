/* A ring buffer of fixed-size elements. Data is never overwritten before it
 * is read; the read position can step back over data already read. Not
 * locked: each buffer belongs to one caller. C-compatible; from C++ the names
 * live in namespace ruvedor. */
#ifndef RUVEDOR_RING_BUFFER_H_
#define RUVEDOR_RING_BUFFER_H_

#include <stddef.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

/* 0 on success, -1 for a null handle, zero sizes or no memory. The new
 * buffer is empty; users still call RuveDor_InitBuffer before the first write. */
int RuveDor_CreateBuffer(void** handle, size_t capacity, size_t item_size);
int RuveDor_InitBuffer(void* handle);
int RuveDor_FreeBuffer(void* handle);

/* Writes up to n elements (as many as fit); returns the number written. */
size_t RuveDor_WriteBuffer(void* handle, const void* data, size_t n);
/* Reads up to n elements. When they lie together inside the buffer *data_ptr
 * points there and nothing is copied; otherwise they are copied into `data`
 * and *data_ptr = data. Returns the number read. */
size_t RuveDor_ReadBuffer(void* handle, void** data_ptr, void* data, size_t n);
/* Moves the read position by n elements, clamped to what can be skipped
 * (forward) or read again (backward); returns the clamped n. */
int RuveDor_MoveReadPtr(void* handle, int n);
/* Copies up to n readable elements without moving the read position. */
size_t RuveDor_BufferCopyData(void* handle, void* data, size_t n);

/* The most recently written element (the last slot when the write position
 * is back at the start); null when nothing is readable or the handle is null. */
void* RuveDor_BufferGetTail(void* handle);

size_t RuveDor_available_read(const void* handle);
size_t RuveDor_available_write(const void* handle);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_RING_BUFFER_H_ */
