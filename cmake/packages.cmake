# SPDX-License-Identifier: MIT
# The Debian packages, made by `cmake --build <dir> --target deb` (CPack
# under umask 022, so that no mode follows the builder's umask) into the
# build directory:
#   default (static library): wavramp, libwavcore-dev
#   shared library:           wavramp, libwavcore1, libwavcore-dev
# Each is labelled with the architecture of its binaries, the target's.
# A build whose program is linked statically (the static preset, the cross
# presets made for qemu-user), or made for another architecture than the
# build machine's (the i386 preset), is not packaged: cpack says so and
# stops.

# The target's Debian architecture, from its multiarch triplet.
set(triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT triplet)
  separate_arguments(cxx_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${cxx_flags} -print-multiarch
                  OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
find_program(DPKG_ARCHITECTURE_EXE dpkg-architecture)
find_program(DPKG_SHLIBDEPS_EXE dpkg-shlibdeps)
# CPack reads the dependencies of the binaries that file(1) finds.
find_program(FILE_EXE file)
# The build machine's own, whose libraries dpkg-shlibdeps reads.
set(build_arch "")
if(DPKG_ARCHITECTURE_EXE)
  execute_process(COMMAND ${DPKG_ARCHITECTURE_EXE} -qDEB_BUILD_ARCH
                  OUTPUT_VARIABLE build_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(WAVRAMP_DEB_ARCH "")
if(DPKG_ARCHITECTURE_EXE AND triplet)
  execute_process(COMMAND ${DPKG_ARCHITECTURE_EXE} -t ${triplet} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE WAVRAMP_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# Why this build is not packaged, if it is not: among other reasons, a
# changelog whose versions do not descend (cmake/debian.cmake).
set(refusal "")
if(WAVRAMP_STATIC OR CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(refusal "the program is linked statically")
elseif(NOT WAVRAMP_COMMIT)
  set(refusal "no commit is known for these sources")
elseif(NOT DPKG_SHLIBDEPS_EXE OR NOT DPKG_ARCHITECTURE_EXE)
  set(refusal "dpkg-shlibdeps and dpkg-architecture are missing (Debian: dpkg-dev)")
elseif(NOT FILE_EXE)
  set(refusal "file is missing (Debian: file)")
elseif(NOT WAVRAMP_DEB_ARCH)
  set(refusal "no Debian architecture for the target '${triplet}'")
elseif(NOT WAVRAMP_DEB_ARCH STREQUAL build_arch)
  # dpkg-shlibdeps would find the dependencies among this machine's
  # libraries (an i386 program built on amd64 links its lib32 packages).
  set(refusal "built for ${WAVRAMP_DEB_ARCH} on ${build_arch}, whose libraries it links")
elseif(WAVRAMP_CHANGELOG_PROBLEM)
  set(refusal "${WAVRAMP_CHANGELOG_PROBLEM}")
endif()

set(CPACK_PACKAGE_NAME wavramp)
set(CPACK_PACKAGE_VERSION ${WAVRAMP_VERSION})
set(CPACK_PACKAGE_VENDOR "The wavramp authors")
set(CPACK_PACKAGE_CONTACT "${WAVRAMP_PACKAGE_CONTACT}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${WAVRAMP_PACKAGES})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${WAVRAMP_DEB_ARCH})
set(CPACK_STRIP_FILES ON)
# Each package's description below starts with its own synopsis; an empty
# summary keeps CPack from putting another in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# No source package, and so no package_source target, which would pack the
# whole source directory, build trees included: the release tarball is the
# dist target's. CMake makes that target where CPackSourceConfig.cmake is
# found, so CPack writes its source configuration elsewhere (and one left by
# an older configure goes).
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig-unused.cmake)
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)

set(CPACK_DEBIAN_WAVRAMP_PACKAGE_NAME wavramp)
set(CPACK_DEBIAN_WAVRAMP_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_WAVRAMP_DESCRIPTION
"dump a PCM WAVE header and save a copy that starts with a byte ramp
wavramp loads COW.WAV from the working directory and prints an annotated
dump of its header, three lines per field, with labels in French. It then
overwrites at most the first 15000 sample bytes with a byte ramp, cuts the
data to that length and saves the result as DO.WAV with the canonical
44-byte header.")
set(library_description
"wavcore is the library of wavramp: the WavData class, which loads a PCM
WAVE file with an annotated trace of its header and saves one with the
canonical 44-byte header, and a recursive radix-2 FFT with its inverse.")
# The library's packages install side by side for several architectures
# (Multi-Arch: same): what differs between them lies under the multiarch
# directory, lib/<triplet>/. CPack 3.25 has no Multi-Arch setting; it writes
# each control field's value as given, so the field rides on the line of
# Section. The program is not marked: like Debian's own sox and
# sndfile-programs, it is a tool that nothing depends on.
set(multiarch_same "\nMulti-Arch: same")
set(CPACK_DEBIAN_LIBWAVCORE-DEV_PACKAGE_NAME libwavcore-dev)
set(CPACK_DEBIAN_LIBWAVCORE-DEV_PACKAGE_SECTION "libdevel${multiarch_same}")
if(BUILD_SHARED_LIBS)
  set(dev_holds "the headers, the libwavcore.so link, the CMake
package and the pkg-config file")
  string(TOUPPER ${WAVCORE_RUNTIME_PACKAGE} runtime)
  set(CPACK_DEBIAN_${runtime}_PACKAGE_NAME ${WAVCORE_RUNTIME_PACKAGE})
  set(CPACK_DEBIAN_${runtime}_PACKAGE_SECTION "libs${multiarch_same}")
  set(CPACK_DEBIAN_${runtime}_DESCRIPTION
"PCM WAVE file handling and a radix-2 FFT (shared library)
${library_description}
.
This package holds the shared library.")
  # The control files of a shared library package: shlibs, so that a
  # package linked with the library depends on this package at this version
  # or later, and the trigger that runs ldconfig once dpkg is done. (CPack's
  # own shlibs option comes with maintainer scripts that call ldconfig.)
  set(shlibs_tree ${PROJECT_BINARY_DIR}/shlibdeps)
  file(WRITE ${shlibs_tree}/DEBIAN/shlibs
       "libwavcore ${PROJECT_VERSION_MAJOR} ${WAVCORE_RUNTIME_PACKAGE} (>= ${WAVRAMP_VERSION})\n")
  file(WRITE ${shlibs_tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_${runtime}_PACKAGE_CONTROL_EXTRA
      ${shlibs_tree}/DEBIAN/shlibs ${shlibs_tree}/DEBIAN/triggers)
  set(CPACK_DEBIAN_${runtime}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The library's own dependencies come from dpkg-shlibdeps when cpack runs
  # (below), so that CPack itself neither looks for them nor adds the
  # ldconfig calls.
  set(CPACK_DEBIAN_${runtime}_PACKAGE_SHLIBDEPS OFF)
  set(wavcore_real_file ${PROJECT_BINARY_DIR}/libwavcore.so.${PROJECT_VERSION})
  # dpkg-shlibdeps gives the program its dependency on this package as it
  # would in Debian's own build of several packages: it finds the library
  # in a package build tree, this one, whose DEBIAN/shlibs is the one above.
  file(WRITE ${shlibs_tree}/debian/control "")
  file(MAKE_DIRECTORY ${shlibs_tree}/lib)
  file(CREATE_LINK ${PROJECT_BINARY_DIR}/libwavcore.so.${PROJECT_VERSION_MAJOR}
       ${shlibs_tree}/lib/libwavcore.so.${PROJECT_VERSION_MAJOR} SYMBOLIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${shlibs_tree}/lib)
  set(CPACK_DEBIAN_LIBWAVCORE-DEV_PACKAGE_DEPENDS
      "${WAVCORE_RUNTIME_PACKAGE} (= ${WAVRAMP_VERSION})")
else()
  set(dev_holds "the static library, its headers, its CMake package and its
pkg-config file")
endif()
set(CPACK_DEBIAN_LIBWAVCORE-DEV_DESCRIPTION
"PCM WAVE file handling and a radix-2 FFT (development files)
${library_description}
.
This package holds ${dev_holds}.")

# The dependencies on shared libraries, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Run by cpack before it packages anything: a build that is not packaged
# stops there; a shared library gets its dependencies from dpkg-shlibdeps;
# and every time stamp in the packages is SOURCE_DATE_EPOCH (the cpack
# command's own where it is set, else the one this configure chose).
set(project_config "")
if(refusal)
  string(APPEND project_config "message(FATAL_ERROR \"wavramp: not packaged: ${refusal}\")\n")
elseif(BUILD_SHARED_LIBS)
  string(APPEND project_config "\
execute_process(COMMAND [==[${DPKG_SHLIBDEPS_EXE}]==] -O [==[${wavcore_real_file}]==]
                WORKING_DIRECTORY [==[${shlibs_tree}]==]
                RESULT_VARIABLE rc OUTPUT_VARIABLE depends ERROR_VARIABLE errors)
if(NOT rc EQUAL 0 OR NOT depends MATCHES \"^shlibs:Depends=\")
  message(FATAL_ERROR \"wavramp: dpkg-shlibdeps on ${wavcore_real_file} failed: \${errors}\")
endif()
string(REGEX REPLACE \"^shlibs:Depends=([^\\n]*).*\" \"\\\\1\" depends \"\${depends}\")
set(CPACK_DEBIAN_${runtime}_PACKAGE_DEPENDS \"\${depends}\")
")
endif()
string(APPEND project_config "\
if(NOT \"\$ENV{SOURCE_DATE_EPOCH}\" MATCHES \"^[0-9]+$\")
  set(ENV{SOURCE_DATE_EPOCH} ${WAVRAMP_SOURCE_DATE_EPOCH})
endif()
")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT "${project_config}"
     @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
# Each package's Debian copyright and changelog, which are the packages'
# own and no install's (a distribution's packaging writes its own): added
# to what CPack has staged for each package, before it packs them. (COPY,
# since INSTALL would put them under the DESTDIR that CPack leaves set; the
# directories' modes are the deb target's umask's, as CPack's own are.)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackDebianDocs.cmake CONTENT [=[
foreach(package IN LISTS CPACK_COMPONENTS_ALL)
  set(staged ${CPACK_TEMPORARY_DIRECTORY}/${package}${CPACK_PACKAGING_INSTALL_PREFIX})
  file(COPY "@PROJECT_BINARY_DIR@/doc/copyright" "@PROJECT_BINARY_DIR@/doc/changelog.gz"
       DESTINATION "${staged}/share/doc/${package}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
]=] @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/CPackDebianDocs.cmake)
include(CPack)

# The package command (docs/packaging.md): CPack with the modes of a umask of 022.
add_custom_target(deb
  COMMAND sh -c "umask 022 && exec \"$0\" -G DEB --config CPackConfig.cmake"
          ${CMAKE_CPACK_COMMAND}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  USES_TERMINAL
  VERBATIM)
# What it packages is built first.
add_dependencies(deb wavramp wavcore)
