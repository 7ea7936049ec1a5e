# SPDX-License-Identifier: MIT
# wavramp_hardening: the hardening flags of the program and the library:
# those that Debian 12's dpkg-buildflags gives with hardening=+all
# (_FORTIFY_SOURCE, the stack protector, the format checks, RELRO and
# immediate binding; PIE is the compiler's default there and
# CMAKE_POSITION_INDEPENDENT_CODE's here), and the stack-clash and
# control-flow flags, which it does not give.
#
# A packager's CXXFLAGS and LDFLAGS stand before a target's own flags on every
# command line, so a flag of ours would override theirs. Where theirs already
# say something of the same kind, ours is left out and theirs holds.
add_library(wavramp_hardening INTERFACE)
if(NOT WAVRAMP_HARDENING)
  return()
endif()
include(CheckCXXCompilerFlag)
set(packager_flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")

# _FORTIFY_SOURCE works only in optimised code, and the sanitizers check the
# same calls their own way.
if(NOT packager_flags MATCHES "_FORTIFY_SOURCE|-fsanitize=[^ ]*address")
  if(packager_flags MATCHES "(^| )-O([1-3sz]|fast)?( |$)")
    target_compile_options(wavramp_hardening INTERFACE -D_FORTIFY_SOURCE=2)
  else()
    target_compile_options(wavramp_hardening INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endif()
endif()

# wavramp_harden(KIND FLAG...): the FLAGs, where this compiler takes them
# together and the packager's flags have nothing of KIND (a regular
# expression).
function(wavramp_harden kind)
  if(packager_flags MATCHES "${kind}")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "WAVRAMP_CXX_HAS${ARGN}" has_flags)
  # The last flag checked with the others given: -Werror=format-security
  # is ignored, with a warning, unless -Wformat is there.
  set(flags ${ARGN})
  list(POP_BACK flags last)
  list(JOIN flags " " CMAKE_REQUIRED_FLAGS)
  check_cxx_compiler_flag(${last} ${has_flags})
  if(${has_flags})
    target_compile_options(wavramp_hardening INTERFACE ${ARGN})
  endif()
endfunction()
wavramp_harden(stack-protector -fstack-protector-strong)
# A format string that is not a literal and has no arguments is an error.
wavramp_harden("-W(no-)?format" -Wformat -Werror=format-security)
wavramp_harden(stack-clash-protection -fstack-clash-protection)
# Control-flow protection has a flag of its own on x86 and on arm64, and
# none on s390x.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  wavramp_harden("cf-protection|branch-protection" -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  wavramp_harden("cf-protection|branch-protection" -mbranch-protection=standard)
endif()

# Relocations read-only once resolved, and all of them resolved at start-up.
if(NOT packager_flags MATCHES "-z,?[ ]*(no)?relro")
  target_link_options(wavramp_hardening INTERFACE LINKER:-z,relro)
endif()
if(NOT packager_flags MATCHES "-z,?[ ]*(now|lazy)")
  target_link_options(wavramp_hardening INTERFACE LINKER:-z,now)
endif()
