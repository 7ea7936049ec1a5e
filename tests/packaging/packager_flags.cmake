# SPDX-License-Identifier: MIT
# A packager's CXXFLAGS and LDFLAGS win over the hardening's flags: the
# sources are configured twice, with no flags of the packager's and with
# flags that say something of each kind, and the compile lines of the
# library and the program (the compile database) and the program's link flags
# (CMake's file API) are read: the same whatever the generator.
# Needs: SOURCE_DIR, WORK, CXX.
include(${CMAKE_CURRENT_LIST_DIR}/../script_support.cmake)
fresh_directory(${WORK})

# The hardening's flags with no flags of the packager's, then with flags
# that say something of each kind: theirs must stand and ours go.
# (-O2 too, which the build type gives anyway.)
set(theirs_compile -fno-stack-protector -D_FORTIFY_SOURCE=3 -Wno-format-security)
set(theirs_link -Wl,-z,lazy)
set(ours_compile -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security)
set(ours_link -Wl,-z,now)
foreach(packager none theirs)
  set(ENV{CXXFLAGS} "")
  set(ENV{LDFLAGS} "")
  if(packager STREQUAL "theirs")
    list(JOIN theirs_compile " " cxxflags)
    set(ENV{CXXFLAGS} "-O2 ${cxxflags}")
    set(ENV{LDFLAGS} "${theirs_link}")
  endif()
  configure_with_codemodel(${WORK}/${packager} -S ${SOURCE_DIR}
                           -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                           -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DWAVRAMP_BUILD_TESTS=OFF
                           -DWAVRAMP_BUILD_BENCHMARKS=OFF -DWAVRAMP_INSTALL=OFF)
  file(READ ${WORK}/${packager}/compile_commands.json commands)
  link_flags(${codemodel_reply} wavramp link)
  # The library's compile line and the program's, and the program's link.
  # (Read as JSON: a path with a blank stands quoted in its command.)
  string(JSON last LENGTH "${commands}")
  math(EXPR last "${last} - 1")
  foreach(source wavcore/wavdata.cpp wavramp/main.cpp)
    set(line "")
    foreach(i RANGE ${last})
      string(JSON file GET "${commands}" ${i} file)
      if(file MATCHES "/src/${source}$")
        string(JSON line GET "${commands}" ${i} command)
      endif()
    endforeach()
    if(line STREQUAL "")
      message(FATAL_ERROR "no compile line for src/${source} in:\n${commands}")
    endif()
    set(lines_${source} "${line}")
  endforeach()
  foreach(where lines_wavcore/wavdata.cpp lines_wavramp/main.cpp link)
    if(where STREQUAL "link")
      set(kind link)
    else()
      set(kind compile)
    endif()
    foreach(whose ours theirs)
      # Theirs stand where they were given; ours only where theirs were not.
      set(wanted OFF)
      if(whose STREQUAL "theirs" AND packager STREQUAL "theirs")
        set(wanted ON)
      elseif(whose STREQUAL "ours" AND packager STREQUAL "none")
        set(wanted ON)
      endif()
      foreach(flag IN LISTS ${whose}_${kind})
        # A linker option as the compiler driver hands it on: gcc's
        # -Wl,-z,now, or clang's -Xlinker -z -Xlinker now.
        set(spellings " ${flag}")
        if(flag MATCHES "^-Wl,(.*)$")
          string(REPLACE "," " -Xlinker " xlinker "${CMAKE_MATCH_1}")
          list(APPEND spellings " -Xlinker ${xlinker}")
        endif()
        set(at -1)
        foreach(spelling IN LISTS spellings)
          string(FIND "${${where}}" "${spelling}" found)
          if(NOT found EQUAL -1)
            set(at ${found})
          endif()
        endforeach()
        if(wanted AND at EQUAL -1)
          message(FATAL_ERROR "${packager}: '${flag}' is not in: ${${where}}")
        elseif(NOT wanted AND NOT at EQUAL -1)
          message(FATAL_ERROR "${packager}: '${flag}' is in: ${${where}}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  message(STATUS "packager's flags ${packager}: the program's link line: ${link}")
endforeach()
