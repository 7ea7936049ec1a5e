# SPDX-License-Identifier: MIT
# The installed library through find_package: installed into a scratch
# prefix, then tests/library/consumer (someone else's project, C++14) is
# configured against it, built and run.
# Needs: BUILD_DIR, SOURCE_DIR, WORK, SHARED, and the build's compiler
# settings CXX, CXX_FLAGS, LINKER_FLAGS, LIB_ARCH.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/library_support.cmake)
fresh_directory(${WORK})

install_library(${WORK}/prefix)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/library/consumer -B ${WORK}/build
    -DCMAKE_PREFIX_PATH=${WORK}/prefix ${compiler_settings})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${CMAKE_COMMAND} -E chdir ${WORK}/build ${WORK}/build/consumer)
message(STATUS "${run_output}")
