# SPDX-License-Identifier: MIT
# The packages' changelog, in Debian's form, from CHANGELOG.md.
#
# wavramp_debian_changelog(MARKDOWN OUTPUT MAINTAINER [SNAPSHOT version date commit]
#                          [PROBLEM variable])
# Each "## <version> (<date>)" heading of MARKDOWN opens a release, dated
# midnight UTC of its date, signed by MAINTAINER. The newest heading alone
# may say "(unreleased)": the coming release, not yet dated nor tagged. An
# item is a line that starts with "*" or "-" after any indent, and every
# other line that is not blank continues the item before it, wrapped as
# Markdown allows, whatever its indent. Blank lines are dropped.
#
# SNAPSHOT puts an entry for that version, dated by its RFC 2822 date, above
# the releases; it carries the items of the unreleased heading, if there is
# one. Without SNAPSHOT an unreleased heading is an error: a release dates
# its entry before it is tagged.
#
# Each of these stops with an error that names MARKDOWN: an unreleased
# heading as above, and, where dpkg is installed, a result that
# dpkg-parsechangelog does not read cleanly (a warning, or no entry) or whose
# versions do not descend from the top down. Where PROBLEM names a variable,
# none of them stops: the variable gets the reason (else it is empty), and
# what the packages make of it is theirs to say.
#
# Run as a script: cmake -DMARKDOWN=… -DOUTPUT=… -DMAINTAINER=…
#                        [-DSNAPSHOT=version;date;commit] -P changelog.cmake
# The changelog cannot be made as it is: an error, or the reason in PROBLEM.
macro(changelog_problem reason)
  if(NOT arg_PROBLEM)
    message(FATAL_ERROR "${markdown}: ${reason}")
  endif()
  set(${arg_PROBLEM} "${reason}" PARENT_SCOPE)
  return()
endmacro()

function(wavramp_debian_changelog markdown output maintainer)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "PROBLEM" "SNAPSHOT")
  if(arg_PROBLEM)
    set(${arg_PROBLEM} "" PARENT_SCOPE)
  endif()
  file(READ ${markdown} text)
  # One list element a line: the text's own semicolons are set aside first.
  string(ASCII 31 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(out "")
  set(trailer "")
  set(releases 0)
  if(arg_SNAPSHOT)
    list(GET arg_SNAPSHOT 0 version)
    list(GET arg_SNAPSHOT 1 date)
    list(GET arg_SNAPSHOT 2 commit)
    string(APPEND out "wavramp (${version}) UNRELEASED; urgency=medium\n\n"
           "  * Snapshot of the commit ${commit}.\n")
    set(trailer "\n -- ${maintainer}  ${date}\n\n")
  endif()
  set(items OFF)  # whether the lines read now belong to an entry
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\((.+)\\)[ \t]*$")
      set(heading_version ${CMAKE_MATCH_1})
      set(heading_date ${CMAKE_MATCH_2})
      math(EXPR releases "${releases} + 1")
      if(heading_date STREQUAL "unreleased")
        if(releases GREATER 1)
          changelog_problem("${heading_version} is unreleased below a release, where only the \
newest heading may be")
        elseif(NOT arg_SNAPSHOT)
          changelog_problem("the newest heading, ${heading_version}, is unreleased, and a \
release dates it before it is tagged")
        endif()
        # Its items go into the snapshot's entry.
      else()
        string(APPEND out "${trailer}wavramp (${heading_version}) unstable; urgency=medium\n\n")
        set(trailer "\n -- ${maintainer}  ${heading_date} 00:00:00 +0000\n\n")
      endif()
      set(items ON)
    elseif(NOT items OR line MATCHES "^[ \t]*$")
      # Before the first release, or a blank line.
    elseif(line MATCHES "^[ \t]*[*-][ \t]+(.*)$")
      string(APPEND out "  * ${CMAKE_MATCH_1}\n")
    else()
      string(STRIP "${line}" line)
      string(APPEND out "    ${line}\n")
    endif()
  endforeach()
  string(APPEND out "${trailer}")
  string(STRIP "${out}" out)
  string(REPLACE "${semicolon}" ";" out "${out}")
  file(WRITE ${output} "${out}\n")

  find_program(DPKG_PARSECHANGELOG_EXE dpkg-parsechangelog)
  find_program(DPKG_EXE dpkg)
  if(NOT DPKG_PARSECHANGELOG_EXE OR NOT DPKG_EXE)
    return()
  endif()
  execute_process(COMMAND ${DPKG_PARSECHANGELOG_EXE} -l ${output} --format rfc822 --all
                          -S Version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE versions ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR versions STREQUAL "")
    string(STRIP "${warnings}" warnings)
    string(REPLACE "\n" " / " warnings "${warnings}")
    changelog_problem("its Debian form, ${output}, does not parse cleanly: ${warnings}")
  endif()
  # Each entry's version above the next one's, as dpkg compares them. (One
  # version a paragraph.)
  string(STRIP "${versions}" versions)
  string(REGEX REPLACE "\n+" ";" versions "${versions}")
  set(above "")
  foreach(version IN LISTS versions)
    if(above)
      execute_process(COMMAND ${DPKG_EXE} --compare-versions ${above} gt ${version}
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        changelog_problem("its versions do not descend: ${above} stands above ${version}")
      endif()
    endif()
    set(above ${version})
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(snapshot "")
  if(SNAPSHOT)
    set(snapshot SNAPSHOT ${SNAPSHOT})
  endif()
  wavramp_debian_changelog(${MARKDOWN} ${OUTPUT} "${MAINTAINER}" ${snapshot})
endif()
