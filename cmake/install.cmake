# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the Debian package built from it.
#   component "program": bin/wavramp and its man page (the .deb holds these)
#   component "development": the wavcore library, its headers under
#   include/wavcore/ and its CMake package (find_package(wavcore CONFIG))
include(CMakePackageConfigHelpers)

configure_file(${PROJECT_SOURCE_DIR}/man/wavramp.1.in ${PROJECT_BINARY_DIR}/man/wavramp.1 @ONLY)
install(TARGETS wavramp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/man/wavramp.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

set(WAVCORE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wavcore)
install(TARGETS wavcore EXPORT wavcoreTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${WAVCORE_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wavcore COMPONENT development)
install(EXPORT wavcoreTargets NAMESPACE wavcore:: DESTINATION ${WAVCORE_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/wavcoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/wavcoreConfig.cmake INSTALL_DESTINATION ${WAVCORE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wavcoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wavcoreConfig.cmake
              ${PROJECT_BINARY_DIR}/wavcoreConfigVersion.cmake
        DESTINATION ${WAVCORE_CMAKE_DIR} COMPONENT development)

# `cpack -G DEB` in the build directory: the program and its man page only.
set(CPACK_PACKAGE_NAME wavramp)
set(CPACK_PACKAGE_VENDOR "the wavramp developers")
set(CPACK_PACKAGE_CONTACT "wavramp developers <wavramp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "PCM WAVE header dump and byte-ramp rewrite (COW.WAV to DO.WAV)")
set(CPACK_PACKAGE_DESCRIPTION
    "wavramp loads COW.WAV from the working directory, prints an annotated dump of its header, \
overwrites at most its first 15000 sample bytes with a byte ramp and saves the result as DO.WAV.")
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The dependencies on shared libraries, where the program links any (not
# when it is static), come from dpkg-shlibdeps (Debian: dpkg-dev).
find_program(DPKG_SHLIBDEPS_EXE dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_EXE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_STRIP_FILES ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86|i.86|amd64|AMD64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)
