# SPDX-License-Identifier: MIT
# This tree as a part of someone else's build: tests/library/parent adds it
# with add_subdirectory, beside targets of its own named as this project's
# helpers might be. The parent keeps its build type, gets no CPack, no demo,
# test, fuzz or benchmark target, and no install of this project's files;
# its ctest lists its own test alone. Configured again with this project's
# tests turned on, it gets them, unless BUILD_TESTING is off. The targets
# are read from CMake's file API, whatever the generator.
# Needs: SOURCE_DIR, WORK, WITH_GTEST (whether GoogleTest is there), and the
# build's compiler settings CXX, CXX_FLAGS, LINKER_FLAGS, LIB_ARCH.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/library_support.cmake)
fresh_directory(${WORK})

# No build type: the parent's choice, which this project must not override.
configure_with_codemodel(${WORK}/build -S ${SOURCE_DIR}/tests/library/parent
                         -DWAVRAMP_SOURCE_DIR=${SOURCE_DIR} ${compiler_settings})
message(STATUS "the parent's targets: ${targets}")
file(STRINGS ${WORK}/build/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]*=$")
  message(FATAL_ERROR "the parent's build type was set: ${build_type}")
endif()
if(EXISTS ${WORK}/build/CPackConfig.cmake)
  message(FATAL_ERROR "the subproject set up CPack in the parent")
endif()
foreach(target wavramp_demo wavramp_gtest_support cli_test load_fuzz wavramp_bench)
  if(target IN_LIST targets)
    message(FATAL_ERROR "the subproject defined ${target} in the parent")
  endif()
endforeach()
# (The code model lists no interface library, such as its wavramp_test_env.)
foreach(target demo parent_consumer wavcore wavramp)
  if(NOT target IN_LIST targets)
    message(FATAL_ERROR "the parent's build has no ${target}: ${targets}")
  endif()
endforeach()
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${CMAKE_COMMAND} -E chdir ${WORK}/build ${CMAKE_CTEST_COMMAND} -N)
message(STATUS "the parent's ctest -N:\n${run_output}")
if(NOT run_output MATCHES "Test +#1: parent_consumer\n" OR
   NOT run_output MATCHES "Total Tests: 1\n")
  message(FATAL_ERROR "the parent's ctest lists more than its own test:\n${run_output}")
endif()
run(${CMAKE_COMMAND} -E chdir ${WORK}/build ${CMAKE_CTEST_COMMAND} --output-on-failure)
run(${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix)
file(GLOB_RECURSE installed ${WORK}/prefix/*)
if(installed)
  message(FATAL_ERROR "the parent's install installed this project's files: ${installed}")
endif()
# What a parent asks for, it gets: here the tests and the fuzz targets.
configure_with_codemodel(${WORK}/with-tests -S ${SOURCE_DIR}/tests/library/parent
                         -DWAVRAMP_SOURCE_DIR=${SOURCE_DIR} -DWAVRAMP_BUILD_TESTS=ON
                         ${compiler_settings})
set(asked_for load_fuzz)
if(WITH_GTEST)
  list(APPEND asked_for cli_test)
endif()
foreach(target IN LISTS asked_for)
  if(NOT target IN_LIST targets)
    message(FATAL_ERROR "WAVRAMP_BUILD_TESTS=ON in the parent brought no ${target}: ${targets}")
  endif()
endforeach()
# BUILD_TESTING=OFF, CTest's own switch, outweighs it.
configure_with_codemodel(${WORK}/with-tests -S ${SOURCE_DIR}/tests/library/parent
                         -DBUILD_TESTING=OFF)
foreach(target IN LISTS asked_for)
  if(target IN_LIST targets)
    message(FATAL_ERROR "BUILD_TESTING=OFF in the parent still brought ${target}")
  endif()
endforeach()
