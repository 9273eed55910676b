// Internal: the module name of the framework's own log lines.
#pragma once

namespace Common {

inline constexpr char kCommonModule[] = "Common";

} // namespace Common
