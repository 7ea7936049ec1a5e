# SPDX-License-Identifier: MIT
# Absolute install directories, as Nix gives them: the library and its
# headers each in a directory of its own outside the prefix. The library's
# components go where those name, the .pc file under the library directory
# (and nowhere else), and pkg-config gives those directories as they are;
# the consumer's main.cpp compiled with those flags alone runs. A
# relocatable .pc file, which cannot follow absolute directories, is refused
# by the configure with one line.
# Needs: SOURCE_DIR, WORK, SHARED, PKG_CONFIG, RUNTIME_PACKAGE, and the
# build's compiler settings CXX, CXX_FLAGS, LINKER_FLAGS, LIB_ARCH.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/library_support.cmake)
fresh_directory(${WORK})

# Outside the source tree, where CMake refuses the headers' directory.
run(mktemp -d)
string(STRIP "${run_output}" store)
set(prefix ${store}/wavramp)
set(libdir ${store}/wavramp-lib/lib)
set(includedir ${store}/wavramp-dev/include)
set(dirs -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_LIBDIR=${libdir}
    -DCMAKE_INSTALL_INCLUDEDIR=${includedir})
set(build ${WORK}/build)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} ${dirs} -DBUILD_SHARED_LIBS=${SHARED}
    -DWAVRAMP_BUILD_TESTS=OFF -DWAVRAMP_BUILD_BENCHMARKS=OFF ${compiler_settings})
run(${CMAKE_COMMAND} --build ${build} --target wavcore -j 4)
foreach(component libwavcore-dev ${RUNTIME_PACKAGE})
  run(${CMAKE_COMMAND} --install ${build} --component ${component})
endforeach()

file(GLOB_RECURSE pcs ${store}/*.pc)
if(NOT pcs STREQUAL "${libdir}/pkgconfig/wavcore.pc")
  message(FATAL_ERROR "the .pc file is not ${libdir}/pkgconfig/wavcore.pc alone: ${pcs}")
endif()
if(NOT EXISTS ${includedir}/wavcore/wavdata.h)
  message(FATAL_ERROR "the headers are not in ${includedir}/wavcore")
endif()
expect_pkg_config_use(${libdir}/pkgconfig ${libdir} "-I${includedir} -L${libdir} -lwavcore")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/relocatable ${dirs}
                        -DWAVCORE_PC_RELOCATABLE=ON -DWAVRAMP_BUILD_TESTS=OFF
                        -DWAVRAMP_BUILD_BENCHMARKS=OFF ${compiler_settings}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
# CMake wraps the message.
string(REGEX REPLACE "[ \n]+" " " said "${out}")
string(FIND "${said}" "WAVCORE_PC_RELOCATABLE needs a CMAKE_INSTALL_LIBDIR relative to the prefix"
       at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "a relocatable .pc file with absolute directories was not refused:\n${out}")
endif()
file(REMOVE_RECURSE ${store})
