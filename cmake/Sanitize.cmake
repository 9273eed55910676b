# Build type "Sanitize": address and undefined-behaviour sanitizers.
set(_san "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
# Line tables are all that the sanitizers' stack traces need, and cost less to
# build than full debug information.
set(_san_g "-g1")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_san_g "-gline-tables-only")
endif()
set(CMAKE_C_FLAGS_SANITIZE "-O1 ${_san_g} ${_san}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_SANITIZE "-O1 ${_san_g} ${_san}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE "${_san}" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_SANITIZE "${_san}" CACHE STRING "" FORCE)
mark_as_advanced(CMAKE_C_FLAGS_SANITIZE CMAKE_CXX_FLAGS_SANITIZE
                 CMAKE_EXE_LINKER_FLAGS_SANITIZE CMAKE_SHARED_LINKER_FLAGS_SANITIZE)

# Fuzz targets link libFuzzer; the libraries they call are instrumented for coverage.
if(WEXO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "WEXO_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# In the sanitizer build only the tests marked "wexo:sanitize" are compiled and run:
# the ones that feed outside input (texts, packets, frames, files) to parsers.
if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(WEXO_SANITIZE_ONLY ON)
else()
  set(WEXO_SANITIZE_ONLY OFF)
endif()
