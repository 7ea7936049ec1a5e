# SPDX-License-Identifier: MIT
# The build's memory guard. Every compile and link waits for a slot of
# memory (cmake/within-memory.sh), so that the build fits a container's
# memory limit whatever -j says. A test file that includes GoogleTest takes
# g++ up to 480 MiB and waits for a heavy slot of 640 MiB
# (wavramp_needs_memory); any other compile or link takes less than 210 MiB
# and waits for a light slot of 256 MiB. The pools are sized here, once,
# from the memory that the library's own check reads (its cgroups' limits,
# through the mount's root, and the memory available), so that the build
# and the program agree on what there is.

# wavramp_needs_memory(TARGET): TARGET's compiles take heavy slots.
function(wavramp_needs_memory target)
  if(DEFINED wavramp_heavy_launcher)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${wavramp_heavy_launcher})
  endif()
endfunction()

# A parent build keeps its own rules.
if(NOT PROJECT_IS_TOP_LEVEL OR NOT CMAKE_GENERATOR MATCHES "Makefiles|Ninja")
  return()
endif()
find_program(WAVRAMP_FLOCK_EXE flock)
mark_as_advanced(WAVRAMP_FLOCK_EXE)
if(NOT WAVRAMP_FLOCK_EXE)
  return()
endif()
# A cross build reads the memory through its emulator; without one, it
# cannot run the reading and builds unguarded.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
try_run(wavramp_room_ran wavramp_room_built ${PROJECT_BINARY_DIR}/memory-room
  SOURCES ${PROJECT_SOURCE_DIR}/cmake/memory_room_mib.cpp
          ${PROJECT_SOURCE_DIR}/src/wavcore/memory_limits.cpp
  CMAKE_FLAGS -DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src/wavcore
  COMPILE_DEFINITIONS -D_FILE_OFFSET_BITS=64
  CXX_STANDARD 17
  CXX_STANDARD_REQUIRED ON
  RUN_OUTPUT_VARIABLE wavramp_room_mib)
string(STRIP "${wavramp_room_mib}" wavramp_room_mib)
if(NOT wavramp_room_built OR NOT wavramp_room_ran EQUAL 0 OR NOT wavramp_room_mib MATCHES "^[0-9]+$")
  message(STATUS "Memory guard off: the memory could not be read")
  return()
endif()

set(heavy 640)
set(light 256)
math(EXPR both "${heavy} + ${light}")
if(wavramp_room_mib LESS both)
  # Too little for one of each side by side: one compile at a time.
  set(heavy_pool all)
  set(heavy_slots 1)
  set(light_pool all)
  set(light_slots 1)
else()
  # Three fifths of the memory for the heavy ones, at least one slot, and
  # the rest for the light ones.
  set(heavy_pool heavy)
  math(EXPR heavy_slots "${wavramp_room_mib} * 3 / 5 / ${heavy}")
  if(heavy_slots LESS 1)
    set(heavy_slots 1)
  endif()
  set(light_pool light)
  math(EXPR light_slots "(${wavramp_room_mib} - ${heavy_slots} * ${heavy}) / ${light}")
endif()
message(STATUS "Memory guard: ${wavramp_room_mib} MiB, ${heavy_slots} heavy and "
               "${light_slots} light slots")

set(launcher sh ${PROJECT_SOURCE_DIR}/cmake/within-memory.sh ${PROJECT_BINARY_DIR}/memory-slots)
# A compiler launcher of the user's own (ccache) runs inside the slot.
set(wavramp_heavy_launcher ${launcher} ${heavy_pool} ${heavy_slots} ${CMAKE_CXX_COMPILER_LAUNCHER})
foreach(lang C CXX)
  foreach(kind COMPILER LINKER)
    set(CMAKE_${lang}_${kind}_LAUNCHER ${launcher} ${light_pool} ${light_slots}
                                       ${CMAKE_${lang}_${kind}_LAUNCHER})
  endforeach()
endforeach()
foreach(name launcher heavy light both heavy_pool heavy_slots light_pool light_slots)
  unset(${name})
endforeach()
