# SPDX-License-Identifier: MIT
# Helpers of the test scripts run with cmake -P (tests/library/,
# tests/packaging/): include()d at their top.
cmake_minimum_required(VERSION 3.25)

# skip_test(WHY...): the test skips, saying why, and the script ends here.
# (A macro, so that its return() ends the script, not a function.)
macro(skip_test)
  string(CONCAT skip_why ${ARGN})
  message(STATUS "skipped: ${skip_why}")
  file(WRITE ${WORK}.skipped "${skip_why}\n")
  return()
endmacro()

# run(COMMAND...): runs it, fails the test with its output unless it exits
# 0; its standard output is then in run_output and its standard error, which
# is also shown, in run_error.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE ";" " " cmd "${ARGN}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}${err}")
  endif()
  # A tool's warnings are shown, and kept apart from the answer it gives.
  if(NOT err STREQUAL "")
    message(STATUS "${cmd} said on standard error:\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_error "${err}" PARENT_SCOPE)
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

# expect_sample_run(PROGRAM LIBRARY_DIR RUN): PROGRAM, with the libraries in
# LIBRARY_DIR (may be empty), run on the bundled sample in the new directory
# RUN, must write the 15044 bytes of DO.WAV.
function(expect_sample_run program library_dir run)
  file(MAKE_DIRECTORY ${run})
  file(COPY_FILE ${SOURCE_DIR}/samples/tone440.wav ${run}/COW.WAV)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_dir}
      ${CMAKE_COMMAND} -E chdir ${run} ${program})
  file(SIZE ${run}/DO.WAV size)
  if(NOT size EQUAL 15044)
    message(FATAL_ERROR "${program} wrote a DO.WAV of ${size} bytes, not 15044")
  endif()
endfunction()

# configure_with_codemodel(BUILD ARGS...): cmake -B BUILD ARGS, with CMake's
# file API asked for the build's code model, which every generator writes.
# Then `targets` holds the names of the targets that the build defines, and
# `codemodel_reply` the directory of the code model's JSON files.
function(configure_with_codemodel build)
  file(WRITE ${build}/.cmake/api/v1/query/codemodel-v2 "")
  run(${CMAKE_COMMAND} -B ${build} ${ARGN})
  set(reply ${build}/.cmake/api/v1/reply)
  file(GLOB indexes ${reply}/index-*.json)
  list(SORT indexes)
  list(POP_BACK indexes index)
  file(READ ${index} json)
  string(JSON codemodel GET "${json}" reply codemodel-v2 jsonFile)
  file(READ ${reply}/${codemodel} json)
  string(JSON count LENGTH "${json}" configurations 0 targets)
  set(names "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" configurations 0 targets ${i} name)
    list(APPEND names ${name})
  endforeach()
  set(targets "${names}" PARENT_SCOPE)
  set(codemodel_reply ${reply} PARENT_SCOPE)
endfunction()

# link_flags(REPLY TARGET OUT): the flags of TARGET's link line, as the code
# model in the directory REPLY gives them, each after a space.
function(link_flags reply target out)
  file(GLOB target_json ${reply}/target-${target}-*.json)
  file(READ ${target_json} json)
  string(JSON count LENGTH "${json}" link commandFragments)
  set(flags "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON role GET "${json}" link commandFragments ${i} role)
    string(JSON fragment GET "${json}" link commandFragments ${i} fragment)
    if(role STREQUAL "flags")
      string(APPEND flags " ${fragment}")
    endif()
  endforeach()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
