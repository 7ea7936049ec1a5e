# SPDX-License-Identifier: MIT
# The packages of a newer snapshot install over those of an older one as an
# upgrade, as dpkg sees it: two commits of one day, an hour apart, in a
# scratch repository of this tree's files, each packaged as a shared build
# (wavramp, the runtime library's, libwavcore-dev). The older are installed
# with dpkg into a throwaway root, then the newer over them; the program
# then runs from there.
# Needs: SOURCE_DIR, WORK, RUNTIME_PACKAGE (a shared build's, whatever this
# build is), git, cpack, dpkg, dpkg-deb and dpkg-architecture.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging_support.cmake)
fresh_directory(${WORK})
set(repo ${WORK}/repo)
scratch_repository(${repo})

set(build ${WORK}/build)
set(packages wavramp ${RUNTIME_PACKAGE} libwavcore-dev)
set(versions "")
foreach(date "2026-12-24T17:01:02+00:00" "2026-12-24T18:01:02+00:00")
  commit_at(${date} "a snapshot")
  run(${CMAKE_COMMAND} -S ${repo} -B ${build} -DBUILD_SHARED_LIBS=ON -DWAVRAMP_BUILD_TESTS=OFF
      -DWAVRAMP_BUILD_BENCHMARKS=OFF)
  run(${CMAKE_COMMAND} --build ${build} --target deb -j 4)
  cpack_setting(${build} CPACK_PACKAGE_VERSION version)
  file(GLOB debs ${build}/*_${version}_*.deb)
  list(LENGTH debs count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "${version}: expected three packages, found: ${debs}")
  endif()
  file(MAKE_DIRECTORY ${WORK}/${version})
  file(COPY ${debs} DESTINATION ${WORK}/${version})
  file(REMOVE ${debs})
  list(APPEND versions ${version})
endforeach()
list(GET versions 0 older)
list(GET versions 1 newer)

set(root ${WORK}/root)
dpkg_root(${root})
file(GLOB debs ${WORK}/${older}/*.deb)
run(${dpkg} -i ${debs})
file(GLOB debs ${WORK}/${newer}/*.deb)
run(${dpkg} -i ${debs})
message(STATUS "dpkg -i of ${newer} over ${older}:\n${run_output}")
# dpkg warns of a downgrade (on standard error), and names the version it
# unpacks over.
expect_absent("${run_output}${run_error}" "downgrading")
set(output "${run_output}")
run(dpkg --print-architecture)
string(STRIP "${run_output}" arch)
foreach(package IN LISTS packages)
  # A Multi-Arch: same package is named with its architecture.
  set(name ${package})
  if(package MATCHES "^lib")
    set(name ${package}:${arch})
  endif()
  string(FIND "${output}" "Unpacking ${name} (${newer}) over (${older})" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${package} was not upgraded from ${older} to ${newer}:\n${output}")
  endif()
endforeach()
run(dpkg-query --admindir=${root}/var/lib/dpkg -W -f=\${db:Status-Abbrev}\${Package}=\${Version}\\n)
set(installed "")
foreach(package IN LISTS packages)
  string(APPEND installed "ii ${package}=${newer}\n")
endforeach()
string(REPLACE "\n" ";" got "${run_output}")
string(REPLACE "\n" ";" want "${installed}")
list(SORT got)
list(SORT want)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "installed in ${root}:\n${run_output}")
endif()

run(dpkg-architecture -qDEB_HOST_MULTIARCH)
string(STRIP "${run_output}" triplet)
expect_sample_run(${root}/usr/bin/wavramp ${root}/usr/lib/${triplet} ${WORK}/run)
