// The readers of notification fields shared by WexoConfNotify and
// WexoCliNotify (not exported): a member of a JSON object as a text, a
// number or a flag, with the rules stated in wexo_conf_notify.h. A null
// value, or a member asked of something that is not an object, reads as
// missing. Any thread.
#pragma once

#include "public_api/wexo_params.h"
#include "util/zjson.h"

#include <cstdint>

namespace wexo::api::notify {

// The member of an object, null when obj is not an object or has no such member.
const ZJSON *member(const ZJSON *obj, const char *name);
// Elements of an array (0 for anything else) and one of them.
uint32_t count(const ZJSON *array);
const ZJSON *element(const ZJSON *array, uint32_t index);

WexoText textOf(const ZJSON *value);
int64_t longOf(const ZJSON *value);
int32_t intOf(const ZJSON *value);
bool boolOf(const ZJSON *value);

inline WexoText text(const ZJSON *obj, const char *name) { return textOf(member(obj, name)); }
inline int64_t longAt(const ZJSON *obj, const char *name) { return longOf(member(obj, name)); }
inline int32_t intAt(const ZJSON *obj, const char *name) { return intOf(member(obj, name)); }
inline bool boolAt(const ZJSON *obj, const char *name) { return boolOf(member(obj, name)); }

// ZizEngine::userUriToUserId of the text; nil stays nil.
WexoText userIdOf(const WexoText &uri);

} // namespace wexo::api::notify
