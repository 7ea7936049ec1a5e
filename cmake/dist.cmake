# SPDX-License-Identifier: MIT
# Run with cmake -P by the dist target: the release tarball OUTPUT, which
# holds the files of the commit HEAD of SOURCE_DIR under the one directory
# PREFIX/. It is the same to the byte from any checkout of that commit that
# has its tags: git gives every member the commit's time, root as its owner
# and, with the umask set here, mode 644 or 755; gzip -n stores no name or
# time. cmake/source-commit gets the commit and what git describe says of it
# (export-subst), so that a build from the tarball knows its version without
# git; a clone without the tags describes it otherwise.
if(NOT EXISTS ${SOURCE_DIR}/.git)
  message(FATAL_ERROR "dist makes the tarball from a git checkout; ${SOURCE_DIR} is none")
endif()
find_program(GIT_EXE git REQUIRED)
find_program(GZIP_EXE gzip REQUIRED)
# The version in the tarball's name is the one the configure read: HEAD must
# still be that commit.
execute_process(COMMAND ${GIT_EXE} -C ${SOURCE_DIR} rev-parse HEAD
                OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT head STREQUAL COMMIT)
  message(FATAL_ERROR "HEAD is ${head}, but the build was configured at '${COMMIT}': "
                      "configure again, then make the tarball")
endif()
execute_process(COMMAND ${GIT_EXE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changed COMMAND_ERROR_IS_FATAL ANY)
if(changed)
  message(WARNING "the tarball holds the commit HEAD, without these uncommitted changes:\n"
                  "${changed}")
endif()
execute_process(COMMAND ${GIT_EXE} -C ${SOURCE_DIR} -c tar.umask=022 archive --format=tar
                        --prefix=${PREFIX}/ HEAD
                COMMAND ${GZIP_EXE} -9n
                OUTPUT_FILE ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "wrote ${OUTPUT}")
