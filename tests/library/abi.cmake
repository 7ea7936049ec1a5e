# SPDX-License-Identifier: MIT
# The shared library's ABI against the baseline committed for its SONAME.
# Needs: ABIDIFF, LIBRARY (the built libwavcore.so), BASELINE (the .abi file).
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)

# The library against the ABI committed for its SONAME: additions pass;
# anything removed or changed fails, harmless changes included (a data
# member that fits into padding still breaks an inline constructor). Every
# type that an exported function reaches counts: only the public API is
# exported.
execute_process(COMMAND ${ABIDIFF} --harmless ${BASELINE} ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
message(STATUS "abidiff ${BASELINE} ${LIBRARY} (${rc}):\n${report}")
# Exit status: bit 1 an error, bit 2 a usage error.
math(EXPR failed "${rc} & 3")
if(NOT failed EQUAL 0)
  message(FATAL_ERROR "abidiff could not compare them")
endif()
if(report STREQUAL "")
  return()  # the same ABI
endif()
string(REGEX MATCHALL "changes summary: [0-9]+ Removed(, [0-9]+ Changed)?" summaries
       "${report}")
if(NOT summaries MATCHES "summary")
  message(FATAL_ERROR "abidiff gave no summary")
endif()
foreach(summary IN LISTS summaries)
  if(NOT summary MATCHES ": 0 Removed(, 0 Changed)?$")
    message(FATAL_ERROR "the ABI of ${LIBRARY} is not that of its SONAME's baseline; after a "
                        "deliberate break, raise the SONAME and write a new baseline "
                        "(docs/packaging.md: the ABI)")
  endif()
endforeach()
