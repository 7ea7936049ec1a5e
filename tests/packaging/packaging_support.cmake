# SPDX-License-Identifier: MIT
# Helpers of the packaging scripts that work on a copy of the sources.
#
# copy_sources(DIR): the files of SOURCE_DIR that the release tarball holds,
# copied to DIR as they stand: those that git tracks in a checkout where git
# is installed, else every file but .git and the build trees (BUILD_DIR, and
# build*/ at the top). `release` is then the version in its CMakeLists.txt.
function(copy_sources dir)
  set(files "")
  find_program(GIT_EXE git)
  if(GIT_EXE AND EXISTS ${SOURCE_DIR}/.git)
    run(${GIT_EXE} -C ${SOURCE_DIR} ls-files)
    string(REPLACE "\n" ";" files "${run_output}")
  else()
    file(RELATIVE_PATH build ${SOURCE_DIR} ${BUILD_DIR})
    file(GLOB_RECURSE all LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
    foreach(f IN LISTS all)
      if(NOT f MATCHES "^(\\.git|build[^/]*)/" AND NOT f MATCHES "^${build}/")
        list(APPEND files ${f})
      endif()
    endforeach()
  endif()
  foreach(f IN LISTS files)
    if(f)
      get_filename_component(to ${dir}/${f} DIRECTORY)
      file(COPY ${SOURCE_DIR}/${f} DESTINATION ${to})
    endif()
  endforeach()
  file(STRINGS ${dir}/CMakeLists.txt project REGEX "^  VERSION [0-9]" LIMIT_COUNT 1)
  string(REGEX REPLACE "^  VERSION " "" project "${project}")
  set(release ${project} PARENT_SCOPE)
endfunction()

# scratch_repository(REPO): a new git repository at REPO holding a copy of
# the files that git tracks in SOURCE_DIR, none committed yet; `git` is then
# the command that works in it, with a fixed name and no user or system
# configuration, and `release` is the version in its CMakeLists.txt.
macro(scratch_repository repo)
  copy_sources(${repo})
  set(ENV{GIT_CONFIG_NOSYSTEM} 1)
  set(ENV{HOME} ${WORK})
  set(ENV{GIT_AUTHOR_DATE} "2026-12-20T12:00:00+00:00")
  set(git git -C ${repo} -c user.name=Test -c user.email=test@example.org -c advice.detachedHead=false)
  run(${git} init -q)
endmacro()

# commit_at(DATE MESSAGE): commits all that changed in the scratch
# repository (or nothing) at the committer date DATE; its hash is then in
# `commit`, its first 7 digits in `short`.
macro(commit_at date message)
  set(ENV{GIT_COMMITTER_DATE} "${date}")
  run(${git} add -A)
  run(${git} commit -q --allow-empty -m "${message}")
  run(${git} rev-parse HEAD)
  string(STRIP "${run_output}" commit)
  string(SUBSTRING "${commit}" 0 7 short)
endmacro()

# write_changelog(REPO TEXT): CHANGELOG.md of the scratch repository, its
# releases given by TEXT.
function(write_changelog repo text)
  file(WRITE ${repo}/CHANGELOG.md "# Changelog\n\n${text}")
endfunction()
