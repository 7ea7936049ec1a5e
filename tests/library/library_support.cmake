# SPDX-License-Identifier: MIT
# Helpers of the library's test scripts.
#
# install_library(PREFIX): the library's components of the build BUILD_DIR
# installed into PREFIX (RUNTIME_PACKAGE's too where SHARED is on), as a
# user installs them to build against; fails unless its headers are there.
function(install_library prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component libwavcore-dev)
  if(SHARED)
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${RUNTIME_PACKAGE})
  endif()
  foreach(f include/wavcore/wavdata.h include/wavcore/fft.h include/wavcore/wavcore_export.h)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
endfunction()

# The compiler settings of the build, for a project configured against it.
set(compiler_settings -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_LIBRARY_ARCHITECTURE=${LIB_ARCH})

# expect_pkg_config_use(PC_DIR LIB_DIR EXPECTED): pkg-config, pointed at the
# wavcore.pc in PC_DIR, must give EXPECTED as --cflags --libs; the consumer's
# main.cpp, compiled with those flags alone and the build's compiler
# settings, must then run, with the libraries in LIB_DIR.
function(expect_pkg_config_use pc_dir lib_dir expected)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(${PKG_CONFIG} --cflags --libs wavcore)
  string(STRIP "${run_output}" flags)
  if(NOT flags STREQUAL expected)
    message(FATAL_ERROR "pkg-config --cflags --libs wavcore: ${flags}, not ${expected}")
  endif()
  message(STATUS "PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs wavcore: ${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  run(${CXX} ${cxx_flags} ${SOURCE_DIR}/tests/library/consumer/main.cpp ${flags} -o ${WORK}/use)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${CMAKE_COMMAND} -E chdir ${WORK}
      ${WORK}/use)
  message(STATUS "${run_output}")
endfunction()
