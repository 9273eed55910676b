// Export mark of the public classes: every group builds with hidden
// visibility, and libwexo.so lets out what carries this mark (cmake/wexo.map).
#pragma once

#define WEXO_API __attribute__((visibility("default")))
