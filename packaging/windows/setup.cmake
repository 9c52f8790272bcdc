# The Windows setup program, Vorlentix-<version>-setup.exe, built by the "setup" target
# with makensis (Debian's nsis): vorlentix-cli.exe, and Vorlentix.exe where the build has
# the Windows program.
find_program(VORLENTIX_MAKENSIS makensis)
if(NOT VORLENTIX_MAKENSIS)
  message(STATUS "makensis not found: no setup target")
  return()
endif()

set(setup_exe ${CMAKE_BINARY_DIR}/packages/Vorlentix-${PROJECT_VERSION}-setup.exe)
set(nsis_defines
  -DVERSION=${PROJECT_VERSION}
  -DBUILD=${VORLENTIX_PROG_BUILD}
  -DOUT_FILE=${setup_exe}
  -DCLI_EXE=$<TARGET_FILE:vorlentix-cli>)
set(setup_depends vorlentix-cli)
# The Windows program's target, once the build has one.
foreach(program Vorlentix vorlentix-win vorlentix_win32 vorlentix)
  if(TARGET ${program})
    list(APPEND nsis_defines -DPROGRAM_EXE=$<TARGET_FILE:${program}>)
    list(APPEND setup_depends ${program})
    break()
  endif()
endforeach()

add_custom_command(OUTPUT ${setup_exe}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
  COMMAND ${VORLENTIX_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${nsis_defines} ${CMAKE_CURRENT_LIST_DIR}/setup.nsi
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/setup.nsi ${setup_depends}
  COMMENT "Making ${setup_exe}"
  VERBATIM)
add_custom_target(setup DEPENDS ${setup_exe})
