# SPDX-License-Identifier: MIT
# The versions of snapshots and releases, in a scratch repository of this
# tree's files: seven commits on one day, an hour apart, with the release
# tagged at the third and the version raised at the sixth. They must rise in
# the commits' order as dpkg compares them: the snapshots before the tag
# below the release, the tagged commit the release itself, the snapshots
# after it above it, and those of the raised version above all of these.
# Each commit's changelog descends from its version; a release dated but
# not tagged yet is built but not packaged. A snapshot's tarball, and the
# release's, give the same version without git. A packager's contact names
# the Maintainer alone. A tag on an unreleased changelog, and a changelog
# that does not convert, build and are refused only as packages.
# Needs: SOURCE_DIR, WORK, git, dpkg and dpkg-parsechangelog.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging_support.cmake)
fresh_directory(${WORK})
set(repo ${WORK}/repo)
scratch_repository(${repo})
if(NOT release MATCHES "^([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "CMakeLists.txt: no version MAJOR.MINOR in '${release}'")
endif()
math(EXPR minor "${CMAKE_MATCH_2} + 1")
set(raised ${CMAKE_MATCH_1}.${minor}.0)

set(configure -DWAVRAMP_BUILD_TESTS=OFF -DWAVRAMP_BUILD_BENCHMARKS=OFF)
# configured(BUILD SOURCE ARGS...): BUILD configured from SOURCE; its
# version is then in `version`.
macro(configured build source)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} ${configure} ${ARGN})
  cpack_setting(${build} CPACK_PACKAGE_VERSION version)
endmacro()
# refused(BUILD): whether cpack would refuse to package BUILD.
function(refused build out)
  file(READ ${build}/CPackProjectConfig.cmake config)
  string(FIND "${config}" "wavramp: not packaged: CHANGELOG.md does not fit the version" at)
  if(at EQUAL -1)
    set(${out} OFF PARENT_SCOPE)
  else()
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

# The committer dates are 2 hours behind UTC: the first is 01:30 UTC on
# the 24th, though the 23rd where it was made.
set(hours 23 00 01 02 03 04 05)
set(days 23 24 24 24 24 24 24)
set(commits "")
set(expected "")
foreach(k RANGE 1 7)
  math(EXPR i "${k} - 1")
  list(GET hours ${i} hour)
  list(GET days ${i} day)
  set(date "2026-12-${day}T${hour}:30:00-02:00")
  if(k EQUAL 1)
    write_changelog(${repo} "## ${release} (unreleased)\n\n* What the release brings.\n")
  elseif(k EQUAL 3)
    # The release: its entry dated, then (below) tagged.
    write_changelog(${repo} "## ${release} (Thu, 24 Dec 2026)\n\n* What the release brings.\n")
  elseif(k EQUAL 6)
    # The version raised for the next release, its entry not dated.
    file(READ ${repo}/CMakeLists.txt lists)
    string(REPLACE "  VERSION ${release}\n" "  VERSION ${raised}\n" lists "${lists}")
    file(WRITE ${repo}/CMakeLists.txt "${lists}")
    write_changelog(${repo} "## ${raised} (unreleased)\n\n* What comes next.\n\n"
                            "## ${release} (Thu, 24 Dec 2026)\n\n* What the release brings.\n")
  endif()
  commit_at(${date} "commit ${k}")
  list(APPEND commits ${commit})
  # k:30 UTC, to the second.
  set(time "0${k}3000")
  if(k LESS 3)
    list(APPEND expected ${release}~git20261224.${time}.${short})
  elseif(k EQUAL 3)
    # Dated, not tagged yet: a snapshot before the release, whose changelog
    # (the snapshot above the dated release) does not descend.
    configured(${WORK}/build ${repo})
    refused(${WORK}/build refusal)
    if(NOT version STREQUAL "${release}~git20261224.${time}.${short}" OR NOT refusal)
      message(FATAL_ERROR "dated, not tagged: ${version}, refused: ${refusal}")
    endif()
    run(${git} tag v${release})
    list(APPEND expected ${release})
  elseif(k LESS 6)
    list(APPEND expected ${release}+git20261224.${time}.${short})
  else()
    list(APPEND expected ${raised}~git20261224.${time}.${short})
  endif()
endforeach()

# Each commit checked out, its version and changelog, with every tag there.
set(all "")
foreach(commit expect IN ZIP_LISTS commits expected)
  run(${git} checkout -q ${commit})
  configured(${WORK}/build ${repo})
  refused(${WORK}/build refusal)
  if(NOT version STREQUAL expect OR refusal)
    message(FATAL_ERROR "${commit}: version ${version}, not ${expect}; refused: ${refusal}")
  endif()
  expect_descending_changelog(${WORK}/build/doc/changelog ${version})
  set(entries "${versions}")
  list(APPEND all ${version})
  message(STATUS "${commit}: ${version}; its changelog: ${entries}")
endforeach()
set(versions "${all}")
# The commits' order is dpkg's, around the release.
set(before "")
foreach(version IN LISTS versions)
  if(before)
    run(dpkg --compare-versions ${before} lt ${version})
  endif()
  set(before ${version})
endforeach()
foreach(i 0 1)
  list(GET versions ${i} version)
  run(dpkg --compare-versions ${version} lt ${release})
endforeach()
foreach(i 3 4 5 6)
  list(GET versions ${i} version)
  run(dpkg --compare-versions ${version} gt ${release})
endforeach()

# A snapshot's changelog entry, dated by its commit, and carrying the items
# of the coming release.
list(GET commits 6 commit)
run(${git} checkout -q ${commit})
configured(${WORK}/build ${repo})
file(READ ${WORK}/build/doc/changelog changelog)
string(FIND "${changelog}" "  * Snapshot of the commit ${commit}.\n  * What comes next.\n" at)
run(dpkg-parsechangelog -l ${WORK}/build/doc/changelog -S Date)
if(at EQUAL -1 OR NOT run_output STREQUAL "Thu, 24 Dec 2026 07:30:00 +0000\n")
  message(FATAL_ERROR "the snapshot's changelog entry, dated ${run_output}:\n${changelog}")
endif()

# The tarballs of a snapshot before the release, of the release and of one
# after it: the same version from the files alone.
foreach(i 1 2 4)
  list(GET commits ${i} commit)
  list(GET versions ${i} expect)
  run(${git} checkout -q ${commit})
  configured(${WORK}/build ${repo})
  run(${CMAKE_COMMAND} --build ${WORK}/build --target dist)
  set(tarball ${WORK}/build/wavramp-${expect}.tar.gz)
  set(unpacked ${WORK}/unpacked-${i})
  file(MAKE_DIRECTORY ${unpacked})
  run(tar -C ${unpacked} -xzf ${tarball})
  set(top ${unpacked}/wavramp-${expect})
  if(EXISTS ${top}/.git)
    message(FATAL_ERROR "${tarball} holds .git")
  endif()
  configured(${WORK}/from-tarball-${i} ${top})
  if(NOT version STREQUAL expect)
    message(FATAL_ERROR "${tarball} configures as ${version}, not ${expect}")
  endif()
endforeach()

# A packager's contact names the Maintainer, and nothing else.
list(GET commits 2 commit)
run(${git} checkout -q ${commit})
configured(${WORK}/release ${repo} "-DWAVRAMP_PACKAGE_CONTACT=Pat Packager <pat@example.com>")
cpack_setting(${WORK}/release CPACK_PACKAGE_CONTACT contact)
file(STRINGS ${WORK}/release/doc/copyright upstream REGEX "^Upstream-Contact: ")
if(NOT contact STREQUAL "Pat Packager <pat@example.com>"
   OR NOT upstream STREQUAL "Upstream-Contact: The wavramp authors <wavramp@example.org>")
  message(FATAL_ERROR "Maintainer '${contact}', ${upstream}")
endif()

# Metadata that cannot be packaged never stops a build: a tag pushed before
# its release was dated in CHANGELOG.md, and a CHANGELOG.md that does not
# convert. Each configures, builds and runs the program on the sample; only
# cpack refuses, with one line that names the changelog and what to do.
list(GET commits 0 commit)
run(${git} checkout -q ${commit})
run(${git} tag -f v${release})
list(GET commits 6 commit)
run(${git} checkout -q ${commit})
write_changelog(${repo} "## ${raised} (no date at all)\n\n* What comes next.\n")
commit_at("2026-12-24T06:30:00-02:00" "a changelog that does not convert")
foreach(case tagged-unreleased unconvertible)
  if(case STREQUAL "tagged-unreleased")
    run(${git} checkout -q v${release})
  else()
    run(${git} checkout -q ${commit})
  endif()
  configured(${WORK}/${case} ${repo})
  refused(${WORK}/${case} refusal)
  if(NOT refusal)
    message(FATAL_ERROR "${case}: the packages were not refused")
  endif()
  run(${CMAKE_COMMAND} --build ${WORK}/${case} --target wavramp_demo)
  if(NOT EXISTS ${WORK}/${case}/demo/DO.WAV)
    message(FATAL_ERROR "${case}: the demo wrote no DO.WAV:\n${run_output}")
  endif()
  execute_process(COMMAND cpack -G DEB WORKING_DIRECTORY ${WORK}/${case}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # One line as it was written, and no list separators in it to count.
  string(REPLACE "\n  " " " out "${out}")
  string(REPLACE ";" "," out "${out}")
  string(REGEX MATCHALL "wavramp: not packaged: CHANGELOG.md [^\n]*docs/packaging.md\\)" lines
         "${out}")
  list(LENGTH lines count)
  if(rc EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "${case}: cpack gave ${rc}, not one refusal naming CHANGELOG.md:\n${out}")
  endif()
  message(STATUS "${case}: ${lines}")
endforeach()
