# SPDX-License-Identifier: MIT
# WAVRAMP_VERSION, the version that the release tarball and the packages
# carry, named after the commit they come from and sorted by dpkg in the
# commits' order, around the releases:
#   the commit tagged v<PROJECT_VERSION>          <PROJECT_VERSION>
#   a commit that descends from that tag          <PROJECT_VERSION>+git<date>.<time>.<hash>
#   any other (no tag yet, or the version raised) <PROJECT_VERSION>~git<date>.<time>.<hash>
# with the commit's own time (UTC, to the second, never the build's) and the
# first 7 digits of its hash: "~" sorts before the release it leads to, "+"
# after the one it follows. Whether a commit descends from the tag is
# git describe's word: the nearest tag v* behind it is v<PROJECT_VERSION>.
# WAVRAMP_COMMIT and WAVRAMP_COMMIT_TIME are the commit's hash and time
# (empty where no commit is known).
#
# The commit comes from git in a checkout, and from cmake/source-commit in
# the release tarball: git archive writes it there (export-subst in
# .gitattributes), in the same format as the git log below, so a build from
# the tarball gives the same version.
file(READ ${PROJECT_SOURCE_DIR}/cmake/source-commit commit_line)
string(STRIP "${commit_line}" commit_line)
if(commit_line MATCHES "^\\$Format:(.*)\\$$")
  set(commit_format "${CMAKE_MATCH_1}")
  set(commit_line "")
  find_program(GIT_EXE git)
  if(GIT_EXE)
    # Only this tree's own repository: a copy of the files inside another
    # checkout must not take that one's commit.
    execute_process(COMMAND ${GIT_EXE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(top AND top STREQUAL PROJECT_SOURCE_DIR)
      execute_process(COMMAND ${GIT_EXE} -C ${PROJECT_SOURCE_DIR} log -1 --format=${commit_format}
                      OUTPUT_VARIABLE commit_line OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      # A commit made or checked out configures again (HEAD's log records
      # every move of HEAD), and so does a new tag, loose or packed.
      foreach(ref HEAD logs/HEAD packed-refs refs/tags)
        execute_process(COMMAND ${GIT_EXE} -C ${PROJECT_SOURCE_DIR} rev-parse --git-path ${ref}
                        OUTPUT_VARIABLE ref_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        get_filename_component(ref_file "${ref_file}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        if(EXISTS ${ref_file})
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ref_file})
        endif()
      endforeach()
    endif()
  endif()
endif()

set(WAVRAMP_COMMIT "")
set(WAVRAMP_COMMIT_TIME "")
if(commit_line MATCHES "^([0-9a-f]+) ([0-9]+) ?(.*)$")
  set(WAVRAMP_COMMIT ${CMAKE_MATCH_1})
  set(WAVRAMP_COMMIT_TIME ${CMAKE_MATCH_2})
  set(described "${CMAKE_MATCH_3}")
  string(REPLACE "." "\\." release_tag "v${PROJECT_VERSION}")
  if(described STREQUAL "v${PROJECT_VERSION}")
    set(WAVRAMP_VERSION ${PROJECT_VERSION})
  else()
    # git describe: <tag>-<commits since>-g<hash> for a commit after the tag.
    if(described MATCHES "^${release_tag}-[0-9]+-g[0-9a-f]+$")
      set(after_or_before "+")
    else()
      set(after_or_before "~")
    endif()
    execute_process(COMMAND date -u -d @${WAVRAMP_COMMIT_TIME} +%Y%m%d.%H%M%S
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(SUBSTRING ${WAVRAMP_COMMIT} 0 7 short_hash)
    set(WAVRAMP_VERSION ${PROJECT_VERSION}${after_or_before}git${commit_time}.${short_hash})
  endif()
else()
  set(WAVRAMP_VERSION ${PROJECT_VERSION}+unknown)
  message(WARNING "No commit is known for these sources (neither a git checkout that git can "
                  "read nor a release tarball); they are called ${WAVRAMP_VERSION}, and they "
                  "build, test and install but are not packaged")
endif()
message(STATUS "wavramp version: ${WAVRAMP_VERSION}")
