/* The media framework's codec registry as the engine sees it: one
 * process-wide lookup by name, installed by the framework when it starts
 * (tests install their own), with the matching register call. While it is
 * unset no registered codec exists.
 * The engine never links the framework; only the registry's table layout is
 * shared. Any thread may look up; installing is an atomic exchange that
 * answers the function it replaced, so a stand-in can put it back. */
#ifndef RUVEDOR_CODEC_CLASS_LOOKUP_H_
#define RUVEDOR_CODEC_CLASS_LOOKUP_H_

#include "zez/zez.h"

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

typedef const ZezCodecClass* (*RuveDorCodecClassLookupFn)(const char* name);

RuveDorCodecClassLookupFn RuveDor_SetCodecClassLookup(RuveDorCodecClassLookupFn fn);
/* The class registered under `name`, or null (also when nothing is installed). */
const ZezCodecClass* RuveDor_LookupCodecClass(const char* name);

/* Registering a class of the engine's own under a name: the registry's
 * answer, or -1 while nothing is installed. */
typedef int (*RuveDorCodecClassRegisterFn)(const char* name, const ZezCodecClass* cls);
RuveDorCodecClassRegisterFn RuveDor_SetCodecClassRegister(RuveDorCodecClassRegisterFn fn);
int RuveDor_RegisterCodecClass(const char* name, const ZezCodecClass* cls);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_CODEC_CLASS_LOOKUP_H_ */
