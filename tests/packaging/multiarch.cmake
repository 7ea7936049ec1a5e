# SPDX-License-Identifier: MIT
# What the library's packages hold is the same on every architecture but
# for what lies under the multiarch directory, as Multi-Arch: same wants:
# the library's components of this build (libwavcore-dev, and the runtime
# package's in a shared build) installed to /usr, against those of the i386, arm64 and
# s390x builds of the library (the presets of those names) that this
# machine's compilers can make. Every file outside usr/lib/<triplet>/ must
# be in each, with the same bytes; each install has its own triplet.
# Skipped when no other architecture's compiler is installed.
# Needs: BUILD_DIR, SOURCE_DIR, WORK, SHARED, RUNTIME_PACKAGE.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
fresh_directory(${WORK})

set(components libwavcore-dev)
if(SHARED)
  list(APPEND components ${RUNTIME_PACKAGE})
endif()
# installed(BUILD NAME): BUILD's library components under WORK/NAME, to /usr.
function(installed build name)
  foreach(component IN LISTS components)
    run(${CMAKE_COMMAND} -E env DESTDIR=${WORK}/${name} ${CMAKE_COMMAND} --install ${build}
        --prefix /usr --component ${component})
  endforeach()
endfunction()
# outside_multiarch(NAME OUT): the files and links of WORK/NAME outside its
# multiarch directory, each with its SHA-256 (a link: its target), sorted.
function(outside_multiarch name out)
  file(GLOB triplets LIST_DIRECTORIES true RELATIVE ${WORK}/${name}/usr/lib
       ${WORK}/${name}/usr/lib/*-linux-gnu*)
  list(LENGTH triplets count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${name}: not one multiarch directory under usr/lib: ${triplets}")
  endif()
  file(GLOB_RECURSE in_triplet ${WORK}/${name}/usr/lib/${triplets}/*)
  if(NOT in_triplet)
    message(FATAL_ERROR "${name}: nothing in usr/lib/${triplets}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${WORK}/${name} ${WORK}/${name}/*)
  set(listing "")
  foreach(f IN LISTS files)
    if(f MATCHES "^usr/lib/${triplets}/")
      continue()
    endif()
    if(IS_SYMLINK ${WORK}/${name}/${f})
      file(READ_SYMLINK ${WORK}/${name}/${f} what)
    else()
      file(SHA256 ${WORK}/${name}/${f} what)
    endif()
    list(APPEND listing "${f} ${what}")
  endforeach()
  list(SORT listing)
  set(${out} "${listing}" PARENT_SCOPE)
  set(${out}_triplet ${triplets} PARENT_SCOPE)
endfunction()

installed(${BUILD_DIR} native)
outside_multiarch(native native)
message(STATUS "outside usr/lib/${native_triplet}: ${native}")
# The presets' compilers: i386's is this machine's g++ with -m32.
file(WRITE ${WORK}/probe.cpp "#include <string>\nint main() { return std::string().size(); }\n")
execute_process(COMMAND g++ -m32 ${WORK}/probe.cpp -o ${WORK}/probe RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_QUIET)
set(presets "")
if(rc EQUAL 0)
  list(APPEND presets i386)
endif()
set(cross_presets arm64 s390x)
set(cross_compilers aarch64-linux-gnu-g++ s390x-linux-gnu-g++)
foreach(preset compiler IN ZIP_LISTS cross_presets cross_compilers)
  find_program(compiler_${preset} ${compiler})
  if(compiler_${preset})
    list(APPEND presets ${preset})
  endif()
endforeach()
set(compared "")
foreach(preset IN LISTS presets)
  set(build ${WORK}/build-${preset})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset ${preset} -B ${build} -DWAVRAMP_BUILD_TESTS=OFF
      -DWAVRAMP_BUILD_BENCHMARKS=OFF -DBUILD_SHARED_LIBS=${SHARED})
  run(${CMAKE_COMMAND} --build ${build} --target wavcore -j 4)
  installed(${build} ${preset})
  outside_multiarch(${preset} theirs)
  if(theirs_triplet STREQUAL native_triplet)
    message(FATAL_ERROR "${preset} installs into the same usr/lib/${native_triplet}")
  endif()
  if(NOT theirs STREQUAL native)
    string(REPLACE ";" "\n" theirs "${theirs}")
    string(REPLACE ";" "\n" native "${native}")
    message(FATAL_ERROR "outside the multiarch directory, ${preset} holds:\n${theirs}\n"
                        "and this build:\n${native}")
  endif()
  list(APPEND compared ${preset})
endforeach()
if(NOT compared)
  skip_test("no other architecture's compiler (Debian: g++-12-multilib, "
            "g++-aarch64-linux-gnu or g++-s390x-linux-gnu)")
endif()
message(STATUS "the same outside the multiarch directory: ${native_triplet} and ${compared}")
