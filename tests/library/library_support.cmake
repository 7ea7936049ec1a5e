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

