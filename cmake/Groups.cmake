# Subsystem groups: one static library each, sources found under the group's folders.
#
#   wexo_add_group(NAME DIRS dir... [EXCLUDE dir...] [INCLUDES dir...] [LINKS target...])
#     Static library NAME from every .c/.cc/.cpp under DIRS but not under EXCLUDE
#     (folders that make a group of their own). The repository root and
#     INCLUDES are its public include folders. LINKS naming a group that has no
#     sources yet are skipped, so lower groups can be listed before they exist.
#
#   wexo_add_test_group(NAME DIRS dir... [EXCLUDE dir...])
#     Test executable NAME_tests from tests/<dir>/... for each dir (less tests/<dir>/...
#     of each EXCLUDE dir), linked with the
#     group library and the shared test support; each test case becomes a CTest test
#     labelled NAME. In the sanitizer build only files marked "wexo:sanitize" are used.
#
#   wexo_group_of_stem(STEM OUT)
#     The group a fuzz or bench file named <group>_<what> belongs to: the longest
#     group name followed by "_" that begins STEM (media_file_avi: media_file),
#     else the part before the first "_".
#
#   wexo_add_shared_library(NAME)
#     libNAME.so holding every group whole; exports only what cmake/wexo.map lets out.

set_property(GLOBAL PROPERTY WEXO_GROUPS "")

# A group library compiles its sources in unity batches: WEXO_UNITY_BATCH files of
# one folder run share one translation unit, so the headers they all include are
# parsed once per batch instead of once per file. Small batches keep the rebuild
# after an edit of one file short; 0 compiles every file on its own.
set(WEXO_UNITY_BATCH 8 CACHE STRING "Sources per unity batch of a group library (0: no unity build)")

# The test executables share one precompiled header (tests/support/test_pch.h),
# made by the first test executable and reused by the others: parsing GoogleTest
# and the common standard headers once saves a test file about half its compile
# time (gcc at -Og, clang in the sanitizer build alike).
option(WEXO_TEST_PCH "Precompile GoogleTest and the common standard headers for the tests" ON)

# Optimisation of the test executables' own code, after the build type's flags
# (the libraries they test keep those). The test command builds tests at -Og:
# their files are most of a build's compile time, and their code is thin.
set(WEXO_TEST_OPT "" CACHE STRING "Extra compile options of the test executables, e.g. -Og")

# Optimisation of the group libraries in the sanitizer build, after its -O1.
# The test command builds them at -O0: clang instruments and compiles them in
# under half the time, and that build's tests and fuzzers are bounded by run
# count or time, not by speed. The per-frame signal processing keeps -O1 (see
# the top CMakeLists.txt), as the audio tests feed it seconds of samples.
set(WEXO_SANITIZE_LIB_OPT "" CACHE STRING "Extra compile options of the sanitizer build's libraries, e.g. -O0")

# A test executable compiles its own files in unity batches too (WEXO_UNITY_BATCH
# files of one executable per translation unit): new test files join a batch
# by themselves. A file whose names clash with another's in its batch (two
# static helpers or constants of one name) is left out with one line,
# wexo_test_unity_skip(tests/<dir>/<file>.cpp), in the top CMakeLists.txt.
function(wexo_test_unity_skip)
  foreach(file IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY WEXO_TEST_UNITY_SKIP "${CMAKE_SOURCE_DIR}/${file}")
  endforeach()
endfunction()

# Files that can share a batch only with each other (they include a header
# whose names clash with another header's) form a family: one line,
# wexo_test_unity_family(NAME tests/<dir>/<file>.cpp...), puts them in batches of
# their own, apart from the executable's other files.
function(wexo_test_unity_family family)
  foreach(file IN LISTS ARGN)
    set_property(GLOBAL PROPERTY "WEXO_TEST_UNITY_FAMILY:${CMAKE_SOURCE_DIR}/${file}" ${family})
  endforeach()
endfunction()

# Test code, the executables' and the test servers' libraries alike: built
# with WEXO_TEST_OPT, and without the fuzzers' coverage hooks, which serve
# the libraries under test (test code compiles a tenth faster without them).
function(wexo_test_code target)
  if(WEXO_FUZZ)
    get_target_property(_opts ${target} COMPILE_OPTIONS)
    if(_opts)
      list(REMOVE_ITEM _opts -fsanitize=fuzzer-no-link)
      set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "${_opts}")
    endif()
  endif()
  if(WEXO_TEST_OPT)
    separate_arguments(_opt UNIX_COMMAND "${WEXO_TEST_OPT}")
    target_compile_options(${target} PRIVATE ${_opt})
  endif()
endfunction()

# Library code of the sanitizer build: WEXO_SANITIZE_LIB_OPT.
function(wexo_sanitize_lib_code target)
  if(WEXO_SANITIZE_ONLY AND WEXO_SANITIZE_LIB_OPT)
    separate_arguments(_opt UNIX_COMMAND "${WEXO_SANITIZE_LIB_OPT}")
    target_compile_options(${target} PRIVATE ${_opt})
  endif()
endfunction()

function(_wexo_glob_sources out)
  set(files "")
  foreach(dir IN LISTS ARGN)
    # Globbed even while the folder is missing, so that its arrival re-runs CMake.
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_SOURCE_DIR}/${dir}/*.c"
      "${CMAKE_SOURCE_DIR}/${dir}/*.cc"
      "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Drops from the list named by var the files under any of the folders given.
function(_wexo_exclude_dirs var)
  set(files ${${var}})
  foreach(dir IN LISTS ARGN)
    list(FILTER files EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/")
  endforeach()
  set(${var} "${files}" PARENT_SCOPE)
endfunction()

function(_wexo_filter_links out)
  set(kept "")
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "::" OR TARGET ${lib} OR lib MATCHES "^-" OR lib STREQUAL "${CMAKE_DL_LIBS}")
      if(NOT lib STREQUAL "")
        list(APPEND kept ${lib})
      endif()
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

function(wexo_add_group name)
  cmake_parse_arguments(G "" "" "DIRS;EXCLUDE;INCLUDES;LINKS" ${ARGN})
  _wexo_glob_sources(srcs ${G_DIRS})
  _wexo_exclude_dirs(srcs ${G_EXCLUDE})
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  wexo_sanitize_lib_code(${name})
  if(WEXO_UNITY_BATCH GREATER 0)
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${WEXO_UNITY_BATCH})
  endif()
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  foreach(inc IN LISTS G_INCLUDES)
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/${inc}")
  endforeach()
  _wexo_filter_links(links ${G_LINKS})
  target_link_libraries(${name} PUBLIC ${links})
  set_property(GLOBAL APPEND PROPERTY WEXO_GROUPS ${name})
endfunction()

# A precompiled header shared by a family of targets built with the same
# flags (the test executables, the benchmarks): the first target of the family
# makes it, the others reuse it (their extra definitions do not reach the
# header's contents).
#   wexo_shared_pch(TARGET FAMILY HEADER)
function(wexo_shared_pch target family header)
  get_property(owner GLOBAL PROPERTY WEXO_PCH_OWNER_${family})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    set_property(GLOBAL PROPERTY WEXO_PCH_OWNER_${family} ${target})
    # ccache caches a precompiled header made without clang's time stamp.
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANG_AND_ID:CXX,Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
  # ccache reads the header through -include only with -fpch-preprocess (gcc),
  # and caches compiles that use a precompiled header only with this sloppiness.
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fpch-preprocess>")
  # gcc 12 forgets through a precompiled header that libstdc++ is a system
  # header, so its known false alarms about std::string code inlined into a
  # target's code (bounds of memcpy/memset) are no longer silenced; they stay silenced.
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-restrict>")
  if(CCACHE_PROGRAM)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${CCACHE_PROGRAM}")
  endif()
endfunction()

function(wexo_add_test_group name)
  # LOCKED: a gtest filter of tests that share a fixed resource (a well-known port on ::1);
  # they run as one CTest test under RESOURCE_LOCK LOCK, apart from the discovered ones.
  cmake_parse_arguments(T "" "LOCKED;LOCK" "DIRS;EXCLUDE" ${ARGN})
  set(test_dirs "")
  foreach(dir IN LISTS T_DIRS)
    list(APPEND test_dirs "tests/${dir}")
  endforeach()
  set(excluded "")
  foreach(dir IN LISTS T_EXCLUDE)
    list(APPEND excluded "tests/${dir}")
  endforeach()
  _wexo_glob_sources(srcs ${test_dirs})
  _wexo_exclude_dirs(srcs ${excluded})
  if(WEXO_SANITIZE_ONLY)
    set(marked "")
    foreach(src IN LISTS srcs)
      file(STRINGS "${src}" hit REGEX "wexo:sanitize" LIMIT_COUNT 1)
      if(hit)
        list(APPEND marked "${src}")
      endif()
    endforeach()
    set(srcs "${marked}")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  if(WEXO_UNITY_BATCH GREATER 0)
    # Batches of WEXO_UNITY_BATCH files in the order of the sources, as in
    # CMake's batch mode, but each family of files counted on its own.
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # gcc takes a fixture in an unnamed namespace, once its file is included
    # into a batch, for a header's type leaking into other files.
    target_compile_options(${name}_tests PRIVATE "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
    get_property(skip GLOBAL PROPERTY WEXO_TEST_UNITY_SKIP)
    set(families "")
    foreach(src IN LISTS srcs)
      if(src IN_LIST skip)
        set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        continue()
      endif()
      get_property(family GLOBAL PROPERTY "WEXO_TEST_UNITY_FAMILY:${src}")
      if(NOT family)
        set(family all)
      endif()
      if(NOT family IN_LIST families)
        list(APPEND families ${family})
        set(count_${family} 0)
      endif()
      math(EXPR batch "${count_${family}} / ${WEXO_UNITY_BATCH}")
      math(EXPR count_${family} "${count_${family}} + 1")
      set_source_files_properties("${src}" PROPERTIES UNITY_GROUP "${family}_${batch}")
    endforeach()
  endif()
  set(libs wexo_test_support GTest::gmock GTest::gtest_main)
  if(TARGET ${name})
    list(PREPEND libs ${name})
  endif()
  target_link_libraries(${name}_tests PRIVATE ${libs})
  wexo_test_code(${name}_tests)
  if(WEXO_TEST_PCH)
    wexo_shared_pch(${name}_tests tests "${CMAKE_SOURCE_DIR}/tests/support/test_pch.h")
  endif()
  set(filter "")
  if(T_LOCKED)
    set(filter TEST_FILTER "-${T_LOCKED}")
  endif()
  set(env "WEXO_SOURCE_DIR=${CMAKE_SOURCE_DIR};WEXO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${filter}
    PROPERTIES
      LABELS ${name}
      TIMEOUT 300
      ENVIRONMENT "${env}")
  # The test command's shuffled one-process pass reads the filter back, to run
  # these apart from the other groups' processes.
  set(_locked_file "${CMAKE_BINARY_DIR}/${name}_tests.locked")
  if(T_LOCKED)
    file(WRITE "${_locked_file}" "${T_LOCKED}\n")
  else()
    file(REMOVE "${_locked_file}")
  endif()
  if(T_LOCKED)
    # The measured real-time cases carry the label "measured" too: the test
    # command runs them one to a core even in a group whose other tests run
    # three to a core, and early (COST), so that the lock's queue is not left
    # to the end of the pass.
    set(labels ${name})
    if(T_LOCK STREQUAL "measured_call")
      list(APPEND labels measured)
    endif()
    add_test(NAME ${name}.${T_LOCK} COMMAND ${name}_tests --gtest_filter=${T_LOCKED})
    set_tests_properties(${name}.${T_LOCK} PROPERTIES
      LABELS "${labels}" COST 30 TIMEOUT 300 RESOURCE_LOCK ${T_LOCK} ENVIRONMENT "${env}")
  endif()
endfunction()

function(wexo_add_shared_library name)
  get_property(groups GLOBAL PROPERTY WEXO_GROUPS)
  add_library(${name} SHARED "${CMAKE_SOURCE_DIR}/cmake/wexo_version.c")
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/wexo.map")
  if(groups)
    # Whole archives so that every exported entry point is kept; the groups'
    # own dependencies then follow through the normal link of each group.
    set(whole "")
    foreach(g IN LISTS groups)
      list(APPEND whole "$<TARGET_FILE:${g}>")
    endforeach()
    add_dependencies(${name} ${groups})
    target_link_libraries(${name} PRIVATE
      "-Wl,--whole-archive" ${whole} "-Wl,--no-whole-archive" ${groups})
  endif()
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/wexo.map"
    "LINKER:--no-undefined")
endfunction()

function(wexo_group_of_stem stem out)
  get_property(groups GLOBAL PROPERTY WEXO_GROUPS)
  string(REGEX REPLACE "_.*$" "" group "${stem}")
  foreach(g IN LISTS groups)
    string(LENGTH "${g}" g_len)
    string(LENGTH "${group}" group_len)
    if(stem MATCHES "^${g}_" AND g_len GREATER group_len)
      set(group "${g}")
    endif()
  endforeach()
  set(${out} "${group}" PARENT_SCOPE)
endfunction()
