# SPDX-License-Identifier: MIT
# The installed library through pkg-config: installed into a scratch prefix,
# whose path its .pc file must give written out; the consumer's main.cpp is
# compiled with those flags alone and run.
# Needs: BUILD_DIR, SOURCE_DIR, WORK, SHARED, PKG_CONFIG, and the build's
# compiler settings CXX, CXX_FLAGS, LINKER_FLAGS.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/library_support.cmake)
fresh_directory(${WORK})

install_library(${WORK}/prefix)
file(GLOB_RECURSE pc ${WORK}/prefix/*/wavcore.pc)
get_filename_component(pc_dir "${pc}" DIRECTORY)
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs wavcore)
string(STRIP "${run_output}" flags)
# The prefix that the install was given, written out.
if(NOT flags STREQUAL "-I${WORK}/prefix/include -L${lib_dir} -lwavcore")
  message(FATAL_ERROR "pkg-config --cflags --libs wavcore: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
message(STATUS "PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs wavcore: ${flags}")
run(${CXX} ${cxx_flags} ${SOURCE_DIR}/tests/library/consumer/main.cpp ${flags} -o ${WORK}/use)
set(ENV{LD_LIBRARY_PATH} ${lib_dir})
run(${CMAKE_COMMAND} -E chdir ${WORK} ${WORK}/use)
message(STATUS "${run_output}")
