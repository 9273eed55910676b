# Warnings for all project code; third-party headers come in as system includes.
add_compile_options(-Wall -Wextra)
if(WEXO_WERROR)
  add_compile_options(-Werror)
endif()
# Everything is hidden unless marked for export (WEXO_API / extern "C" with the macro).
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
