# libsodium for the update signatures, as the target vorlentix::sodium.
# Linux: Debian's libsodium-dev through pkg-config. Windows cross build: Debian ships no
# mingw build, so Debian's own source package is fetched once into the build folder
# (`apt-get source libsodium`; scripts/install-deps.sh adds the deb-src entry) and built
# with the cross compiler as a static, minimal library. The download, the configure and
# the build are all kept in <build>/libsodium, so a re-run costs nothing.
if(TARGET vorlentix::sodium)
  return()
endif()

if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(vorlentix::sodium ALIAS PkgConfig::SODIUM)
  return()
endif()

include(ExternalProject)
set(sodium_root ${CMAKE_BINARY_DIR}/libsodium)
set(sodium_source ${sodium_root}/source)
set(sodium_prefix ${sodium_root}/install)

if(NOT EXISTS ${sodium_source}/configure.ac)
  message(STATUS "Fetching Debian's libsodium source package into ${sodium_root}")
  file(REMOVE_RECURSE ${sodium_root}/download)
  file(MAKE_DIRECTORY ${sodium_root}/download)
  execute_process(COMMAND apt-get source --only-source libsodium
                  WORKING_DIRECTORY ${sodium_root}/download
                  RESULT_VARIABLE fetched OUTPUT_QUIET ERROR_VARIABLE fetch_errors)
  file(GLOB unpacked LIST_DIRECTORIES true ${sodium_root}/download/libsodium-*)
  list(FILTER unpacked INCLUDE REGEX "/libsodium-[0-9][^/]*$")
  list(LENGTH unpacked count)
  if(NOT fetched EQUAL 0 OR NOT count EQUAL 1 OR NOT IS_DIRECTORY "${unpacked}")
    message(FATAL_ERROR "apt-get source libsodium failed (does apt have the deb-src entries? "
                        "run scripts/install-deps.sh):\n${fetch_errors}")
  endif()
  file(RENAME ${unpacked} ${sodium_source})
  file(REMOVE_RECURSE ${sodium_root}/download)
endif()

set(sodium_library ${sodium_prefix}/lib/libsodium.a)
ExternalProject_Add(sodium_mingw
  SOURCE_DIR ${sodium_source}
  BINARY_DIR ${sodium_root}/build
  INSTALL_DIR ${sodium_prefix}
  STAMP_DIR ${sodium_root}/stamp
  TMP_DIR ${sodium_root}/tmp
  DOWNLOAD_COMMAND ""
  # The Debian source has no generated configure script.
  CONFIGURE_COMMAND sh -c "cd '${sodium_source}' && ([ -x configure ] || ./autogen.sh -s >/dev/null)"
            COMMAND ${sodium_source}/configure --host=${VORLENTIX_MINGW_PREFIX} --prefix=<INSTALL_DIR>
                    --enable-minimal --disable-shared --enable-static --disable-dependency-tracking
                    --disable-ssp --disable-pie
                    CC=${CMAKE_C_COMPILER} "CFLAGS=-O2"
  BUILD_COMMAND make -j2 -s
  INSTALL_COMMAND make -s install
  BUILD_BYPRODUCTS ${sodium_library}
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
)

file(MAKE_DIRECTORY ${sodium_prefix}/include)
add_library(vorlentix_sodium STATIC IMPORTED GLOBAL)
set_target_properties(vorlentix_sodium PROPERTIES
  IMPORTED_LOCATION ${sodium_library}
  INTERFACE_INCLUDE_DIRECTORIES ${sodium_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
add_dependencies(vorlentix_sodium sodium_mingw)
add_library(vorlentix::sodium ALIAS vorlentix_sodium)
