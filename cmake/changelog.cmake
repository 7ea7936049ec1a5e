# SPDX-License-Identifier: MIT
# The packages' changelog, in Debian's form, from CHANGELOG.md.
#
# wavramp_debian_changelog(MARKDOWN OUTPUT MAINTAINER [SNAPSHOT version date commit])
# Each "## <version> (<date>)" heading of MARKDOWN opens a release; an item
# is a line that starts with "*" or "-" after any indent, and every other
# line that is not blank continues the item before it, wrapped as Markdown
# allows, whatever its indent. Blank lines are dropped. Each release closes
# with MAINTAINER and midnight UTC of its date. SNAPSHOT puts an entry for
# that version, dated by its RFC 2822 date, above the releases. Where
# dpkg-parsechangelog is installed, a result that it does not read cleanly
# (a warning, or no entry) stops with an error that names MARKDOWN.
#
# Run as a script: cmake -DMARKDOWN=… -DOUTPUT=… -DMAINTAINER=… -P changelog.cmake
function(wavramp_debian_changelog markdown output maintainer)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "SNAPSHOT")
  file(READ ${markdown} text)
  # One list element a line: the text's own semicolons are set aside first.
  string(ASCII 31 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(out "")
  if(arg_SNAPSHOT)
    list(GET arg_SNAPSHOT 0 version)
    list(GET arg_SNAPSHOT 1 date)
    list(GET arg_SNAPSHOT 2 commit)
    string(APPEND out "wavramp (${version}) UNRELEASED; urgency=medium\n\n"
           "  * Snapshot of the commit ${commit}.\n\n -- ${maintainer}  ${date}\n\n")
  endif()
  set(trailer "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\((.+)\\)[ \t]*$")
      string(APPEND out "${trailer}wavramp (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${CMAKE_MATCH_2} 00:00:00 +0000\n\n")
    elseif(trailer STREQUAL "" OR line MATCHES "^[ \t]*$")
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
  if(NOT DPKG_PARSECHANGELOG_EXE)
    return()
  endif()
  execute_process(COMMAND ${DPKG_PARSECHANGELOG_EXE} -l ${output} --all -S Version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE versions ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR versions STREQUAL "")
    message(FATAL_ERROR "${markdown}: its Debian form, ${output}, does not parse cleanly:\n"
                        "${warnings}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  wavramp_debian_changelog(${MARKDOWN} ${OUTPUT} "${MAINTAINER}")
endif()
