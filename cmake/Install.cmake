# The installed SDK (`cmake --install build --prefix DIR`): the shared libraries with their
# SONAME links, the public headers at their tree paths under include/wexo/, a CMake package
# (lib/cmake/Wexo, imported targets Wexo::<library>), a pkg-config file and the local cloud
# service bin/wexo-cloud. Every file finds the others relative to itself, so an installed tree
# can be moved or copied.
#
# Another SDK library (libwexo-objc.so) installs itself with
#   wexo_install_sdk_library(TARGET HEADERS header...)
# which installs the library and its headers (tree paths) and adds Wexo::TARGET to the package.
# The tree's file list is in docs/sdk.md; tests/scripts/sdk_install_test.sh holds the tree to it.

set(WEXO_INSTALL_COMPONENT sdk)

# The C APIs: the client (Ziz_*) and the media framework (Zez_*). Each includes only these and
# standard C headers, and declares only what cmake/wexo.map exports.
set(WEXO_PUBLIC_C_HEADERS
  zez/zez.h
  zez/ios/zez_api.h
  ziz/ziz.h
  ziz/ziz_conf.h
  ziz/ziz_conf2.h
  ziz/ziz_diag.h
  ziz/ziz_sgw.h
  ziz/ue/ziz_ue_db.h
  ziz/ue/ziz_ue_uri.h)
# The public classes (wexo::api), C++20.
set(WEXO_PUBLIC_CXX_HEADERS
  public_api/morv_doh.h
  public_api/wexo_advanced.h
  public_api/wexo_api.h
  public_api/wexo_channel.h
  public_api/wexo_channel_participant.h
  public_api/wexo_cli_notify.h
  public_api/wexo_client_block.h
  public_api/wexo_conf_notify.h
  public_api/wexo_engine.h
  public_api/wexo_frame_callbacks.h
  public_api/wexo_json.h
  public_api/wexo_json_tree.h
  public_api/wexo_log.h
  public_api/wexo_media_device.h
  public_api/wexo_net.h
  public_api/wexo_network_request.h
  public_api/wexo_params.h
  public_api/wexo_result.h
  public_api/wexo_screen_sharing.h
  public_api/wexo_utils.h
  public_api/wexo_video_canvas.h
  public_api/zez_engine.h
  public_api/ziz_engine.h
  public_api/ziz_media_channel_engine.h
  # The view a canvas draws into (ZezView).
  platform/render/host_view.h)

# Installs a library of the SDK with its headers (paths from the source root) and lists it in
# the CMake package.
function(wexo_install_sdk_library target)
  cmake_parse_arguments(L "" "" "HEADERS" ${ARGN})
  install(TARGETS ${target}
    LIBRARY DESTINATION lib COMPONENT ${WEXO_INSTALL_COMPONENT} NAMELINK_COMPONENT ${WEXO_INSTALL_COMPONENT})
  foreach(h IN LISTS L_HEADERS)
    get_filename_component(dir "${h}" DIRECTORY)
    install(FILES "${CMAKE_SOURCE_DIR}/${h}" DESTINATION "include/wexo/${dir}" COMPONENT ${WEXO_INSTALL_COMPONENT})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY WEXO_SDK_LIBRARIES ${target})
endfunction()

# After every target is defined: the package files and the service.
function(wexo_install_sdk_package)
  include(CMakePackageConfigHelpers)
  get_property(libs GLOBAL PROPERTY WEXO_SDK_LIBRARIES)
  set(targets "")
  foreach(lib IN LISTS libs)
    string(APPEND targets
      "if(NOT TARGET Wexo::${lib})\n"
      "  add_library(Wexo::${lib} SHARED IMPORTED)\n"
      "  set_target_properties(Wexo::${lib} PROPERTIES\n"
      "    IMPORTED_LOCATION \"\${_wexo_prefix}/lib/$<TARGET_FILE_NAME:${lib}>\"\n"
      "    IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:${lib}>\"\n"
      "    INTERFACE_INCLUDE_DIRECTORIES \"\${_wexo_prefix}/include/wexo\")\n"
      "endif()\n")
  endforeach()
  set(WEXO_PACKAGE_TARGETS "${targets}")
  set(dir "${CMAKE_BINARY_DIR}/sdk")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/WexoConfig.cmake.in" "${dir}/WexoConfig.cmake.in" @ONLY)
  file(GENERATE OUTPUT "${dir}/WexoConfig.cmake" INPUT "${dir}/WexoConfig.cmake.in")
  write_basic_package_version_file("${dir}/WexoConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/wexo.pc.in" "${dir}/wexo.pc" @ONLY)
  install(FILES "${dir}/WexoConfig.cmake" "${dir}/WexoConfigVersion.cmake"
    DESTINATION lib/cmake/Wexo COMPONENT ${WEXO_INSTALL_COMPONENT})
  install(FILES "${dir}/wexo.pc" DESTINATION lib/pkgconfig COMPONENT ${WEXO_INSTALL_COMPONENT})
  # The service carries its code statically: it needs no library of ours at run time.
  if(TARGET wexo-cloud)
    install(TARGETS wexo-cloud RUNTIME DESTINATION bin COMPONENT ${WEXO_INSTALL_COMPONENT})
  endif()
endfunction()
