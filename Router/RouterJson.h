// JSON text of the router client's reports: hosts and reasons come from outside.
#pragma once

#include "Common/Common.h"

namespace Common {

// A JSON string of text: quotes, backslashes and control characters escaped.
String jsonQuote(const String& text);

} // namespace Common
