# SPDX-License-Identifier: MIT
# Helpers of the test scripts run with cmake -P (tests/library/,
# tests/packaging/): include()d at their top.
cmake_minimum_required(VERSION 3.25)

# run(COMMAND...): runs it, fails the test with its output unless it exits
# 0; its standard output and error together are then in run_output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# expect_absent(TEXT WHAT): fails when WHAT stands anywhere in TEXT.
function(expect_absent text what)
  string(FIND "${text}" "${what}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "unexpected '${what}' in:\n${text}")
  endif()
endfunction()

# cpack_setting(BUILD NAME OUT): the value that BUILD's configure gave the
# CPack variable NAME, as CPackConfig.cmake sets it.
function(cpack_setting build name out)
  file(STRINGS ${build}/CPackConfig.cmake line REGEX "^set\\(${name} ")
  string(REGEX REPLACE "^set\\(${name} \"(.*)\"\\)$" "\\1" value "${line}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# fresh_directory(DIR): DIR, empty.
function(fresh_directory dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
endfunction()

# expect_descending_changelog(CHANGELOG VERSION): the Debian changelog
# CHANGELOG starts at VERSION, and each entry's version is above the next
# one's as dpkg compares them; its versions are then in `versions`.
function(expect_descending_changelog changelog version)
  run(dpkg-parsechangelog -l ${changelog} --format rfc822 --all -S Version)
  string(STRIP "${run_output}" entries)
  string(REGEX REPLACE "\n+" ";" entries "${entries}")
  list(GET entries 0 top)
  if(NOT top STREQUAL version)
    message(FATAL_ERROR "${changelog} starts at ${top}, not ${version}")
  endif()
  set(above "")
  foreach(entry IN LISTS entries)
    if(above)
      execute_process(COMMAND dpkg --compare-versions ${above} gt ${entry} RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${changelog}: ${above} stands above ${entry}")
      endif()
    endif()
    set(above ${entry})
  endforeach()
  set(versions "${entries}" PARENT_SCOPE)
endfunction()

# dpkg_root(ROOT): a throwaway dpkg database at ROOT; `dpkg` is then the
# command that installs into it. The system's own packages are not there,
# hence --force-depends.
macro(dpkg_root root)
  file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
  file(TOUCH ${root}/var/lib/dpkg/status ${root}/var/lib/dpkg/available)
  set(dpkg dpkg --root=${root} --force-not-root --force-depends --log=/dev/null)
endmacro()

# expect_sample_run(ROOT TRIPLET RUN): the program installed under ROOT,
# with the libraries installed in its usr/lib/TRIPLET, run on the bundled
# sample in the new directory RUN, must write the 15044 bytes of DO.WAV.
function(expect_sample_run root triplet run)
  file(MAKE_DIRECTORY ${run})
  file(COPY_FILE ${SOURCE_DIR}/samples/tone440.wav ${run}/COW.WAV)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/usr/lib/${triplet}
      ${CMAKE_COMMAND} -E chdir ${run} ${root}/usr/bin/wavramp)
  file(SIZE ${run}/DO.WAV size)
  if(NOT size EQUAL 15044)
    message(FATAL_ERROR "the program under ${root} wrote a DO.WAV of ${size} bytes, not 15044")
  endif()
endfunction()
