# SPDX-License-Identifier: MIT
# Sources that name no commit (a copied or vendored tree, no git metadata,
# cmake/source-commit not filled in): they configure with a warning and the
# version <PROJECT_VERSION>+unknown, build, run on the sample and install,
# and cpack refuses their packages with one line. What `cmake --install`
# installs, with or without a component, is the program, the library and
# their files, and no Debian metadata.
# Needs: BUILD_DIR, SOURCE_DIR, WORK, LIB_ARCH (the multiarch triplet).
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging_support.cmake)
fresh_directory(${WORK})

set(tree ${WORK}/tree)
copy_sources(${tree})
# As git keeps it: the release tarball's git archive fills it in.
file(WRITE ${tree}/cmake/source-commit "$Format:%H %ct %(describe:tags,match=v*)$\n")
file(REMOVE_RECURSE ${tree}/.git)

set(build ${WORK}/build)
run(${CMAKE_COMMAND} -S ${tree} -B ${build} -DWAVRAMP_BUILD_TESTS=OFF
    -DWAVRAMP_BUILD_BENCHMARKS=OFF)
set(version ${release}+unknown)
# Its status lines on standard output, its warnings on standard error.
set(configure_said "${run_output}${run_error}")
foreach(said "-- wavramp version: ${version}\n" "No commit is known for these sources")
  string(FIND "${configure_said}" "${said}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the configure did not say '${said}':\n${configure_said}")
  endif()
endforeach()
run(${CMAKE_COMMAND} --build ${build} -j 4)
expect_sample_run(${build}/wavramp "" ${WORK}/run)
run(gzip -dc ${build}/man/wavramp.1.gz)
string(FIND "${run_output}" "\"wavramp ${version}\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the man page does not name ${version}:\n${run_output}")
endif()

# Only the packages are refused.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target deb
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB debs ${build}/*.deb)
if(rc EQUAL 0 OR debs OR
   NOT out MATCHES "\n  wavramp: not packaged: no commit is known for these sources\n")
  message(FATAL_ERROR "the packages were not refused with one line (${rc}, ${debs}):\n${out}")
endif()

# installed(ARGS... OUT): what `cmake --install` with ARGS puts into a fresh
# prefix, as sorted paths relative to it.
function(installed)
  set(args ${ARGN})
  list(POP_BACK args out)
  set(prefix ${WORK}/prefix)
  fresh_directory(${prefix})
  run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix} ${args})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
set(lib lib/${LIB_ARCH})
set(program bin/wavramp share/man/man1/wavramp.1.gz)
set(everything ${program} include/wavcore/fft.h include/wavcore/wavcore_export.h
    include/wavcore/wavdata.h ${lib}/cmake/wavcore/wavcoreConfig.cmake
    ${lib}/cmake/wavcore/wavcoreConfigVersion.cmake
    ${lib}/cmake/wavcore/wavcoreTargets-relwithdebinfo.cmake
    ${lib}/cmake/wavcore/wavcoreTargets.cmake ${lib}/libwavcore.a ${lib}/pkgconfig/wavcore.pc)
list(SORT everything)
installed(all)
installed(--component wavramp component)
foreach(what all component)
  set(wanted ${everything})
  if(what STREQUAL "component")
    set(wanted ${program})
  endif()
  if(NOT ${what} STREQUAL wanted)
    string(REPLACE ";" "\n  " got "${${what}}")
    string(REPLACE ";" "\n  " wanted "${wanted}")
    message(FATAL_ERROR "cmake --install (${what}) installed:\n  ${got}\nnot:\n  ${wanted}")
  endif()
endforeach()
