# SPDX-License-Identifier: MIT
# A distribution's packager: the shared build's three packages made by
# dpkg-buildpackage with debhelper (dh, its cmake build system, compat 13),
# from the files that the release tarball holds and the maintainer's debian/
# directory kept beside this script, which lists no file as not installed.
# dh_missing then fails on any installed file that no package takes. Each
# package must hold what it is for, and no Debian metadata of the install's
# own (debhelper writes the copyright and changelog). The build runs the
# maintainer's dh_auto_test too, as Debian's builds do: every test of the
# suite but the package tests, under dpkg-buildflags' flags.
# Needs: BUILD_DIR, SOURCE_DIR, WORK, RUNTIME_PACKAGE;
# dpkg-buildpackage, debhelper, dpkg-deb; git where SOURCE_DIR is a checkout.
# MEMORY_ROOM, where set: the program that says whether the memory the build
# takes is there.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging_support.cmake)

# Four compilers at a time, and the suite's own run: about 1.5 GiB at its
# peak (a 1 GiB memory cgroup killed a compiler).
if(MEMORY_ROOM)
  run(${MEMORY_ROOM} 1610612736)
  if(NOT run_output STREQUAL "")
    skip_test("${run_output}")
  endif()
endif()
fresh_directory(${WORK})

set(tree ${WORK}/wavramp)
copy_sources(${tree})
# The commit, as git archive writes it into the release tarball.
file(STRINGS ${tree}/cmake/source-commit commit_line)
if(commit_line MATCHES "^\\$Format:(.*)\\$$")
  find_program(GIT_EXE git)
  if(NOT GIT_EXE OR NOT EXISTS ${SOURCE_DIR}/.git)
    skip_test("no commit is known for these sources, which are then not packaged")
  endif()
  run(${GIT_EXE} -C ${SOURCE_DIR} log -1 --format=${CMAKE_MATCH_1})
  file(WRITE ${tree}/cmake/source-commit "${run_output}")
endif()

# The maintainer's debian/, named for this build's runtime package, and the
# changelog entry that dch would write.
file(COPY ${CMAKE_CURRENT_LIST_DIR}/debian DESTINATION ${tree})
set(debian ${tree}/debian)
file(RENAME ${debian}/control.in ${debian}/control)
file(READ ${debian}/control control)
string(REPLACE "@RUNTIME_PACKAGE@" "${RUNTIME_PACKAGE}" control "${control}")
file(WRITE ${debian}/control "${control}")
file(RENAME ${debian}/runtime.install ${debian}/${RUNTIME_PACKAGE}.install)
set(version ${release}-1)
file(WRITE ${debian}/changelog "wavramp (${version}) unstable; urgency=medium\n\n"
           "  * Packaged with debhelper.\n\n"
           " -- A Packager <packager@example.org>  Fri, 25 Dec 2026 12:00:00 +0000\n")

run(${CMAKE_COMMAND} -E env "DEB_BUILD_OPTIONS=parallel=4" --unset=MAKEFLAGS
    ${CMAKE_COMMAND} -E chdir ${tree} dpkg-buildpackage -b -uc -us)
string(REGEX MATCH "dh_missing[^\n]*" missing "${run_output}")
message(STATUS "dpkg-buildpackage ran ${missing}")
# CTest's summary from dh_auto_test: tests ran, and all passed.
string(REGEX MATCH "100% tests passed, 0 tests failed out of ([0-9]+)" summary "${run_output}")
if(NOT summary OR CMAKE_MATCH_1 LESS 100)
  message(FATAL_ERROR "dh_auto_test ran no tests, or not all passed:\n${run_output}")
endif()
message(STATUS "dh_auto_test: ${summary}")

run(dpkg-architecture -qDEB_HOST_ARCH)
string(STRIP "${run_output}" arch)
run(dpkg-architecture -qDEB_HOST_MULTIARCH)
string(STRIP "${run_output}" triplet)
set(lib ./usr/lib/${triplet}/)
set(docs ./usr/share/doc/)
set(wavramp_holds ./usr/bin/wavramp ./usr/share/man/man1/wavramp.1.gz ${docs}wavramp/copyright)
# A shared library's names: libwavcore.so.<major> and libwavcore.so.<version>.
string(REGEX MATCH "^[0-9]+" major ${release})
set(${RUNTIME_PACKAGE}_holds ${lib}libwavcore.so.${major} ${lib}libwavcore.so.${release}
    ${docs}${RUNTIME_PACKAGE}/copyright)
set(libwavcore-dev_holds ./usr/include/wavcore/wavdata.h ./usr/include/wavcore/fft.h
    ./usr/include/wavcore/wavcore_export.h ${lib}libwavcore.so
    ${lib}cmake/wavcore/wavcoreConfig.cmake ${lib}pkgconfig/wavcore.pc
    ${docs}libwavcore-dev/copyright)
foreach(package wavramp ${RUNTIME_PACKAGE} libwavcore-dev)
  set(deb ${WORK}/${package}_${version}_${arch}.deb)
  if(NOT EXISTS ${deb})
    file(GLOB made ${WORK}/*.deb)
    message(FATAL_ERROR "dpkg-buildpackage made no ${deb}: ${made}")
  endif()
  run(dpkg-deb -c ${deb})
  set(listing "${run_output}")
  message(STATUS "${package}_${version}_${arch}.deb:\n${listing}")
  foreach(f IN LISTS ${package}_holds)
    if(NOT listing MATCHES " ${f}( -> [^\n]*)?\n")
      message(FATAL_ERROR "${package} lacks ${f}")
    endif()
  endforeach()
  # Nothing that another package holds.
  string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" entries "${listing}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "( -> [^\n]*)?\n$" "" f "${entry}")
    foreach(other wavramp ${RUNTIME_PACKAGE} libwavcore-dev)
      if(NOT other STREQUAL package AND f IN_LIST ${other}_holds)
        message(FATAL_ERROR "${package} holds ${other}'s ${f}")
      endif()
    endforeach()
  endforeach()
endforeach()
# What the install gave debhelper (debian/tmp) has no documents: those in
# the packages are debhelper's own.
file(GLOB_RECURSE installed_docs ${debian}/tmp/usr/share/doc/*)
if(NOT EXISTS ${debian}/tmp/usr/bin/wavramp OR installed_docs)
  message(FATAL_ERROR "debian/tmp: no program, or documents of the install's: ${installed_docs}")
endif()
