# The Windows setup program, Vorlentix-<version>-setup.exe, built by the "setup" target
# with makensis (Debian's nsis): vorlentix-cli.exe, the keeper service vorlentix-keeper.exe,
# and Vorlentix.exe where the build has the Windows program.
find_program(VORLENTIX_MAKENSIS makensis)
if(NOT VORLENTIX_MAKENSIS)
  message(STATUS "makensis not found: no setup target")
  return()
endif()

set(setup_exe ${CMAKE_BINARY_DIR}/packages/Vorlentix-${PROJECT_VERSION}-setup.exe)
# The setup packs the programs without their debug information, which only the build keeps.
set(stage ${CMAKE_BINARY_DIR}/packages/stage)
set(nsis_defines
  -DVERSION=${PROJECT_VERSION}
  -DBUILD=${VORLENTIX_PROG_BUILD}
  -DOUT_FILE=${setup_exe}
  -DCLI_EXE=${stage}/vorlentix-cli.exe
  -DKEEPER_EXE=${stage}/vorlentix-keeper.exe)
set(setup_depends vorlentix-cli vorlentix-keeper)
set(stage_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${stage})
function(stage_program target name)
  if(CMAKE_STRIP)
    set(copy ${CMAKE_STRIP} -o ${stage}/${name} $<TARGET_FILE:${target}>)
  else()
    set(copy ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${stage}/${name})
  endif()
  set(stage_commands ${stage_commands} COMMAND ${copy} PARENT_SCOPE)
endfunction()
stage_program(vorlentix-cli vorlentix-cli.exe)
stage_program(vorlentix-keeper vorlentix-keeper.exe)
# The Windows program's target, once the build has one.
foreach(program Vorlentix vorlentix-win vorlentix_win32 vorlentix)
  if(TARGET ${program})
    list(APPEND nsis_defines -DPROGRAM_EXE=${stage}/Vorlentix.exe)
    list(APPEND setup_depends ${program})
    stage_program(${program} Vorlentix.exe)
    break()
  endif()
endforeach()

add_custom_command(OUTPUT ${setup_exe}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
  ${stage_commands}
  COMMAND ${VORLENTIX_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${nsis_defines} ${CMAKE_CURRENT_LIST_DIR}/setup.nsi
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/setup.nsi ${setup_depends}
  COMMENT "Making ${setup_exe}"
  VERBATIM)
add_custom_target(setup DEPENDS ${setup_exe})
