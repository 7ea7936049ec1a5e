# SPDX-License-Identifier: MIT
# The Debian packages of this build, made by cpack: their names, fields,
# entries and dependencies, the program they hold, their pkg-config file, and
# lintian's verdict; then installed with dpkg into a throwaway root, run
# there on the sample and purged. A build that is not packaged (a static
# program, one for another machine) must be refused by cpack with one line
# that says why, and no package.
# Needs: BUILD_DIR, SOURCE_DIR, WORK, PROGRAM (the built wavramp), CPACK,
# SHARED (whether the library is a shared one), LIB_ARCH (the multiarch
# triplet), PKG_CONFIG and LINTIAN (each may be empty: that check is left
# out); and file(1), dpkg, dpkg-deb, dpkg-query and readelf.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
fresh_directory(${WORK})

# The Debian architecture of the built program, as file(1) describes it.
run(file -b ${PROGRAM})
set(program_file "${run_output}")
set(arch "")
foreach(pair "x86-64=amd64" "Intel 80386=i386" "ARM aarch64=arm64" "IBM S/390=s390x")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 machine)
  if(program_file MATCHES "${machine}")
    list(GET pair 1 arch)
    set(program_machine "${machine}")
  endif()
endforeach()
cpack_setting(${BUILD_DIR} CPACK_DEBIAN_PACKAGE_ARCHITECTURE label)
if(NOT arch OR NOT label STREQUAL arch)
  message(FATAL_ERROR "the packages are labelled '${label}' for a program that is: ${program_file}")
endif()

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
run(dpkg --print-architecture)
string(STRIP "${run_output}" build_arch)
set(refusal "")
if(program_file MATCHES "statically linked")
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
  set(packages libwavcore-dev libwavcore1 wavramp)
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
set(libwavcore1_holds ${lib}libwavcore.so.1 ${lib}libwavcore.so.1.0.0)
set(libwavcore1_lacks ./usr/include/ ./usr/bin/ ${lib}libwavcore.so)
set(libwavcore-dev_holds ./usr/include/wavcore/wavdata.h ./usr/include/wavcore/fft.h
    ${lib}cmake/wavcore/wavcoreConfig.cmake ${lib}pkgconfig/wavcore.pc)
set(libwavcore-dev_lacks ./usr/bin/ ${lib}libwavcore.so.1 ${lib}libwavcore.so.1.0.0)
if(SHARED)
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

# The program as packaged: of the packages' architecture, and no RUNPATH.
run(file -b ${WORK}/unpacked/usr/bin/wavramp)
if(NOT run_output MATCHES "${program_machine}" OR NOT run_output MATCHES "dynamically linked")
  message(FATAL_ERROR "the packaged program is: ${run_output}")
endif()
run(readelf -d ${WORK}/unpacked/usr/bin/wavramp)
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
  string(FIND "${run_output}" "libwavcore1 (>= ${version})" at)
  if(at EQUAL -1 OR NOT run_output MATCHES "libc6")
    message(FATAL_ERROR "wavramp does not depend on libwavcore1 (>= ${version}): ${run_output}")
  endif()
  run(dpkg-deb -f ${WORK}/out/libwavcore-dev_${version}_${arch}.deb Depends)
  if(NOT run_output STREQUAL "libwavcore1 (= ${version})\n")
    message(FATAL_ERROR "libwavcore-dev depends on: ${run_output}")
  endif()
  set(runtime ${WORK}/out/libwavcore1_${version}_${arch}.deb)
  run(dpkg-deb -f ${runtime} Depends)
  if(NOT run_output MATCHES "libc6 .*libstdc\\+\\+6")
    message(FATAL_ERROR "libwavcore1 depends on: ${run_output}")
  endif()
  run(dpkg-deb -I ${runtime} shlibs triggers)
  if(NOT run_output STREQUAL "libwavcore 1 libwavcore1 (>= ${version})\nactivate-noawait ldconfig\n")
    message(FATAL_ERROR "libwavcore1's shlibs and triggers:\n${run_output}")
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
expect_sample_run(${root} ${LIB_ARCH} ${WORK}/run)
run(${dpkg} --purge ${packages})
file(GLOB_RECURSE left ${root}/usr/*)
if(left)
  message(FATAL_ERROR "left after the purge: ${left}")
endif()
