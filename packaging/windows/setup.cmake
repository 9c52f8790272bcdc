# The Windows setup program, Vorlentix-<version>-setup.exe, built by the "setup" target
# with makensis (Debian's nsis): vorlentix-cli.exe, the keeper service vorlentix-keeper.exe,
# and Vorlentix.exe where the build has the Windows program. Beside it the "msi" target's
# Windows Installer package, Vorlentix-<version>.msi (Debian's wixl), for Group Policy and
# device managers. Both carry the Group Policy template in policies\, and packages/policies
# holds it for the release.
find_program(VORLENTIX_MAKENSIS makensis)
find_program(VORLENTIX_WIXL wixl)
if(NOT VORLENTIX_MAKENSIS)
  message(STATUS "makensis not found: no setup target")
endif()
if(NOT VORLENTIX_WIXL)
  message(STATUS "wixl not found: no msi target")
endif()

set(setup_exe ${CMAKE_BINARY_DIR}/packages/Vorlentix-${PROJECT_VERSION}-setup.exe)
# The setup packs the programs without their debug information, which only the build keeps.
set(stage ${CMAKE_BINARY_DIR}/packages/stage)
file(MAKE_DIRECTORY ${stage})
set(nsis_defines
  -DVERSION=${PROJECT_VERSION}
  -DBUILD=${VORLENTIX_PROG_BUILD}
  -DOUT_FILE=${setup_exe}
  -DCLI_EXE=${stage}/vorlentix-cli.exe
  -DKEEPER_EXE=${stage}/vorlentix-keeper.exe
  -DPOLICIES=${stage}/policies)
set(setup_depends vorlentix-cli vorlentix-keeper)
set(policies ${CMAKE_CURRENT_LIST_DIR}/policies)
set(policy_files ${policies}/vorlentix.admx ${policies}/en-US/vorlentix.adml ${policies}/ru-RU/vorlentix.adml)
set(stage_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${policies} ${stage}/policies
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${policies} ${CMAKE_BINARY_DIR}/packages/policies)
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

if(VORLENTIX_MAKENSIS)
add_custom_command(OUTPUT ${setup_exe}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
  ${stage_commands}
  COMMAND ${VORLENTIX_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${nsis_defines} ${CMAKE_CURRENT_LIST_DIR}/setup.nsi
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/setup.nsi ${setup_depends} ${policy_files}
  COMMENT "Making ${setup_exe}"
  VERBATIM)
add_custom_target(setup DEPENDS ${setup_exe})
endif()

# The package's version has three numbers, the last the build's: a newer build replaces an
# older one of the same version. wixl reads its files from the staging folder.
if(VORLENTIX_WIXL)
  set(msi ${CMAKE_BINARY_DIR}/packages/Vorlentix-${PROJECT_VERSION}.msi)
  set(msi_source ${CMAKE_CURRENT_LIST_DIR}/vorlentix.wxs)
  add_custom_command(OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
    ${stage_commands}
    COMMAND ${VORLENTIX_WIXL} -a x64 -D Version=${PROJECT_VERSION}.${VORLENTIX_PROG_BUILD} -o ${msi} ${msi_source}
    WORKING_DIRECTORY ${stage}
    DEPENDS ${msi_source} ${setup_depends} ${policy_files}
    COMMENT "Making ${msi}"
    VERBATIM)
  add_custom_target(msi DEPENDS ${msi})
endif()
