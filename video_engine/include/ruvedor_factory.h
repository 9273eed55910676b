/* The media engine's one name-based entry: new voice and video engines, their
 * sub-interfaces by name, the build tag, and engine deletion. Names are
 * compared byte for byte. A sub-interface name with a null engine, or with an
 * engine of the other kind, yields null. RuveDorDelete reports nothing; the
 * engine's own Delete refuses while a sub-interface reference is held.
 *
 * Threads: holds no state; the engines' own rules apply. */
#ifndef RUVEDOR_FACTORY_H_
#define RUVEDOR_FACTORY_H_

#ifdef __cplusplus
extern "C" {
#endif

void* RuveDorCreate(const char* name, void* engine);
void RuveDorDelete(const char* name, void* engine);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* RUVEDOR_FACTORY_H_ */
