# SPDX-License-Identifier: MIT
# The installed library through pkg-config: installed into a scratch prefix,
# whose path its .pc file must give written out; the consumer's main.cpp is
# compiled with those flags alone and run.
# Needs: BUILD_DIR, SOURCE_DIR, WORK, SHARED, PKG_CONFIG, and the build's
# compiler settings CXX, CXX_FLAGS, LINKER_FLAGS.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/library_support.cmake)
# pkg-config splits its flags at a blank and escapes other bytes: a prefix
# whose path holds more than these characters cannot be written out.
if(NOT WORK MATCHES "^[-A-Za-z0-9/._+]*$")
  skip_test("pkg-config cannot write out a prefix whose path holds a blank or a byte other "
            "than a letter, a digit or one of -/._+ (${WORK})")
endif()
fresh_directory(${WORK})

install_library(${WORK}/prefix)
file(GLOB_RECURSE pc ${WORK}/prefix/*/wavcore.pc)
get_filename_component(pc_dir "${pc}" DIRECTORY)
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)
# The prefix that the install was given, written out.
expect_pkg_config_use(${pc_dir} ${lib_dir} "-I${WORK}/prefix/include -L${lib_dir} -lwavcore")
