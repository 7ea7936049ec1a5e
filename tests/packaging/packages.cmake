# SPDX-License-Identifier: MIT
# The Debian packages of this build, made by cpack: their names, fields,
# entries and dependencies, the program they hold, their pkg-config file, and
# lintian's verdict; then installed with dpkg into a throwaway root, run
# there on the sample and purged. A build that is not packaged (a static
# program, one for another machine) must be refused by cpack with one line
# that says why, and no package.
# Needs: BUILD_DIR, SOURCE_DIR, WORK, PROGRAM (the built wavramp), CPACK,
# SHARED (whether the library is a shared one), LIB_ARCH (the multiarch
# triplet), READELF, the build's names RUNTIME_PACKAGE, LIBRARY_FILE and (in
# a shared build) SONAME, PKG_CONFIG and LINTIAN (each may be empty: that
# check is left out); and dpkg, dpkg-architecture, dpkg-deb and dpkg-query.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
fresh_directory(${WORK})

# The Debian architecture of the target, from its multiarch triplet, and the
# build machine's.
run(dpkg-architecture -t ${LIB_ARCH} -qDEB_HOST_ARCH)
string(STRIP "${run_output}" arch)
run(dpkg-architecture -qDEB_BUILD_ARCH)
string(STRIP "${run_output}" build_arch)
cpack_setting(${BUILD_DIR} CPACK_DEBIAN_PACKAGE_ARCHITECTURE label)
if(NOT label STREQUAL arch)
  message(FATAL_ERROR "the packages are labelled '${label}' for a program built for ${LIB_ARCH} "
                      "(${arch})")
endif()
# elf_facts(ELF): its ELF machine in `machine`, and whether it asks for a
# program interpreter (dynamically linked) in `dynamic`.
macro(elf_facts elf)
  run(${READELF} -h -l ${elf})
  string(REGEX MATCH "\n  Machine: +([^\n]*)" machine "${run_output}")
  string(FIND "${run_output}" "Requesting program interpreter" at)
  set(dynamic ON)
  if(at EQUAL -1)
    set(dynamic OFF)
  endif()
endmacro()
elf_facts(${PROGRAM})
set(program_machine "${machine}")

# No package_source target, which would pack the whole source directory:
# CMake makes it where CPackSourceConfig.cmake is. (Read from the build
# files: a build here, beside the other tests, could configure again.)
if(EXISTS ${BUILD_DIR}/CPackSourceConfig.cmake)
  message(FATAL_ERROR "${BUILD_DIR}/CPackSourceConfig.cmake makes a package_source target")
endif()
foreach(build_file Makefile build.ninja)
  if(EXISTS ${BUILD_DIR}/${build_file})
    file(STRINGS ${BUILD_DIR}/${build_file} rule REGEX "package_source")
    if(rule)
      message(FATAL_ERROR "${BUILD_DIR}/${build_file} has a package_source target: ${rule}")
    endif()
  endif()
endforeach()

# Not packaged, a static program or one for another machine: one line
# says why, and there is no package.
set(refusal "")
if(NOT dynamic)
  set(refusal "the program is linked statically")
elseif(NOT arch STREQUAL build_arch)
  set(refusal "built for ${arch} on ${build_arch}, whose libraries it links")
endif()
if(refusal)
  execute_process(COMMAND ${CPACK} -G DEB -B ${WORK}/out --config ${BUILD_DIR}/CPackConfig.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(GLOB_RECURSE debs ${WORK}/out/*.deb)
  if(rc EQUAL 0 OR debs OR NOT out MATCHES "\n  wavramp: not packaged: ${refusal}\n")
    message(FATAL_ERROR "cpack did not refuse with '${refusal}' (${rc}, ${debs}):\n${out}")
  endif()
  message(STATUS "refused, as it should be:\n${out}")
  return()
endif()

run(${CPACK} -G DEB -B ${WORK}/out --config ${BUILD_DIR}/CPackConfig.cmake)
cpack_setting(${BUILD_DIR} CPACK_PACKAGE_VERSION version)
set(packages libwavcore-dev wavramp)
if(SHARED)
  set(packages libwavcore-dev ${RUNTIME_PACKAGE} wavramp)
endif()
file(GLOB debs ${WORK}/out/*.deb)
set(wanted "")
foreach(package IN LISTS packages)
  list(APPEND wanted ${WORK}/out/${package}_${version}_${arch}.deb)
endforeach()
if(NOT debs STREQUAL wanted)
  message(FATAL_ERROR "expected the packages ${wanted}, found: ${debs}")
endif()

# What each package holds, and what it must not: entries of its listing,
# files, links and directories.
set(lib ./usr/lib/${LIB_ARCH}/)
set(wavramp_holds ./usr/bin/wavramp ./usr/share/man/man1/wavramp.1.gz)
set(wavramp_lacks ./usr/include/ ${lib})
set(libwavcore-dev_holds ./usr/include/wavcore/wavdata.h ./usr/include/wavcore/fft.h
    ${lib}cmake/wavcore/wavcoreConfig.cmake ${lib}pkgconfig/wavcore.pc)
set(libwavcore-dev_lacks ./usr/bin/)
if(SHARED)
  set(${RUNTIME_PACKAGE}_holds ${lib}${SONAME} ${lib}${LIBRARY_FILE})
  set(${RUNTIME_PACKAGE}_lacks ./usr/include/ ./usr/bin/ ${lib}libwavcore.so)
  list(APPEND libwavcore-dev_lacks ${lib}${SONAME} ${lib}${LIBRARY_FILE})
  list(APPEND libwavcore-dev_holds ${lib}libwavcore.so)
  list(APPEND libwavcore-dev_lacks ${lib}libwavcore.a)
else()
  list(APPEND libwavcore-dev_holds ${lib}libwavcore.a)
  list(APPEND libwavcore-dev_lacks ${lib}libwavcore.so)
endif()
foreach(package IN LISTS packages)
  set(deb ${WORK}/out/${package}_${version}_${arch}.deb)
  foreach(field Package Version Architecture Maintainer Section Description)
    run(dpkg-deb -f ${deb} ${field})
    if(run_output STREQUAL "" OR run_output STREQUAL "\n")
      message(FATAL_ERROR "${package} has no ${field}")
    endif()
  endforeach()
  run(dpkg-deb -c ${deb})
  set(listing "${run_output}")
  # A symbolic link is listed with its target.
  foreach(f IN LISTS ${package}_holds ITEMS ./usr/share/doc/${package}/copyright
                                            ./usr/share/doc/${package}/changelog.gz)
    if(NOT listing MATCHES " ${f}( -> [^\n]*)?\n")
      message(FATAL_ERROR "${package} lacks ${f}:\n${listing}")
    endif()
  endforeach()
  foreach(f IN LISTS ${package}_lacks)
    if(listing MATCHES " ${f}( -> [^\n]*)?\n")
      message(FATAL_ERROR "${package} holds ${f}:\n${listing}")
    endif()
  endforeach()
  run(dpkg-deb -x ${deb} ${WORK}/unpacked)
endforeach()

# The program as packaged: the built one's machine, dynamically linked, and
# no RUNPATH.
elf_facts(${WORK}/unpacked/usr/bin/wavramp)
if(NOT machine STREQUAL program_machine OR NOT dynamic)
  message(FATAL_ERROR "the packaged program is of '${machine}' (dynamic: ${dynamic}), "
                      "the built one of '${program_machine}'")
endif()
run(${READELF} -d ${WORK}/unpacked/usr/bin/wavramp)
expect_absent("${run_output}" "PATH)")

# Installed to /usr, the pkg-config file names no system directory.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${WORK}/unpacked/usr/lib/${LIB_ARCH}/pkgconfig)
  foreach(static "" --static)
    run(${PKG_CONFIG} ${static} --cflags --libs wavcore)
    string(STRIP "${run_output}" flags)
    set(expected -lwavcore)
    if(static)
      set(expected "-lwavcore -lm")
    endif()
    if(NOT flags STREQUAL expected)
      message(FATAL_ERROR "pkg-config ${static} --cflags --libs of the packaged wavcore.pc: "
                          "${flags}, not ${expected}")
    endif()
  endforeach()
endif()

# A shared library is a package of its own, which the others depend on.
if(SHARED)
  run(dpkg-deb -f ${WORK}/out/wavramp_${version}_${arch}.deb Depends)
  string(FIND "${run_output}" "${RUNTIME_PACKAGE} (>= ${version})" at)
  if(at EQUAL -1 OR NOT run_output MATCHES "libc6")
    message(FATAL_ERROR "wavramp does not depend on ${RUNTIME_PACKAGE} (>= ${version}): "
                        "${run_output}")
  endif()
  run(dpkg-deb -f ${WORK}/out/libwavcore-dev_${version}_${arch}.deb Depends)
  if(NOT run_output STREQUAL "${RUNTIME_PACKAGE} (= ${version})\n")
    message(FATAL_ERROR "libwavcore-dev depends on: ${run_output}")
  endif()
  set(runtime ${WORK}/out/${RUNTIME_PACKAGE}_${version}_${arch}.deb)
  run(dpkg-deb -f ${runtime} Depends)
  if(NOT run_output MATCHES "libc6 .*libstdc\\+\\+6")
    message(FATAL_ERROR "${RUNTIME_PACKAGE} depends on: ${run_output}")
  endif()
  # shlibs names the library and its SONAME version: libwavcore.so.1 is "libwavcore 1".
  string(REGEX REPLACE "^(.*)\\.so\\.(.*)$" "\\1 \\2" shlibs_name ${SONAME})
  run(dpkg-deb -I ${runtime} shlibs triggers)
  set(wanted "${shlibs_name} ${RUNTIME_PACKAGE} (>= ${version})\nactivate-noawait ldconfig\n")
  if(NOT run_output STREQUAL wanted)
    message(FATAL_ERROR "${RUNTIME_PACKAGE}'s shlibs and triggers:\n${run_output}")
  endif()
  run(dpkg-deb -I ${runtime})
  expect_absent("${run_output}" "postinst")
  expect_absent("${run_output}" "postrm")
endif()

# Multi-Arch: same on the library's packages, which install side by side for
# several architectures; none on the program's.
foreach(package IN LISTS packages)
  # The control file as written: dpkg-deb -f reads a missing field as "no".
  run(dpkg-deb -I ${WORK}/out/${package}_${version}_${arch}.deb control)
  set(multiarch "")
  if(run_output MATCHES "(^|\n)Multi-Arch: ([^\n]*)\n")
    set(multiarch "${CMAKE_MATCH_2}")
  endif()
  set(wanted same)
  if(package STREQUAL "wavramp")
    set(wanted "")
  endif()
  if(NOT multiarch STREQUAL wanted)
    message(FATAL_ERROR "${package}: Multi-Arch '${multiarch}', not '${wanted}'")
  endif()
endforeach()

# Each package's changelog starts at the package's version and descends
# from there, entry by entry, as dpkg compares versions.
foreach(package IN LISTS packages)
  run(gzip -dc ${WORK}/unpacked/usr/share/doc/${package}/changelog.gz)
  file(WRITE ${WORK}/${package}.changelog "${run_output}")
  expect_descending_changelog(${WORK}/${package}.changelog ${version})
  message(STATUS "${package}: the changelog's versions descend: ${versions}")
endforeach()

if(LINTIAN)
  # Any error or warning fails; the informational tags are listed.
  execute_process(COMMAND ${LINTIAN} --display-info --display-experimental --pedantic ${debs}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message(STATUS "lintian:\n${out}")
  if(out MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian found errors or warnings")
  endif()
endif()

# Installed with dpkg into a throwaway root, run on the sample from there,
# then purged.
set(root ${WORK}/root)
dpkg_root(${root})
run(${dpkg} -i ${debs})
run(dpkg-query --admindir=${root}/var/lib/dpkg -W -f=\${db:Status-Abbrev}\${Package}\\n)
string(REPLACE ";" "\nii " installed "ii ${packages}")
if(NOT run_output STREQUAL "${installed}\n")
  message(FATAL_ERROR "installed in ${root}:\n${run_output}")
endif()
expect_sample_run(${root}/usr/bin/wavramp ${root}/usr/lib/${LIB_ARCH} ${WORK}/run)
run(${dpkg} --purge ${packages})
file(GLOB_RECURSE left ${root}/usr/*)
if(left)
  message(FATAL_ERROR "left after the purge: ${left}")
endif()
