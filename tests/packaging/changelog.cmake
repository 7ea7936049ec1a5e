# SPDX-License-Identifier: MIT
# The conversion of CHANGELOG.md into the packages' changelog
# (cmake/changelog.cmake), on the fixtures in tests/packaging/changelog/.
# Needs: SOURCE_DIR, WORK, and dpkg-parsechangelog (dpkg-dev).
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
fresh_directory(${WORK})

set(fixtures ${SOURCE_DIR}/tests/packaging/changelog)
set(snapshot "1.1.0~git20261224.170102.0511e2e;Thu, 24 Dec 2026 17:01:02 +0000;0511e2e")
# converted(MD OUTPUT [SNAPSHOT]): the conversion run as a script; its exit
# status in rc, what it printed in out (CMake's line breaks undone).
function(converted md output)
  set(args -DMARKDOWN=${md} -DOUTPUT=${output} "-DMAINTAINER=A Packager <a@example.org>")
  if(ARGN)
    list(JOIN ARGN "\;" snapshot_arg)
    list(APPEND args "-DSNAPSHOT=${snapshot_arg}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${SOURCE_DIR}/cmake/changelog.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "\n  " " " out "${out}")
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Markdown as a release may be written, each fixture's Debian form to the
# byte: releases with blank lines and wrapped items; and the coming release,
# unreleased, whose items go into a snapshot's entry.
foreach(case wrapped unreleased)
  if(case STREQUAL "unreleased")
    converted(${fixtures}/${case}.md ${WORK}/${case}.changelog "${snapshot}")
  else()
    converted(${fixtures}/${case}.md ${WORK}/${case}.changelog)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${case}.md was refused (${rc}):\n${out}")
  endif()
  file(READ ${WORK}/${case}.changelog got)
  file(READ ${fixtures}/${case}.changelog expected)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${case}.md gives:\n${got}\nnot:\n${expected}")
  endif()
endforeach()

# What is refused, with the file's name and the reason: a date that is no
# date; an unreleased heading in a release (no snapshot) or below one; and a
# snapshot that sorts below the dated release under it, whose versions then
# do not descend.
file(WRITE ${WORK}/below.md "## 1.1.0 (Thu, 24 Dec 2026)\n\n* An item.\n\n"
                            "## 1.0.9 (unreleased)\n\n* Another.\n")
set(refused bad-date.md unreleased.md below.md wrapped.md)
set(with_snapshot no no yes yes)
set(reasons
    ": its Debian form"
    ": the newest heading, 1.1.0, is unreleased"
    ": 1.0.9 is unreleased below a release"
    ": its versions do not descend: 1.1.0~git20261224.170102.0511e2e stands above 1.1.0")
foreach(name with reason IN ZIP_LISTS refused with_snapshot reasons)
  set(md ${fixtures}/${name})
  if(name STREQUAL "below.md")
    set(md ${WORK}/${name})
  endif()
  if(with)
    converted(${md} ${WORK}/refused.changelog "${snapshot}")
  else()
    converted(${md} ${WORK}/refused.changelog)
  endif()
  string(FIND "${out}" "${md}${reason}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "${name} was not refused with '${md}${reason}' (${rc}):\n${out}")
  endif()
endforeach()
