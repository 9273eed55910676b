# The Objective-C classes (public_api/objc/): GNUstep base with the GCC runtime
# and the blocks runtime, compiled by clang as OBJCXX while the rest stays
# with the C++ compiler (both on one libstdc++). Without the toolchain the
# classes, their tests and their tools are left out, with one line saying so.
#
# WEXO_OBJC is ON when they are built; wexo_objc_toolchain (an interface
# target) carries the flags of gnustep-config and the shim folder.

set(WEXO_OBJC OFF)
find_program(WEXO_GNUSTEP_CONFIG gnustep-config)
find_program(WEXO_OBJC_CLANGXX NAMES clang++-14 clang++)
find_path(WEXO_BLOCK_H_DIR Block.h)
find_library(WEXO_BLOCKS_RUNTIME BlocksRuntime)
mark_as_advanced(WEXO_GNUSTEP_CONFIG WEXO_OBJC_CLANGXX WEXO_BLOCK_H_DIR WEXO_BLOCKS_RUNTIME)

set(_wexo_objc_missing "")
if(NOT WEXO_GNUSTEP_CONFIG OR NOT EXISTS "${WEXO_GNUSTEP_CONFIG}")
  list(APPEND _wexo_objc_missing "gnustep-config (libgnustep-base-dev)")
endif()
if(NOT WEXO_BLOCK_H_DIR OR NOT WEXO_BLOCKS_RUNTIME OR NOT EXISTS "${WEXO_BLOCK_H_DIR}/Block.h")
  list(APPEND _wexo_objc_missing "Block.h and libBlocksRuntime (libblocksruntime-dev)")
endif()
if(NOT WEXO_OBJC_CLANGXX)
  list(APPEND _wexo_objc_missing "clang++")
endif()
if(NOT WEXO_SHARED)
  list(APPEND _wexo_objc_missing "libwexo.so (WEXO_SHARED)")
endif()

if(_wexo_objc_missing)
  list(JOIN _wexo_objc_missing ", " _wexo_objc_missing)
  message(STATUS "Objective-C classes skipped: no ${_wexo_objc_missing}")
  return()
endif()

set(CMAKE_OBJCXX_COMPILER "${WEXO_OBJC_CLANGXX}")
enable_language(OBJCXX)
# Clang's compiler file sets a prologue for every precompiled header, which
# g++ warns about in the tests' shared one.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  unset(CMAKE_PCH_PROLOGUE)
endif()
# CMake's Linux platform files know no soname or run path flags for OBJCXX:
# those of C++ (the same clang driver takes them).
foreach(_v SHARED_LIBRARY_SONAME SHARED_LIBRARY_RUNTIME SHARED_LIBRARY_RPATH_LINK
           EXECUTABLE_RUNTIME EXECUTABLE_RPATH_LINK)
  if(NOT CMAKE_${_v}_OBJCXX_FLAG)
    set(CMAKE_${_v}_OBJCXX_FLAG "${CMAKE_${_v}_CXX_FLAG}")
  endif()
endforeach()
if(NOT CMAKE_SHARED_LIBRARY_RUNTIME_OBJCXX_FLAG_SEP)
  set(CMAKE_SHARED_LIBRARY_RUNTIME_OBJCXX_FLAG_SEP "${CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG_SEP}")
endif()
if(NOT CMAKE_EXECUTABLE_RUNTIME_OBJCXX_FLAG_SEP)
  set(CMAKE_EXECUTABLE_RUNTIME_OBJCXX_FLAG_SEP "${CMAKE_EXECUTABLE_RUNTIME_CXX_FLAG_SEP}")
endif()
set(CMAKE_OBJCXX_STANDARD 20)
set(CMAKE_OBJCXX_STANDARD_REQUIRED ON)
set(CMAKE_OBJCXX_EXTENSIONS OFF)
if(CCACHE_PROGRAM)
  set(CMAKE_OBJCXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

execute_process(COMMAND "${WEXO_GNUSTEP_CONFIG}" --objc-flags
  OUTPUT_VARIABLE _wexo_objc_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${WEXO_GNUSTEP_CONFIG}" --base-libs
  OUTPUT_VARIABLE _wexo_objc_libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(_wexo_objc_flags UNIX_COMMAND "${_wexo_objc_flags}")
separate_arguments(_wexo_objc_libs UNIX_COMMAND "${_wexo_objc_libs}")

# gnustep-config speaks for a make of its own: its dependency files, debug,
# optimisation and warning switches give way to the build type's and ours,
# and its header folders become system folders (their warnings are not ours).
set(_wexo_objc_compile "")
set(_wexo_objc_includes "")
foreach(flag IN LISTS _wexo_objc_flags)
  if(flag MATCHES "^-I(.+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "." AND IS_DIRECTORY "${CMAKE_MATCH_1}")
      list(APPEND _wexo_objc_includes "${CMAKE_MATCH_1}")
    endif()
  elseif(NOT flag MATCHES "^-(MMD|MP|g|O[0-3s]?|Wall|Wno-import)$")
    list(APPEND _wexo_objc_compile "${flag}")
  endif()
endforeach()
set(_wexo_objc_link "")
foreach(flag IN LISTS _wexo_objc_libs)
  if(flag MATCHES "^-L(.+)$")
    if(IS_DIRECTORY "${CMAKE_MATCH_1}")
      list(APPEND _wexo_objc_link "${flag}")
    endif()
  elseif(NOT flag STREQUAL "-rdynamic")
    list(APPEND _wexo_objc_link "${flag}")
  endif()
endforeach()

# Clang searches neither GCC's objc/ headers, which GNUstep's include, nor
# knows objc/blocks_runtime.h: a folder of links to the first (that folder
# alone, GCC's other headers would shadow clang's) and a one-line second.
execute_process(COMMAND "${CMAKE_C_COMPILER}" -print-file-name=include
  OUTPUT_VARIABLE _wexo_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_DIRECTORY "${_wexo_gcc_include}/objc")
  execute_process(COMMAND gcc -print-file-name=include
    OUTPUT_VARIABLE _wexo_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT IS_DIRECTORY "${_wexo_gcc_include}/objc")
  message(STATUS "Objective-C classes skipped: no objc/ headers of GCC (gobjc)")
  return()
endif()
set(WEXO_OBJC_SHIM "${CMAKE_BINARY_DIR}/objc-shim")
file(MAKE_DIRECTORY "${WEXO_OBJC_SHIM}/objc")
file(GLOB _wexo_gcc_objc_headers "${_wexo_gcc_include}/objc/*.h")
foreach(header IN LISTS _wexo_gcc_objc_headers)
  get_filename_component(_name "${header}" NAME)
  file(CREATE_LINK "${header}" "${WEXO_OBJC_SHIM}/objc/${_name}" SYMBOLIC)
endforeach()
file(WRITE "${WEXO_OBJC_SHIM}/objc/blocks_runtime.h" "#include <Block.h>\n")

add_library(wexo_objc_toolchain INTERFACE)
target_compile_options(wexo_objc_toolchain INTERFACE
  "$<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-runtime=gcc;-fblocks;${_wexo_objc_compile}>")
target_include_directories(wexo_objc_toolchain SYSTEM INTERFACE
  "${WEXO_OBJC_SHIM}" ${_wexo_objc_includes} "${WEXO_BLOCK_H_DIR}")
# The blocks runtime ahead of GNUstep base, which defines _Block_copy and
# _Block_release of its own that skip a block's copy and dispose helpers (a
# copied block would hold its C++ captures without copying them): the first
# library in the load order defines them for the whole process.
target_link_libraries(wexo_objc_toolchain INTERFACE "${WEXO_BLOCKS_RUNTIME}" ${_wexo_objc_link})

# The flags as one text, for the check that the public headers compile alone.
list(JOIN _wexo_objc_compile " " WEXO_OBJC_FLAGS_TEXT)
set(WEXO_OBJC_INCLUDES ${WEXO_OBJC_SHIM} ${_wexo_objc_includes} ${WEXO_BLOCK_H_DIR})
set(WEXO_OBJC ON)
