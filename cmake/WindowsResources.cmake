# Windows resources of the Vorlentix executables: the application manifest (asInvoker,
# common controls version 6) and the version information (ProgName, ProgVersion,
# ProgBuild of the program-wide values). Included once from the top-level CMakeLists.txt, because the RC
# language has to be enabled there. Any Windows executable target, the command-line tool
# and the GUI alike, calls
#   vorlentix_add_windows_resources(<target> [DESCRIPTION "text"])
# Elsewhere the function does nothing.
set(VORLENTIX_PROG_NAME "Vorlentix")
set(VORLENTIX_PROG_VERSION "${PROJECT_VERSION}")
set(VORLENTIX_PROG_BUILD ${VORLENTIX_BUILD_NUMBER})
set(VORLENTIX_WINDOWS_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/platform/win)
cmake_path(NORMAL_PATH VORLENTIX_WINDOWS_RESOURCE_DIR)

if(WIN32)
  enable_language(RC)
endif()

function(vorlentix_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(arg "" "DESCRIPTION" "" ${ARGN})
  if(NOT arg_DESCRIPTION)
    set(arg_DESCRIPTION "${VORLENTIX_PROG_NAME}")
  endif()
  set(dir ${VORLENTIX_WINDOWS_RESOURCE_DIR})

  # Version 1.1, build 38 -> 1.1.0.38
  set(VORLENTIX_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,${VORLENTIX_PROG_BUILD}")
  set(VORLENTIX_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.${VORLENTIX_PROG_BUILD}")
  set(VORLENTIX_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(VORLENTIX_RC_TARGET "${target}")
  set(VORLENTIX_RC_FILENAME "${target}.exe")
  configure_file(${dir}/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)

  if(MSVC)
    # The MSVC linker merges a listed .manifest into the one it writes itself.
    configure_file(${dir}/vorlentix.manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  else()
    set(VORLENTIX_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    configure_file(${dir}/vorlentix.manifest ${VORLENTIX_RC_MANIFEST} @ONLY)
    configure_file(${dir}/manifest.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${dir}/vorlentix.manifest)
endfunction()
