# SPDX-License-Identifier: MIT
# What a packager's hardening-check finds in the files as installed,
# stripped as the packages have them: the program, and the shared library
# where there is one.
# Needs: BUILD_DIR, WORK, SHARED, SONAME (in a shared build), HARDENING_CHECK.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
fresh_directory(${WORK})

# What hardening-check finds in the files as installed, stripped as the
# packages have them: the program, and the shared library where there is one.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix --strip)
set(wanted ${WORK}/prefix/bin/wavramp)
set(expected 1)
if(SHARED)
  list(APPEND wanted ${WORK}/prefix/${SONAME})
  set(expected 2)
endif()
file(GLOB_RECURSE checked ${wanted})
list(LENGTH checked count)
if(NOT count EQUAL expected)
  message(FATAL_ERROR "expected ${expected} files to check, installed: ${checked}")
endif()
foreach(file IN LISTS checked)
  execute_process(COMMAND ${HARDENING_CHECK} ${file} OUTPUT_VARIABLE report)
  message(STATUS "${report}")
  set(wanted "Stack protected" "Read-only relocations" "Immediate binding")
  if(file MATCHES "/bin/")
    list(APPEND wanted "Position Independent Executable")
  endif()
  foreach(property IN LISTS wanted)
    if(NOT report MATCHES "\n ${property}: yes")
      message(FATAL_ERROR "${file}: not '${property}: yes'")
    endif()
  endforeach()
endforeach()
