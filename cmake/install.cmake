# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the two Debian packages made from it.
# The components are named after the packages they go into:
#   wavramp         bin/wavramp, its man page, copyright and changelog
#   libwavcore-dev  the wavcore library, its headers under include/wavcore/,
#                   its CMake package and its pkg-config file
include(CMakePackageConfigHelpers)

set(WAVRAMP_PACKAGE_CONTACT "The wavramp authors <wavramp@example.org>"
    CACHE STRING "The packages' maintainer, as Name <address>: packagers set their own")

# CHANGELOG.md is written as Debian's changelog is, so that a release's
# heading and date are all there is to turn into Debian's first and last line.
# Both files are read here; an edit of either configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog)
string(FIND "${changelog}" "\n## " first_release)
string(SUBSTRING "${changelog}" ${first_release} -1 changelog)
string(REGEX REPLACE "\n## ([^ \n]+) \\(([^)\n]+)\\)\n\n((  [^\n]*\n)*)"
       "wavramp (\\1) unstable; urgency=medium\n\n\\3\n -- ${WAVRAMP_PACKAGE_CONTACT}  \\2 00:00:00 +0000\n\n"
       debian_changelog "${changelog}")
string(STRIP "${debian_changelog}" debian_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/doc/changelog "${debian_changelog}\n")

# The one date of what is shipped, for the packages' files and the man page:
# SOURCE_DATE_EPOCH where the builder sets it, else midnight UTC of the newest
# release, which the source fixes in a git checkout and a tarball alike.
if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(WAVRAMP_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  string(REGEX MATCH "\n## [^ ]+ \\(([^)\n]+)\\)" unused "${changelog}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d "${CMAKE_MATCH_1}" +%s
                  OUTPUT_VARIABLE WAVRAMP_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND date -u -d @${WAVRAMP_SOURCE_DATE_EPOCH} +%F
                OUTPUT_VARIABLE WAVRAMP_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# The man page, and the changelog, gzipped the way Debian wants them (-9, no
# name or time stamp).
configure_file(${PROJECT_SOURCE_DIR}/man/wavramp.1.in ${PROJECT_BINARY_DIR}/man/wavramp.1 @ONLY)
find_program(GZIP_EXE gzip REQUIRED)
foreach(f man/wavramp.1 doc/changelog)
  execute_process(COMMAND ${GZIP_EXE} -9nkf ${PROJECT_BINARY_DIR}/${f} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The copyright file in Debian's machine-readable format, with LICENSE as its text.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/doc/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: wavramp
Upstream-Contact: @WAVRAMP_PACKAGE_CONTACT@

Files: *
Copyright: 2026 The wavramp authors
License: MIT

License: MIT
@license_text@" @ONLY)

# Directories made by an install get these modes whatever the umask, in a
# package as in a prefix; files get their own from install().
set(dir_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${dir_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${dir_permissions})

install(TARGETS wavramp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT wavramp)
install(FILES ${PROJECT_BINARY_DIR}/man/wavramp.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT wavramp)
foreach(package wavramp libwavcore-dev)
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()

# A shared library goes with the program; the installed program finds it
# beside itself.
if(BUILD_SHARED_LIBS)
  file(RELATIVE_PATH lib_from_bin /x/${CMAKE_INSTALL_BINDIR} /x/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(wavramp PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
endif()
set(WAVCORE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wavcore)
install(TARGETS wavcore EXPORT wavcoreTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libwavcore-dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libwavcore-dev
                NAMELINK_COMPONENT libwavcore-dev)
install(FILES ${WAVCORE_HEADERS} ${wavcore_build_include}/wavcore/wavcore_export.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wavcore COMPONENT libwavcore-dev)
install(EXPORT wavcoreTargets NAMESPACE wavcore:: DESTINATION ${WAVCORE_CMAKE_DIR}
        COMPONENT libwavcore-dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/wavcoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/wavcoreConfig.cmake INSTALL_DESTINATION ${WAVCORE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wavcoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wavcoreConfig.cmake
              ${PROJECT_BINARY_DIR}/wavcoreConfigVersion.cmake
        DESTINATION ${WAVCORE_CMAKE_DIR} COMPONENT libwavcore-dev)
# The .pc file finds its prefix from where it lies, so the install can move.
file(RELATIVE_PATH WAVCORE_PC_TO_PREFIX /x/${CMAKE_INSTALL_LIBDIR}/pkgconfig /x)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wavcore.pc.in ${PROJECT_BINARY_DIR}/wavcore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/wavcore.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libwavcore-dev)

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# `cpack -G DEB` in the build directory: wavramp_<version>_<arch>.deb and
# libwavcore-dev_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME wavramp)
set(CPACK_PACKAGE_VENDOR "The wavramp authors")
set(CPACK_PACKAGE_CONTACT "${WAVRAMP_PACKAGE_CONTACT}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL wavramp libwavcore-dev)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Every time stamp in the packages is SOURCE_DATE_EPOCH, which CPack reads as
# it runs: the cpack command's own where it is set, else the one above.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT
"if(NOT \"\$ENV{SOURCE_DATE_EPOCH}\" MATCHES \"^[0-9]+$\")
  set(ENV{SOURCE_DATE_EPOCH} @WAVRAMP_SOURCE_DATE_EPOCH@)
endif()
" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
# The modes of the packages' own members, which CPack takes from the umask.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_member_modes.cmake)
# Each package's description below starts with its own synopsis. CPack puts
# any summary other than its default in front of them, so it gets the default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_WAVRAMP_PACKAGE_NAME wavramp)
set(CPACK_DEBIAN_WAVRAMP_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_WAVRAMP_DESCRIPTION
"dump a PCM WAVE header and save a copy that starts with a byte ramp
wavramp loads COW.WAV from the working directory and prints an annotated
dump of its header, three lines per field, with labels in French. It then
overwrites at most the first 15000 sample bytes with a byte ramp, cuts the
data to that length and saves the result as DO.WAV with the canonical
44-byte header.")
set(CPACK_DEBIAN_LIBWAVCORE-DEV_PACKAGE_NAME libwavcore-dev)
set(CPACK_DEBIAN_LIBWAVCORE-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBWAVCORE-DEV_DESCRIPTION
"PCM WAVE file handling and a radix-2 FFT (development files)
wavcore is the library of wavramp: the WavData class, which loads a PCM
WAVE file with an annotated trace of its header and saves one with the
canonical 44-byte header, and a recursive radix-2 FFT with its inverse.
.
This package holds the static library, its headers, its CMake package and
its pkg-config file.")
# The program's dependencies on shared libraries (Debian: dpkg-dev).
find_program(DPKG_SHLIBDEPS_EXE dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_EXE)
  set(CPACK_DEBIAN_WAVRAMP_PACKAGE_SHLIBDEPS ON)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86|i.86|amd64|AMD64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)
