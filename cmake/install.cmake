# SPDX-License-Identifier: MIT
# What `cmake --install` puts where: the program and its man page
# (cmake/manpage.cmake), the library and its headers, the CMake package and
# the pkg-config file. The Debian copyright and changelog are the packages'
# own (cmake/packages.cmake), not an install's. The components are named
# after the packages they go into:
#   wavramp         bin/wavramp and its man page
#   libwavcore1     a shared build's runtime library, libwavcore.so.1
#   libwavcore-dev  the headers under include/wavcore/, the static library or
#                   the shared one's libwavcore.so link, the CMake package
#                   and the pkg-config file
include(CMakePackageConfigHelpers)

# The runtime package of a shared build, named after the SONAME.
set(WAVCORE_RUNTIME_PACKAGE libwavcore${PROJECT_VERSION_MAJOR})

# Directories made by an install get these modes whatever the umask, in a
# package as in a prefix; files get their own from install().
set(dir_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${dir_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${dir_permissions})

install(TARGETS wavramp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT wavramp)
install(FILES ${PROJECT_BINARY_DIR}/man/wavramp.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT wavramp)
set(WAVRAMP_PACKAGES wavramp libwavcore-dev)
if(BUILD_SHARED_LIBS)
  list(INSERT WAVRAMP_PACKAGES 1 ${WAVCORE_RUNTIME_PACKAGE})
endif()

# The installed program has no RUNPATH: a shared libwavcore lies in the
# system's library directory, as Debian wants it. (In the build tree the
# program and the tests find it through a RUNPATH relative to $ORIGIN, which
# names no build path.)
set(WAVCORE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wavcore)
install(TARGETS wavcore EXPORT wavcoreTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libwavcore-dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${WAVCORE_RUNTIME_PACKAGE}
                NAMELINK_COMPONENT libwavcore-dev
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libwavcore-dev)
install(EXPORT wavcoreTargets NAMESPACE wavcore:: DESTINATION ${WAVCORE_CMAKE_DIR}
        COMPONENT libwavcore-dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/wavcoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/wavcoreConfig.cmake INSTALL_DESTINATION ${WAVCORE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wavcoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wavcoreConfig.cmake
              ${PROJECT_BINARY_DIR}/wavcoreConfigVersion.cmake
        DESTINATION ${WAVCORE_CMAKE_DIR} COMPONENT libwavcore-dev)

# The .pc file names the prefix it is installed to, as Debian's own do: then
# pkg-config leaves out the system's directories (-I/usr/include and the
# like). It is written at install time, when that prefix is known, be it a
# package's /usr or --prefix. An absolute library or include directory (Nix
# gives them so) is written as it is, and the file goes under that library
# directory. WAVCORE_PC_RELOCATABLE writes instead a prefix found from where
# the file lies, for an install that is moved afterwards.
option(WAVCORE_PC_RELOCATABLE "pkg-config file whose prefix follows the file when it moves" OFF)
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    if(WAVCORE_PC_RELOCATABLE)
      message(FATAL_ERROR "WAVCORE_PC_RELOCATABLE needs a CMAKE_INSTALL_${dir} relative to the "
                          "prefix, not ${CMAKE_INSTALL_${dir}}")
    endif()
    set(WAVCORE_PC_${dir} "${CMAKE_INSTALL_FULL_${dir}}")
  else()
    set(WAVCORE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(WAVCORE_PC_RELOCATABLE)
  file(RELATIVE_PATH pc_to_prefix /x/${CMAKE_INSTALL_LIBDIR}/pkgconfig /x)
  set(WAVCORE_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
else()
  set(WAVCORE_PC_PREFIX "@WAVCORE_INSTALL_PREFIX@")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/wavcore.pc.in ${PROJECT_BINARY_DIR}/wavcore.pc.in @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
# Made for each destination in a directory of its own, so that two installs
# from one build do not race on it, then installed by file(INSTALL), which
# honours DESTDIR and lists the file in the install manifest as the other
# rules' files are.
install(CODE "
  set(WAVCORE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 key \"\$ENV{DESTDIR}${pc_dir}\")
  set(made \"${PROJECT_BINARY_DIR}/pkgconfig/\${key}/wavcore.pc\")
  configure_file(\"${PROJECT_BINARY_DIR}/wavcore.pc.in\" \"\${made}\" @ONLY)
  file(INSTALL \"\${made}\" DESTINATION \"${pc_dir}\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
  COMPONENT libwavcore-dev)
