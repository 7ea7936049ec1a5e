# SPDX-License-Identifier: MIT
# The Debian metadata of what is installed and packaged: the packages'
# changelog (from CHANGELOG.md), their copyright file (from LICENSE), and the
# one date of every shipped file. Sets WAVRAMP_UPSTREAM_CONTACT,
# WAVRAMP_PACKAGE_CONTACT, WAVRAMP_SOURCE_DATE_EPOCH, WAVRAMP_RELEASE_DATE
# (its day, for the man page) and WAVRAMP_CHANGELOG_PROBLEM (why the
# changelog cannot be packaged, or empty); writes doc/copyright and, where
# the commit is known, doc/changelog and doc/changelog.gz in the build tree.
include(${PROJECT_SOURCE_DIR}/cmake/changelog.cmake)

# The project's own address: the copyright file's Upstream-Contact and the
# signature of its changelog entries. A packager names only the Maintainer.
set(WAVRAMP_UPSTREAM_CONTACT "The wavramp authors <wavramp@example.org>")
set(WAVRAMP_PACKAGE_CONTACT "${WAVRAMP_UPSTREAM_CONTACT}"
    CACHE STRING "The packages' maintainer, as Name <address>: packagers set their own")

# An edit of CHANGELOG.md or LICENSE configures again, so the packages'
# changelog and copyright never go stale.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)

# Sources with no known commit (neither a checkout that git reads nor the
# release tarball) build and install, but are not packaged
# (cmake/packages.cmake): no changelog entry can name them. What they ship
# is dated by SOURCE_DATE_EPOCH, else by CHANGELOG.md's modification time.
set(newest_time "")
if(NOT WAVRAMP_COMMIT)
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md newest_time "%s" UTC)
  set(WAVRAMP_CHANGELOG_PROBLEM "no commit is known for these sources")
else()
  # A snapshot has an entry of its own at the top, dated by its commit.
  set(snapshot "")
  if(NOT WAVRAMP_VERSION STREQUAL PROJECT_VERSION)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d @${WAVRAMP_COMMIT_TIME}
                    OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(snapshot SNAPSHOT ${WAVRAMP_VERSION} "${commit_date}" ${WAVRAMP_COMMIT})
  endif()
  wavramp_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/doc/changelog
                           "${WAVRAMP_UPSTREAM_CONTACT}" ${snapshot}
                           PROBLEM WAVRAMP_CHANGELOG_PROBLEM)
  # A changelog that does not fit the version never stops the build; only
  # the packages are refused (cmake/packages.cmake). As a rule: a commit
  # before the tag v<PROJECT_VERSION> (or in a clone without the tags) while
  # CHANGELOG.md already dates that release; a tag pushed before its release
  # was dated; a CHANGELOG.md that does not convert.
  if(WAVRAMP_CHANGELOG_PROBLEM)
    set(WAVRAMP_CHANGELOG_PROBLEM "CHANGELOG.md does not fit the version ${WAVRAMP_VERSION}: \
${WAVRAMP_CHANGELOG_PROBLEM} (a release is dated in CHANGELOG.md and tagged v<version>, and a \
clone needs the tags: docs/packaging.md)")
    message(WARNING "${WAVRAMP_CHANGELOG_PROBLEM}; the packages will not be made")
    set(newest_time ${WAVRAMP_COMMIT_TIME})
  else()
    # The newest entry of the packages' changelog: the commit's time for a
    # snapshot, midnight UTC of the newest release for a release.
    file(STRINGS ${PROJECT_BINARY_DIR}/doc/changelog newest REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" newest "${newest}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d "${newest}" +%s
                    OUTPUT_VARIABLE newest_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    # gzipped the way Debian wants it (-9, no name or time stamp).
    find_program(GZIP_EXE gzip REQUIRED)
    execute_process(COMMAND ${GZIP_EXE} -9nkf ${PROJECT_BINARY_DIR}/doc/changelog
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()

# The one date of what is shipped, for the packages' files and the man page:
# SOURCE_DATE_EPOCH where the builder sets it, else the newest time above.
if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(WAVRAMP_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(WAVRAMP_SOURCE_DATE_EPOCH ${newest_time})
endif()
execute_process(COMMAND date -u -d @${WAVRAMP_SOURCE_DATE_EPOCH} +%F
                OUTPUT_VARIABLE WAVRAMP_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# The copyright file in Debian's machine-readable format, with LICENSE as its text.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/doc/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: wavramp
Upstream-Contact: @WAVRAMP_UPSTREAM_CONTACT@

Files: *
Copyright: 2026 The wavramp authors
License: MIT

License: MIT
@license_text@" @ONLY)
