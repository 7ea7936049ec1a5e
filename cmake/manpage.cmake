# SPDX-License-Identifier: MIT
# The man page, with the version and the date of what is shipped, gzipped
# the way Debian wants it (-9, no name or time stamp): man/wavramp.1.gz in
# the build tree.
configure_file(${PROJECT_SOURCE_DIR}/man/wavramp.1.in ${PROJECT_BINARY_DIR}/man/wavramp.1 @ONLY)
find_program(GZIP_EXE gzip REQUIRED)
execute_process(COMMAND ${GZIP_EXE} -9nkf ${PROJECT_BINARY_DIR}/man/wavramp.1
                COMMAND_ERROR_IS_FATAL ANY)
