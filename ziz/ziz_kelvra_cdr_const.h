// Constants of the conference call-detail record (ziz/ziz_kelvra_cdr.h). The schema address is
// where docs/schemas/cdr-1.1.json is published; its "$id" is the same text.
#pragma once

namespace Pirol {

inline constexpr const char kZizCdrSchemaUrl[] = "https://schemas.wexo.invalid/cdr-1.1.json";
inline constexpr const char kZizCdrSchemaVersion[] = "1.1";

} // namespace Pirol
